// Loads libtalvenp.so at run time and reaches it only through its exported
// symbols, found with dlsym.
#include <gtest/gtest.h>
#include <qzpal/debug.h>
#include <qzpal/memory.h>
#include <talvenp/tStatus2Heap.h>

#include "support/childProcess.h"
#include "support/files.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using tStatus2Heap = nTALVEN100::tStatus2Heap;

// Captures the platform layer's debugger output while it lives.
class tOutputCapture {
public:
    tOutputCapture() { palSetDebugOutputSink(&append, this); }
    ~tOutputCapture() { palSetDebugOutputSink(nullptr, nullptr); }
    tOutputCapture(const tOutputCapture&) = delete;
    tOutputCapture& operator=(const tOutputCapture&) = delete;

    std::string text() const
    {
        std::lock_guard<std::mutex> hold(_lock);
        return _text;
    }

private:
    static void append(void* context, const char* text, std::size_t length)
    {
        auto* self = static_cast<tOutputCapture*>(context);
        std::lock_guard<std::mutex> hold(self->_lock);
        self->_text.append(text, length);
    }
    mutable std::mutex _lock;
    std::string _text;
};

// The library, loaded for the lifetime of this object or until unload().
class tLibrary {
public:
    tLibrary() : _handle(dlopen(TALVENP_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL))
    {
        if (_handle == nullptr) ADD_FAILURE() << dlerror();
    }
    ~tLibrary() { unload(); }
    tLibrary(const tLibrary&) = delete;
    tLibrary& operator=(const tLibrary&) = delete;

    bool loaded() const { return _handle != nullptr; }
    void unload()
    {
        if (_handle == nullptr) return;
        EXPECT_EQ(0, dlclose(_handle)) << dlerror();
        _handle = nullptr;
    }

    template <class tFunction>
    tFunction* find(const char* name) const
    {
        void* address = dlsym(_handle, name);
        if (address == nullptr) ADD_FAILURE() << "missing export " << name;
        return reinterpret_cast<tFunction*>(address);
    }

    // The instance entry points and the heap's lookup, by their exported names.
    void* acquireInstance(const char* name) const
    {
        std::string copy(name);
        return find<void*(char*)>("_ZN10nTALVEN10015acquireInstanceEPc")(copy.data());
    }
    void configure(void* handle, const char* text) const
    {
        find<void(void*, const char*)>("_ZN10nTALVEN1009configureEPvPKc")(handle, text);
    }
    void pushConfiguration(void* handle) const { find<void(void*)>("_ZN10nTALVEN10017pushConfigurationEPv")(handle); }
    std::string inquire(void* handle) const
    {
        auto* inquireFunction =
            find<void(void*, char*, unsigned int, unsigned int*)>("_ZN10nTALVEN1007inquireEPvPcjPj");
        unsigned int length = 0;
        inquireFunction(handle, nullptr, 0, &length);
        std::string text(length, '\0');
        inquireFunction(handle, text.data(), length, nullptr);
        if (length > 0) text.resize(length - 1);
        return text;
    }
    tStatus2Heap* heap() const
    {
        int status = 0;
        return find<tStatus2Heap*(int&)>("_ZN10nTALVEN10012tStatus2Heap7getHeapERi")(status);
    }

private:
    void* _handle;
};

bool libraryIsMapped() { return dlopen(TALVENP_LIBRARY_PATH, RTLD_NOW | RTLD_NOLOAD) != nullptr; }

std::vector<std::string> linesOf(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

// Where the output holds the report of a package step; npos when it does not.
std::size_t stepReport(const std::string& output, int step)
{
    return output.find("] talvenp.dll: package step " + std::to_string(step) + " ");
}

class ModuleLoad : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(libraryIsMapped());
        ASSERT_FALSE(directory.empty());
    }
    void TearDown() override
    {
        unsetenv("QZM_ASSERT_CONFIG");
        unsetenv("QZM_TRACE_CONFIG");
    }
    const talvenpTest::tScratchDirectory scratch{"module"};
    const std::string directory = scratch.path().string();
};

