#pragma once
// What the dynamic loader reads from one ELF file: its kind, where it looks for libraries, how
// it is bound, and which symbols it takes from other libraries.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sagrin::testing {

struct ElfFacts {
    bool position_independent_program = false;  // ET_DYN marked DF_1_PIE
    bool relro = false;                         // a PT_GNU_RELRO segment
    bool bind_now = false;                      // DF_BIND_NOW or DF_1_NOW
    // The entries of DT_RUNPATH and DT_RPATH in order, empty ones kept.
    std::vector<std::string> search_path;
    std::vector<std::string> dynamic_symbols;
};

// The facts of the file at `path`; nullopt when it is no ELF file. Throws, naming the file, when
// it cannot be read or a table it reads does not lie within it: each table's offset and size are
// checked against the file's size before any memory is taken for it.
std::optional<ElfFacts> read_elf_facts(const std::filesystem::path& path);

}  // namespace sagrin::testing
