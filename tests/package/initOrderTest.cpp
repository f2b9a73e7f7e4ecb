// Objects of this program take places between the library's static objects
// (package/initOrder.h) and note what they find there, while the program
// starts and while it exits. What they note tells whether the library's
// objects are built, and destroyed, in their fixed order.
#include <gtest/gtest.h>
#include <qzorb/object.h>
#include <qzpal/callstack.h>
#include <talvenp/tAssertConfiguration.h>
#include <talvenp/tCTFTraceDestination.h>
#include <talvenp/tStatus2Heap.h>
#include <talvenp/tTrace.h>

#include "package/initOrder.h"
#include "package/modulePackage.h"

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <unistd.h>

using namespace nTALVEN100;

namespace {

// Plain arrays: they need no construction, so they serve before and after
// every static object.
struct tNotes {
    char text[1024];
    std::size_t length;

    void add(const char* note)
    {
        const std::size_t n = std::strlen(note);
        if (length + n + 1 < sizeof text) {
            std::memcpy(text + length, note, n);
            length += n;
            text[length] = '\0';
        }
    }
};
tNotes gLoadNotes;
tNotes gUnloadNotes;
bool gWatchUnload = false;

const char kProbeCategory[] = "initOrderProbe";
const char kSwitchToPal[] = "Switching trace destination to PAL print to debugger";

bool libraryClassesRegistered()
{
    i32 status = 0;
    return !nQZORB100::tClass::forName("nTALVEN100::iStatus2Description", status).isNull();
}

tStatus2Heap* libraryHeap()
{
    i32 status = 0;
    return tStatus2Heap::getHeap(status);
}

bool traceEngineReadStartupText()
{
    char text[1024];
    tTrace::getInstance().inquire(text, sizeof text, nullptr);
    return std::strstr(text, " --prefixwidth 61 ") != nullptr;
}

// The client side of a CTF destination that outlives the trace engine: nothing
// here is ever destroyed.
char gCtfBuffer[512];
long gCtfPosition = 0;
alignas(tCTFTraceDestination) unsigned char gCtfStorage[sizeof(tCTFTraceDestination)];
tCTFTraceDestination* gCtf = nullptr;

// Before the assertion configuration: choose its start-up configuration.
struct tBeforeAssert {
    tBeforeAssert() { setenv("QZM_ASSERT_CONFIG", "--category initOrderProbe --checks off", 1); }
    ~tBeforeAssert()
    {
        if (!gWatchUnload) return;
        gUnloadNotes.add("done\n");
        const std::size_t n = gUnloadNotes.length;
        if (::write(2, gUnloadNotes.text, n) != static_cast<ssize_t>(n)) std::_Exit(2);
    }
};

// Between the assertion configuration and the class registrations.
struct tAfterAssert {
    tAfterAssert()
    {
        const tAssertConfiguration& config = tAssertConfiguration::getInstance();
        gLoadNotes.add(config.preconditionsAreEnabled(kProbeCategory) && !config.checksAreEnabled(kProbeCategory)
                           ? "assert built; "
                           : "assert missing; ");
        gLoadNotes.add(libraryClassesRegistered() ? "classes early; " : "classes not yet; ");
        unsetenv("QZM_ASSERT_CONFIG");
    }
    ~tAfterAssert()
    {
        if (!gWatchUnload) return;
        gUnloadNotes.add(libraryClassesRegistered() ? "classes kept; " : "classes withdrawn; ");
        gUnloadNotes.add(tAssertConfiguration::getInstance().preconditionsAreEnabled("default") ? "assert alive; "
                                                                                                : "assert gone; ");
    }
};

// Between the class registrations and the destinations.
struct tAfterClasses {
    tAfterClasses() { gLoadNotes.add(libraryClassesRegistered() ? "classes registered; " : "classes missing; "); }
    ~tAfterClasses()
    {
        if (gWatchUnload)
            gUnloadNotes.add(libraryClassesRegistered() ? "classes still registered; " : "classes lost; ");
    }
};

// Between the destinations and the trace engine: choose the engine's start-up
// configuration.
struct tBeforeTrace {
    tBeforeTrace()
    {
        setenv("QZM_TRACE_CONFIG", "--prefixwidth 61", 1);
        gCtf = ::new (gCtfStorage) tCTFTraceDestination(gCtfBuffer, gCtfPosition, sizeof gCtfBuffer);
    }
    ~tBeforeTrace()
    {
        // The engine popped its saved configuration when it was destroyed,
        // which switched it back to the PAL destination.
        if (gWatchUnload)
            gUnloadNotes.add(std::strstr(gCtfBuffer, kSwitchToPal) != nullptr ? "trace popped and gone; "
                                                                              : "trace not popped; ");
    }
};

// Between the trace engine and the module's attach.
struct tAfterTrace {
    tAfterTrace()
    {
        gLoadNotes.add(traceEngineReadStartupText() ? "trace built; " : "trace missing; ");
        gLoadNotes.add(libraryHeap() == nullptr ? "heap not yet; " : "heap early; ");
        unsetenv("QZM_TRACE_CONFIG");
        tTrace::getInstance().configure("--prefixwidth 50");
    }
    ~tAfterTrace()
    {
        if (!gWatchUnload) return;
        // The detach ran: at the end of the process it leaves the heap to
        // threads that may still record codes; a dlclose destroys it.
        gUnloadNotes.add(libraryHeap() == nullptr ? "heap destroyed; "
                         : processIsEnding()      ? "detached, heap left to the end; "
                                                  : "heap kept; ");
        // The engine still lives: save its configuration, then trace into the CTF
        // destination, which the engine has to leave again when it is destroyed.
        tTrace& trace = tTrace::getInstance();
        trace.pushConfiguration();
        trace.setDestination(*gCtf);
        gUnloadNotes.add(trace.getDestination() == gCtf ? "trace alive; " : "trace unusable; ");
    }
};

// After the module's attach.
struct tAfterAttach {
    tAfterAttach()
    {
        const tStatus2Heap* heap = libraryHeap();
        const tModuleState state = getModuleState();
        gLoadNotes.add(heap != nullptr && heap->getFreeBlocks() == 2048 && state.loaded && state.started
                           ? "attached"
                           : "not attached");
    }
    ~tAfterAttach()
    {
        if (gWatchUnload) gUnloadNotes.add(libraryHeap() != nullptr ? "heap present; " : "heap gone early; ");
    }
};

tBeforeAssert gBeforeAssert TALVEN_INIT(TALVEN_INIT_PRIORITY_ASSERT - 50);
tAfterAssert gAfterAssert TALVEN_INIT(TALVEN_INIT_PRIORITY_ASSERT + 50);
tAfterClasses gAfterClasses TALVEN_INIT(TALVEN_INIT_PRIORITY_CLASSES + 40);
tBeforeTrace gBeforeTrace TALVEN_INIT(TALVEN_INIT_PRIORITY_TRACE - 50);
tAfterTrace gAfterTrace TALVEN_INIT(TALVEN_INIT_PRIORITY_TRACE + 50);
tAfterAttach gAfterAttach TALVEN_INIT(TALVEN_INIT_PRIORITY_ATTACH + 50);

static_assert(TALVEN_INIT_PRIORITY_ASSERT + 50 < TALVEN_INIT_PRIORITY_INTERFACES);
static_assert(TALVEN_INIT_PRIORITY_CLASSES + 40 < TALVEN_INIT_PRIORITY_DESTINATIONS);
static_assert(TALVEN_INIT_PRIORITY_DESTINATIONS < TALVEN_INIT_PRIORITY_TRACE - 50);
static_assert(TALVEN_INIT_PRIORITY_TRACE + 50 < TALVEN_INIT_PRIORITY_ATTACH);

TEST(StaticOrder, LoadBuildsAssertionClassesDestinationsTraceThenAttaches)
{
    EXPECT_STREQ("assert built; classes not yet; classes registered; trace built; heap not yet; attached",
                 gLoadNotes.text);
}

TEST(StaticOrder, UnloadDetachesFirstThenDestroysInReverse)
{
    // Where the platform layer can tell code that stays loaded, the detach at
    // the end of the process leaves the heap to threads that may still run.
    const bool ending = palCodeStaysLoaded(reinterpret_cast<const void*>(&modulePackageStep));
    EXPECT_EXIT(
        {
            gWatchUnload = true;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        std::string("heap present; ") + (ending ? "detached, heap left to the end; " : "heap destroyed; ") +
            "trace alive; trace popped and gone; classes still registered; classes withdrawn; assert alive; done");
}

}  // namespace
