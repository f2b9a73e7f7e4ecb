// A program keeps a status that a module recorded with an object of one of the
// module's own classes (its status description, or its reportable in a
// description of the library's) and unloads the module: the module stays
// loaded while such an object lives, so that the status can still be rendered,
// copied, streamed and released, and it goes with the last of them.
#include <gtest/gtest.h>
#include <qzorb/stream.h>
#include <talvenp/talvenp.h>

#include <dlfcn.h>
#include <fstream>
#include <string>

using namespace nTALVEN100;

namespace {

bool moduleIsMapped()
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(TALVENP_CLASS_MODULE) != std::string::npos) return true;
    return false;
}

std::string textOf(const tStatus2& status)
{
    char text[4096];
    status.toString(text, sizeof text);
    return text;
}

TEST(ClassUnload, AStatusWithAnObjectOfAnUnloadedModulesClassKeepsTheModuleUntilItGoes)
{
    struct tCase {
        const char* recorder;
        i32 code;
    };
    for (const tCase& c : {tCase{"recordWithOwnDescription", -1007}, tCase{"recordWithOwnReportable", -1008}}) {
        SCOPED_TRACE(c.recorder);
        ASSERT_FALSE(moduleIsMapped());
        void* module = dlopen(TALVENP_CLASS_MODULE, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(nullptr, module) << dlerror();
        auto* record = reinterpret_cast<void (*)(tStatus2&)>(dlsym(module, c.recorder));
        ASSERT_NE(nullptr, record);
        auto* kept = new tStatus2;
        record(*kept);
        ASSERT_EQ(c.code, kept->getCode());
        ASSERT_NE(nullptr, kept->getImplementation()->getDescription());
        const std::string before = textOf(*kept);

        EXPECT_EQ(0, dlclose(module));
        EXPECT_TRUE(moduleIsMapped());
        EXPECT_EQ(before, textOf(*kept));
        tStatus2 copy = *kept;
        EXPECT_EQ(before, textOf(copy));

        // Written and read back: the class is still there to make the
        // description anew.
        nQZORB100::tMemoryObjectWriter writer;
        i32 written = 0;
        kept->writeExternal(writer, written);
        ASSERT_EQ(0, written);
        nQZORB100::tMemoryObjectReader reader(writer.getData(), writer.getSize());
        auto* readBack = new tStatus2;
        i32 read = 0;
        readBack->readExternal(reader, read);
        EXPECT_EQ(0, read);
        EXPECT_EQ(c.code, readBack->getCode());
        ASSERT_NE(nullptr, readBack->getImplementation());
        EXPECT_NE(nullptr, readBack->getImplementation()->getDescription());

        // The module goes with the last object of its classes.
        delete kept;
        copy.clearCode();
        EXPECT_TRUE(moduleIsMapped());
        delete readBack;
        EXPECT_FALSE(moduleIsMapped());
    }
}

}  // namespace
