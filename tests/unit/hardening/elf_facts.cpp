#include "elf_facts.hpp"

#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include <elf.h>

namespace fs = std::filesystem;

namespace sagrin::testing {
namespace {

class ElfReader {
public:
    explicit ElfReader(const fs::path& path) : path_(path), in_(path, std::ios::binary) {
        if (!in_) throw std::runtime_error("cannot open " + path.string());
    }

    std::string bytes(std::uint64_t offset, std::uint64_t size) {
        std::string out(size, '\0');
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        if (!in_.read(out.data(), static_cast<std::streamsize>(size)))
            throw std::runtime_error(path_.string() + ": a table runs past the end of the file");
        return out;
    }

    template <class Entry>
    std::vector<Entry> table(std::uint64_t offset, std::uint64_t count) {
        const std::string raw = bytes(offset, count * sizeof(Entry));
        std::vector<Entry> entries(count);
        std::memcpy(entries.data(), raw.data(), raw.size());
        return entries;
    }

    // The string at `offset` of a string table.
    std::string string_at(const std::string& strings, std::uint64_t offset) const {
        if (offset >= strings.size()) throw std::runtime_error(path_.string() + ": a name lies outside its string table");
        return strings.c_str() + offset;
    }

private:
    fs::path path_;
    std::ifstream in_;
};

void append_entries(const std::string& search_path, std::vector<std::string>& entries) {
    std::string::size_type start = 0;
    for (;;) {
        const auto colon = search_path.find(':', start);
        entries.push_back(search_path.substr(start, colon - start));
        if (colon == std::string::npos) return;
        start = colon + 1;
    }
}

template <class Ehdr, class Phdr, class Shdr, class Dyn, class Sym>
ElfFacts read_facts(ElfReader& file) {
    const Ehdr header = file.table<Ehdr>(0, 1).front();
    ElfFacts facts;
    for (const Phdr& segment : file.table<Phdr>(header.e_phoff, header.e_phnum))
        if (segment.p_type == PT_GNU_RELRO) facts.relro = true;

    const std::vector<Shdr> sections = file.table<Shdr>(header.e_shoff, header.e_shnum);
    for (const Shdr& section : sections) {
        if (section.sh_type != SHT_DYNAMIC && section.sh_type != SHT_DYNSYM) continue;
        const Shdr& names = sections.at(section.sh_link);
        const std::string strings = file.bytes(names.sh_offset, names.sh_size);
        if (section.sh_type == SHT_DYNSYM) {
            for (const Sym& symbol : file.template table<Sym>(section.sh_offset, section.sh_size / sizeof(Sym)))
                if (symbol.st_name != 0) facts.dynamic_symbols.push_back(file.string_at(strings, symbol.st_name));
            continue;
        }
        for (const Dyn& entry : file.template table<Dyn>(section.sh_offset, section.sh_size / sizeof(Dyn))) {
            switch (entry.d_tag) {
            case DT_RUNPATH:
            case DT_RPATH:
                append_entries(file.string_at(strings, entry.d_un.d_val), facts.search_path);
                break;
            case DT_FLAGS:
                if (entry.d_un.d_val & DF_BIND_NOW) facts.bind_now = true;
                break;
            case DT_FLAGS_1:
                if (entry.d_un.d_val & DF_1_NOW) facts.bind_now = true;
                if ((entry.d_un.d_val & DF_1_PIE) && header.e_type == ET_DYN) facts.position_independent_program = true;
                break;
            default:
                break;
            }
        }
    }
    return facts;
}

}  // namespace

std::optional<ElfFacts> read_elf_facts(const fs::path& path) {
    ElfReader file(path);
    std::string ident;
    try {
        ident = file.bytes(0, EI_NIDENT);
    } catch (const std::runtime_error&) {
        return std::nullopt;  // shorter than any ELF header
    }
    if (ident.compare(0, SELFMAG, ELFMAG) != 0) return std::nullopt;
    if (ident[EI_DATA] != (std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB))
        throw std::runtime_error(path.string() + ": not in this machine's byte order");
    switch (ident[EI_CLASS]) {
    case ELFCLASS64:
        return read_facts<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr, Elf64_Dyn, Elf64_Sym>(file);
    case ELFCLASS32:
        return read_facts<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr, Elf32_Dyn, Elf32_Sym>(file);
    default:
        throw std::runtime_error(path.string() + ": unknown ELF class");
    }
}

}  // namespace sagrin::testing
