/*
 * Reads the facts the dynamic loader uses from one ELF file. read_elf_facts checks the magic and
 * the byte order and picks the 32- or 64-bit structures by class. read_facts then scans the
 * program headers for a GNU_RELRO segment, and the dynamic and dynamic-symbol sections, with their
 * linked string tables, for search paths, binding flags and symbol names. Every read goes through
 * ElfReader, which bounds each offset and length by the file's size before allocating and throws
 * runtime_error with the path as prefix.
 */
#include "elf_facts.hpp"

#include <bit>
#include <cstdint>
#include <fstream>
#include <stdexcept>

#include <elf.h>

namespace fs = std::filesystem;

namespace sagrin::testing {
namespace {

// Reads the tables of one file, each checked against the file's size before any memory is
// taken for it: a size or offset in a header is only a claim.
class ElfReader {
public:
    // The file's size is measured once, by seeking to the end, and size_ bounds every later check.
    // tellg returns -1 when it cannot tell.
    explicit ElfReader(const fs::path& path) : path_(path), in_(path, std::ios::binary) {
        if (!in_) throw std::runtime_error("cannot open " + path.string());
        in_.seekg(0, std::ios::end);
        const std::streamoff end = in_.tellg();
        if (end < 0) throw std::runtime_error("cannot read " + path.string());
        size_ = static_cast<std::uint64_t>(end);
    }

    std::uint64_t size() const { return size_; }

    // Declared noreturn so a switch branch that ends in fail needs no return after it.
    [[noreturn]] void fail(const std::string& why) const { throw std::runtime_error(path_.string() + ": " + why); }

    // Fails unless `size` bytes from `offset` lie within the file; the sum is never formed,
    // so a claim near 2^64 cannot wrap round to a small one.
    void check_within(const std::string& what, std::uint64_t offset, std::uint64_t size) const {
        // With size_ 1000, offset 900 and size 200 fail because 200 > 1000 - 900. Offset 2^64 - 2
        // fails at the first test, although offset + 3 would have wrapped to 1.
        if (offset > size_ || size > size_ - offset)
            fail(what + " (" + std::to_string(size) + " bytes at offset " + std::to_string(offset) +
                 ") runs past the end of the file (" + std::to_string(size_) + " bytes)");
    }

    std::string bytes(const std::string& what, std::uint64_t offset, std::uint64_t size) {
        check_within(what, offset, size);
        // Sized only after the check, so a claimed size larger than the file is never allocated.
        std::string out(size, '\0');
        read_into(out.data(), offset, size);
        return out;
    }

    template <class Entry>
    std::vector<Entry> table(const std::string& what, std::uint64_t offset, std::uint64_t count) {
        // Compared before multiplying, so count * sizeof(Entry) cannot overflow.
        if (count > size_ / sizeof(Entry))
            fail(what + " (" + std::to_string(count) + " entries of " + std::to_string(sizeof(Entry)) +
                 " bytes) is larger than the file (" + std::to_string(size_) + " bytes)");
        check_within(what, offset, count * sizeof(Entry));
        // Entries are value-initialised and then overwritten with the raw bytes, in this machine's
        // byte order, which read_elf_facts has already checked.
        std::vector<Entry> entries(count);
        read_into(entries.data(), offset, count * sizeof(Entry));
        return entries;
    }

    // The string at `offset` of a string table.
    std::string string_at(const std::string& strings, std::uint64_t offset) const {
        if (offset >= strings.size()) fail("a name lies outside its string table");
        // The name runs to the first NUL. c_str guarantees a terminator, so a name not ended
        // inside the table stops at the table's end.
        return strings.c_str() + offset;
    }

private:
    void read_into(void* out, std::uint64_t offset, std::uint64_t size) {
        // Clears any fail or eof state left by an earlier read, without which seekg and read would
        // do nothing. The cast is within range because check_within bounded the offset by size_.
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        if (!in_.read(static_cast<char*>(out), static_cast<std::streamsize>(size)))
            fail("cannot read " + std::to_string(size) + " bytes at offset " + std::to_string(offset));
    }