TEST_F(ModuleLoad, EachLoadAppliesTheStartupConfigurationsAndMakesTheHeapWhichUnloadingTakesAway)
{
    const struct {
        const char* assertConfig;
        const char* category;
        const char* traceConfig;
        const char* traceOption;
    } loads[] = {
        {"--category loaded --checks off",
         " --category loaded --terminate off --break on --hangonbreak on "
         "--preconditions on --postconditions on --classinvariants on "
         "--loopinvariants on --checks off --exceptions on",
         "--prefixwidth 33 --linenumber off", " --linenumber off "},
        {"--category again --break off", " --category again --terminate off --break off --hangonbreak on",
         "--threadid --prefixwidth 44", " --prefixwidth 44 "},
    };
    const std::uint64_t blocksBefore = tMemFaultInjection::liveBlocks();
    for (const auto& load : loads) {
        SCOPED_TRACE(load.assertConfig);
        setenv("QZM_ASSERT_CONFIG", load.assertConfig, 1);
        setenv("QZM_TRACE_CONFIG", load.traceConfig, 1);
        tOutputCapture output;
        tLibrary library;
        ASSERT_TRUE(library.loaded());

        const std::string assertText = library.inquire(library.acquireInstance("assert"));
        EXPECT_NE(std::string::npos, assertText.find(load.category)) << assertText;
        const std::string traceText = library.inquire(library.acquireInstance("trace"));
        EXPECT_NE(std::string::npos, traceText.find(load.traceOption)) << traceText;
        EXPECT_NE(library.acquireInstance("trace"), library.acquireInstance("assert"));

        tStatus2Heap* heap = library.heap();
        ASSERT_NE(nullptr, heap);
        EXPECT_EQ(2048u, heap->getTotalBlocks());
        EXPECT_EQ(2048u, heap->getFreeBlocks());
        EXPECT_EQ(1u, heap->getFreeRegions());

        // Loading reported the load and start steps and printed no version mismatch.
        const std::string atLoad = output.text();
        EXPECT_LT(stepReport(atLoad, 0), stepReport(atLoad, 2)) << atLoad;
        EXPECT_NE(std::string::npos, stepReport(atLoad, 2)) << atLoad;
        EXPECT_EQ(std::string::npos, atLoad.find("[talvenp]")) << atLoad;

        library.unload();
        EXPECT_FALSE(libraryIsMapped());
        const std::string atUnload = output.text().substr(atLoad.size());
        EXPECT_LT(stepReport(atUnload, 3), stepReport(atUnload, 1)) << atUnload;
        EXPECT_NE(std::string::npos, stepReport(atUnload, 1)) << atUnload;
        // The heap and everything else the library held went with it.
        EXPECT_EQ(blocksBefore, tMemFaultInjection::liveBlocks());
    }
}

