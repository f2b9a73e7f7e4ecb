#pragma once
// The symbols of an ELF file, from its full symbol table and its dynamic one,
// for tests of what a build leaves in a program or a module. Header-only, so
// that a program without the support library (NOSUPPORT) can use it too.
#include <gtest/gtest.h>

#include "support/files.h"

#include <cstdint>
#include <cstring>
#include <elf.h>
#include <link.h>
#include <string>
#include <vector>

namespace talvenpTest {

struct tElfSymbol {
    std::string name;
    unsigned char binding = 0;  // STB_*
    std::uint64_t size = 0;
    bool defined = false;  // in this file, not only referred to
};

// Every symbol of both tables; a file that is no ELF file of this process's
// class is a test failure and gives none.
inline std::vector<tElfSymbol> elfSymbols(const char* path)
{
    const std::string file = readFile(path);
    std::vector<tElfSymbol> found;
    ElfW(Ehdr) header;
    if (file.size() < sizeof header) {
        ADD_FAILURE() << path << " is no ELF file";
        return found;
    }
    std::memcpy(&header, file.data(), sizeof header);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != (sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32)) {
        ADD_FAILURE() << path << " is no ELF file of this process's class";
        return found;
    }
    auto within = [&](std::uint64_t offset, std::uint64_t size) {
        return offset <= file.size() && size <= file.size() - offset;
    };
    auto section = [&](std::size_t index) {
        ElfW(Shdr) s{};
        const std::uint64_t at = header.e_shoff + index * header.e_shentsize;
        if (within(at, sizeof s)) std::memcpy(&s, file.data() + at, sizeof s);
        return s;
    };
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        const ElfW(Shdr) symbols = section(i);
        if (symbols.sh_type != SHT_SYMTAB && symbols.sh_type != SHT_DYNSYM) continue;
        const ElfW(Shdr) names = section(symbols.sh_link);
        if (!within(symbols.sh_offset, symbols.sh_size) || !within(names.sh_offset, names.sh_size)) continue;
        for (std::size_t at = 0; at + sizeof(ElfW(Sym)) <= symbols.sh_size; at += sizeof(ElfW(Sym))) {
            ElfW(Sym) symbol;
            std::memcpy(&symbol, file.data() + symbols.sh_offset + at, sizeof symbol);
            if (symbol.st_name >= names.sh_size) continue;
            const char* name = file.data() + names.sh_offset + symbol.st_name;
            found.push_back({std::string(name, strnlen(name, names.sh_size - symbol.st_name)),
                             static_cast<unsigned char>(ELF32_ST_BIND(symbol.st_info)), symbol.st_size,
                             symbol.st_shndx != SHN_UNDEF});
        }
    }
    return found;
}

}  // namespace talvenpTest