    fs::path path_;
    std::ifstream in_;
    std::uint64_t size_ = 0;
};

// Splits on colons and keeps empty entries: "a::b" gives "a", "" and "b"; a trailing colon gives a
// final ""; an empty text gives one "". When no colon is left, colon is npos and substr takes the
// rest.
void append_entries(const std::string& search_path, std::vector<std::string>& entries) {
    std::string::size_type start = 0;
    for (;;) {
        const auto colon = search_path.find(':', start);
        entries.push_back(search_path.substr(start, colon - start));
        if (colon == std::string::npos) return;
        start = colon + 1;
    }
}

// A table whose entries are not the size this reader reads would be misread entry by entry.
template <class Entry>
void check_entry_size(const ElfReader& file, const std::string& what, std::uint64_t count, std::uint64_t entry_size) {
    // An empty table may carry any entry size, so only a non-empty table with a mismatched size
    // fails.
    if (count != 0 && entry_size != sizeof(Entry))
        file.fail(what + " has entries of " + std::to_string(entry_size) + " bytes, not " +
                  std::to_string(sizeof(Entry)));
}

template <class Ehdr, class Phdr, class Shdr, class Dyn, class Sym>
ElfFacts read_facts(ElfReader& file) {
    // Reading the header as a one-entry table bounds it against the file like any other table.
    const Ehdr header = file.template table<Ehdr>("the ELF header", 0, 1).front();
    ElfFacts facts;
    check_entry_size<Phdr>(file, "the program header table", header.e_phnum, header.e_phentsize);
    for (const Phdr& segment : file.template table<Phdr>("the program header table", header.e_phoff, header.e_phnum))
        if (segment.p_type == PT_GNU_RELRO) facts.relro = true;

    check_entry_size<Shdr>(file, "the section header table", header.e_shnum, header.e_shentsize);
    const std::vector<Shdr> sections =
        file.template table<Shdr>("the section header table", header.e_shoff, header.e_shnum);
    for (std::size_t index = 0; index < sections.size(); ++index) {
        const Shdr& section = sections[index];
        if (section.sh_type != SHT_DYNAMIC && section.sh_type != SHT_DYNSYM) continue;
        const std::string name = "section " + std::to_string(index);
        // The link index is checked before it is used to index sections.
        if (section.sh_link >= sections.size())
            file.fail(name + " names section " + std::to_string(section.sh_link) + " as its string table, of " +
                      std::to_string(sections.size()) + " sections");
        const Shdr& names = sections[section.sh_link];
        const std::string strings =
            file.bytes("the string table of " + name, names.sh_offset, names.sh_size);
        if (section.sh_type == SHT_DYNSYM) {
            // The count is sh_size / sizeof(Sym), so a trailing partial entry is ignored. st_name
            // 0 means an unnamed symbol and is skipped.
            for (const Sym& symbol :
                 file.template table<Sym>(name + " (dynamic symbols)", section.sh_offset, section.sh_size / sizeof(Sym)))
                if (symbol.st_name != 0) facts.dynamic_symbols.push_back(file.string_at(strings, symbol.st_name));
            continue;
        }
        for (const Dyn& entry :
             file.template table<Dyn>(name + " (dynamic section)", section.sh_offset, section.sh_size / sizeof(Dyn))) {
            // RUNPATH and RPATH entries are appended in table order. Either flag's bit sets
            // bind_now, and DF_1_PIE counts only for an ET_DYN file.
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

// Returns nullopt for a file too short or without the ELF magic. It throws for the wrong byte
// order, an unknown class or any table outside the file.
std::optional<ElfFacts> read_elf_facts(const fs::path& path) {
    ElfReader file(path);
    if (file.size() < EI_NIDENT) return std::nullopt;  // shorter than any ELF header
    const std::string ident = file.bytes("the ELF identification", 0, EI_NIDENT);
    if (ident.compare(0, SELFMAG, ELFMAG) != 0) return std::nullopt;
    // The structures are read in native order, so a file in the other byte order is refused
    // instead of being misread.
    if (ident[EI_DATA] != (std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB))
        file.fail("not in this machine's byte order");
    switch (ident[EI_CLASS]) {
    case ELFCLASS64:
        return read_facts<Elf64_Ehdr, Elf64_Phdr, Elf64_Shdr, Elf64_Dyn, Elf64_Sym>(file);
    case ELFCLASS32:
        return read_facts<Elf32_Ehdr, Elf32_Phdr, Elf32_Shdr, Elf32_Dyn, Elf32_Sym>(file);
    default:
        // fail never returns, so the default branch needs no return value.
        file.fail("unknown ELF class");
    }
}

}  // namespace sagrin::testing
