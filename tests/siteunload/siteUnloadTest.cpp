// A client module built from every site macro can be unloaded, and the library
// with it: the module has no GNU_UNIQUE symbol (GCC makes inline variables and
// the statics of inline functions and templates such symbols, and the dynamic
// loader then never unloads the module nor what it needs).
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