// The failure handler, installed at load (QZM_FAILURE_HANDLER) or by a call on
// this thread or on another one that is still running at the unload, leaves
// with the library: its alternate stacks do not keep the library loaded, and
// the thread that outlives the library ends without it.
TEST_F(ModuleLoad, TheFailureHandlerDoesNotKeepTheLibraryLoaded)
{
    constexpr const char* kInstall = "_ZN10nTALVEN10021installFailureHandlerEv";
    struct tCase {
        const char* what;
        bool byEnvironment;
        bool onAThreadThatOutlivesIt;
    };
    for (const tCase c : {tCase{"installed at load", true, false}, tCase{"installed by a call", false, false},
                          tCase{"installed on a thread that outlives the library", false, true}}) {
        SCOPED_TRACE(c.what);
        if (c.byEnvironment) setenv("QZM_FAILURE_HANDLER", "1", 1);
        std::atomic<bool> installed{false};
        std::atomic<bool> unloaded{false};
        std::thread outliving;
        {
            tLibrary library;
            ASSERT_TRUE(library.loaded());
            auto* install = library.find<bool()>(kInstall);
            if (c.onAThreadThatOutlivesIt) {
                outliving = std::thread([&] {
                    install();
                    installed = true;
                    while (!unloaded) std::this_thread::sleep_for(std::chrono::milliseconds(1));
                });
                while (!installed) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else if (!c.byEnvironment) {
                install();
            }
        }
        unsetenv("QZM_FAILURE_HANDLER");
        EXPECT_FALSE(libraryIsMapped());
        unloaded = true;
        if (outliving.joinable()) outliving.join();
    }
}

TEST_F(ModuleLoad, UnloadingPopsAndAppliesEverySavedTraceConfigurationAfterTheDetach)
{
    const std::string first = directory + "/first.out";
    const std::string second = directory + "/second.out";
    const std::string toPal = "Switching trace destination to PAL print to debugger";
    const std::string toFirst = "Switching trace destination to File = " + first;
    tOutputCapture output;
    {
        tLibrary library;
        ASSERT_TRUE(library.loaded());
        void* trace = library.acquireInstance("trace");
        // Saved first: the first file; saved last: the PAL destination, after
        // which the engine goes on into the second file.
        library.configure(trace, ("--destination file " + first + " overwrite").c_str());
        library.pushConfiguration(trace);
        library.configure(trace, "--destination pal");
        library.pushConfiguration(trace);
        library.configure(trace, ("--destination file " + second + " overwrite").c_str());
    }
    EXPECT_FALSE(libraryIsMapped());

    // The configuration saved last came back first: its switch to the PAL
    // destination went into the second file, which was then closed.
    EXPECT_EQ(std::vector<std::string>{toPal}, linesOf(talvenpTest::readFile(second)));
    EXPECT_EQ(std::vector<std::string>{toPal}, linesOf(talvenpTest::readFile(first)));
    // Then the one saved first: its switch to the first file went to the PAL
    // destination, after the module's detach had reported its steps.
    const std::string text = output.text();
    const std::size_t unloadReport = stepReport(text, 1);
    ASSERT_NE(std::string::npos, unloadReport) << text;
    EXPECT_LT(stepReport(text, 3), unloadReport) << text;
    EXPECT_NE(std::string::npos, text.find(toFirst, unloadReport)) << text;
}

// An exit handler that the program registered before it loaded the library
// runs after the library's static objects are destroyed, the file
// destination's instance among them. What it traces then must not reach that
// instance: it goes to the debugger output.
namespace lateExit {
tLibrary* library = nullptr;
void* trace = nullptr;
char output[4096];
std::size_t outputLength = 0;

void collect(void*, const char* text, std::size_t length)
{
    for (std::size_t i = 0; i < length && outputLength < sizeof output; ++i) output[outputLength++] = text[i];
}

void traceAtExit()
{
    outputLength = 0;
    library->configure(trace, "--destination pal");
    const std::string text(output, outputLength);
    _exit(text.find("Switching trace destination to PAL print to debugger") != std::string::npos ? 0 : 2);
}
}  // namespace lateExit

TEST_F(ModuleLoad, AnExitHandlerRunAfterTheStaticObjectsAreGoneTracesToTheDebuggerOutput)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The engine is used after its destruction here, which is what the
    // sanitizers' checks of object lifetimes report.
    GTEST_SKIP() << "the engine is used after its destruction";
#endif
    const std::string path = directory + "/late.out";
    const int code = talvenpTest::exitCodeOfChild([&] {
        palSetDebugOutputSink(&lateExit::collect, nullptr);
        std::atexit(&lateExit::traceAtExit);
        // Kept loaded until the process ends, as a plugin would be.
        lateExit::library = new tLibrary;
        if (!lateExit::library->loaded()) return 3;
        lateExit::trace = lateExit::library->acquireInstance("trace");
        lateExit::library->configure(lateExit::trace, ("--destination file " + path + " overwrite").c_str());
        std::exit(4);  // the exit handler ends the process with its own code
        return 4;
    });
    EXPECT_EQ(0, code);
    // The file got the lines of its own time only.
    EXPECT_EQ(std::string::npos, talvenpTest::readFile(path).find("PAL print to debugger"));
}

}  // namespace
