// A client module built from every site macro can be unloaded, and the library
// with it: the module has no GNU_UNIQUE symbol (GCC makes inline variables and
// the statics of inline functions and templates such symbols, and the dynamic
// loader then never unloads the module nor what it needs). A module that needs
// the type information of the library's interfaces refers to the library's:
// a copy of its own would take the library's references, and the module would
// then stay loaded for as long as the library does.
#include <gtest/gtest.h>

#include "support/elfSymbols.h"

#include <dlfcn.h>
#include <fstream>
#include <string>
#include <vector>

namespace {

using tRun = long (*)(char*, long);

// The names of the symbols of an ELF file (its symbol table and its dynamic
// one) that are bound GNU_UNIQUE.
std::vector<std::string> uniqueSymbols(const char* path)
{
    std::vector<std::string> found;
    for (const talvenpTest::tElfSymbol& symbol : talvenpTest::elfSymbols(path))
        if (symbol.binding == STB_GNU_UNIQUE) found.push_back(symbol.name);
    return found;
}

// The type information and virtual tables of the library's and the broker's
// classes that an ELF file defines itself.
std::vector<std::string> ownTypeInformationOfTheLibrary(const char* path)
{
    std::vector<std::string> found;
    for (const talvenpTest::tElfSymbol& symbol : talvenpTest::elfSymbols(path))
        for (const char* prefix : {"_ZTIN10nTALVEN100", "_ZTSN10nTALVEN100", "_ZTVN10nTALVEN100", "_ZTIN9nQZORB100",
                                   "_ZTSN9nQZORB100", "_ZTVN9nQZORB100"})
            if (symbol.defined && symbol.name.rfind(prefix, 0) == 0) found.push_back(symbol.name);
    return found;
}

bool isLoaded(const char* name)
{
    void* handle = dlopen(name, RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

bool isMapped(const std::string& fileName)
{
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find(fileName) != std::string::npos) return true;
    return false;
}

TEST(SiteUnload, ModuleOfEverySiteMacroHasNoUniqueSymbol)
{
    const std::vector<std::string> unique = uniqueSymbols(TALVENP_SITE_MODULE);
    std::string names;
    for (const std::string& name : unique) names += name + "\n";
    EXPECT_TRUE(unique.empty()) << names;
}

TEST(SiteUnload, ModulesCarryNoTypeInformationOfTheLibrary)
{
    for (const char* module : {TALVENP_SITE_MODULE, TALVENP_RTTI_MODULE}) {
        std::string names;
        for (const std::string& name : ownTypeInformationOfTheLibrary(module)) names += name + "\n";
        EXPECT_EQ("", names) << module;
    }
}

// The first module brings the library in; the second keeps it loaded after the
// first is closed, which must not keep the first.
TEST(SiteUnload, FirstModuleGoesWhileTheSecondKeepsTheLibrary)
{
    ASSERT_FALSE(isLoaded(TALVENP_LIBRARY_SONAME)) << "the program itself must not bring the library in";
    void* first = dlopen(TALVENP_RTTI_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, first) << dlerror();
    void* second = dlopen(TALVENP_SITE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, second) << dlerror();
    auto runFirst = reinterpret_cast<tRun>(dlsym(first, "talvenpRttiModuleRun"));
    auto runSecond = reinterpret_cast<tRun>(dlsym(second, "talvenpSiteModuleRun"));
    ASSERT_TRUE(runFirst != nullptr && runSecond != nullptr) << dlerror();
    std::vector<char> buffer(1 << 16);
    const long written = runFirst(buffer.data(), static_cast<long>(buffer.size()));
    const std::string text(buffer.data(), static_cast<std::size_t>(written));
    EXPECT_NE(std::string::npos, text.find("] valve open\n")) << text;
    EXPECT_NE(std::string::npos, text.find("] record not traceable\n")) << text;
    EXPECT_GT(runSecond(buffer.data(), static_cast<long>(buffer.size())), 0);

    EXPECT_EQ(0, dlclose(first));
    EXPECT_FALSE(isLoaded(TALVENP_RTTI_MODULE));
    EXPECT_TRUE(isLoaded(TALVENP_LIBRARY_SONAME));
    EXPECT_GT(runSecond(buffer.data(), static_cast<long>(buffer.size())), 0);
    EXPECT_EQ(0, dlclose(second));
    EXPECT_FALSE(isLoaded(TALVENP_SITE_MODULE));
    EXPECT_FALSE(isLoaded(TALVENP_LIBRARY_SONAME));
}

TEST(SiteUnload, ModuleAndLibraryAreGoneAfterDlclose)
{
    ASSERT_FALSE(isLoaded(TALVENP_LIBRARY_SONAME)) << "the program itself must not bring the library in";
    void* module = dlopen(TALVENP_SITE_MODULE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, module) << dlerror();
    ASSERT_TRUE(isLoaded(TALVENP_LIBRARY_SONAME));
    auto run = reinterpret_cast<tRun>(dlsym(module, "talvenpSiteModuleRun"));
    ASSERT_NE(nullptr, run) << dlerror();

    std::vector<char> buffer(1 << 16);
    const long written = run(buffer.data(), static_cast<long>(buffer.size()));
    const std::string text(buffer.data(), static_cast<std::size_t>(written));
    // The sites worked: their lines of both rounds are there.
    for (const char* expected :
         {" plain 1\n", " string text\n", " prefix 1\n", " inline 1\n", " template 1\n", "] lambda 1\n"})
        EXPECT_NE(std::string::npos, text.find(expected)) << expected << " missing in\n" << text;
    EXPECT_EQ(std::string::npos, text.find("rejected")) << text;

    EXPECT_EQ(0, dlclose(module));
    EXPECT_FALSE(isLoaded(TALVENP_SITE_MODULE));
    EXPECT_FALSE(isLoaded(TALVENP_LIBRARY_SONAME));
    EXPECT_FALSE(isMapped(TALVENP_LIBRARY_SONAME));
}

}  // namespace
