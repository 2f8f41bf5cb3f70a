// The reader of the built files refuses a file whose headers claim a table it does not hold,
// before it takes memory for that table.

#include "elf_facts.hpp"

#include "support/case_names.hpp"
#include "support/limited_child.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>

#include <elf.h>

namespace sagrin::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::uint64_t EIGHT_GIB = std::uint64_t{8} << 30;
constexpr std::uint64_t ALL_ONES = std::numeric_limits<std::uint64_t>::max();
// Far more than reading a small file takes, far less than any size a case claims.
constexpr rlim_t MEMORY_MARGIN = rlim_t{256} << 20;

template <class T>
T read_at(const std::string& bytes, std::uint64_t offset) {
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

template <class T>
void write_at(std::string& bytes, std::uint64_t offset, const T& value) {
    std::memcpy(bytes.data() + offset, &value, sizeof value);
}

// Changes the ELF header of `bytes` through `change`.
template <class Change>
void patch_header(std::string& bytes, Change change) {
    Elf64_Ehdr header = read_at<Elf64_Ehdr>(bytes, 0);
    change(header);
    write_at(bytes, 0, header);
}

// Changes the header of the first section of `type` through `change`; with `linked`, the header
// of the section that one names in sh_link (its string table) instead.
template <class Change>
void patch_section(std::string& bytes, std::uint32_t type, bool linked, Change change) {
    const Elf64_Ehdr header = read_at<Elf64_Ehdr>(bytes, 0);
    for (std::uint64_t index = 0; index < header.e_shnum; ++index) {
        const std::uint64_t offset = header.e_shoff + index * sizeof(Elf64_Shdr);
        Elf64_Shdr section = read_at<Elf64_Shdr>(bytes, offset);
        if (section.sh_type != type) continue;
        if (!linked) {
            change(section);
            write_at(bytes, offset, section);
            return;
        }
        const std::uint64_t names_offset = header.e_shoff + section.sh_link * sizeof(Elf64_Shdr);
        Elf64_Shdr names = read_at<Elf64_Shdr>(bytes, names_offset);
        change(names);
        write_at(bytes, names_offset, names);
        return;
    }
    throw std::runtime_error("the copied file has no section of type " + std::to_string(type));
}

struct BadTableCase {
    const char* what;
    void (*patch)(std::string& bytes);
    const char* refusal;  // part of the message, after the file's name
    friend void PrintTo(const BadTableCase& c, std::ostream* out) { *out << c.what; }
};

const char* const PAST_THE_END = "runs past the end of the file";
const char* const LARGER = "is larger than the file";

class BadTable : public ::testing::TestWithParam<BadTableCase> {};

// "read", or "failed: " and the reader's message, from a child whose address space may grow by
// MEMORY_MARGIN at most.
std::string read_with_little_memory(const std::filesystem::path& file) {
    return limited_child::run_with_memory_margin(MEMORY_MARGIN, [&file] {
        return std::string(read_elf_facts(file) ? "read" : "no ELF file");
    });
}

// A small real program, copied and patched, read where the address space may grow by a margin
// far below what the patched header claims.
TEST_P(BadTable, IsRefusedNamingTheFileBeforeAnythingIsAllocated) {
    const TempDir folder;
    std::string bytes = read_file(build_dir() / "bin" / "sagrin-disk");
    ASSERT_GE(bytes.size(), sizeof(Elf64_Ehdr));
    ASSERT_EQ(bytes[EI_CLASS], ELFCLASS64);
    GetParam().patch(bytes);
    const std::filesystem::path copy = folder.write("patched", bytes);

    const std::string result = read_with_little_memory(copy);
    EXPECT_THAT(result, StartsWith("failed: " + copy.string() + ": "));
    EXPECT_THAT(result, HasSubstr(GetParam().refusal));
}

INSTANTIATE_TEST_SUITE_P(
    , BadTable,
    ::testing::Values(
        BadTableCase{"dynamic section of 8 GiB",
                     [](std::string& b) { patch_section(b, SHT_DYNAMIC, false, [](Elf64_Shdr& s) { s.sh_size = EIGHT_GIB; }); },
                     LARGER},
        BadTableCase{"symbol table of 8 GiB",
                     [](std::string& b) { patch_section(b, SHT_DYNSYM, false, [](Elf64_Shdr& s) { s.sh_size = EIGHT_GIB; }); },
                     LARGER},
        BadTableCase{"string table of 8 GiB",
                     [](std::string& b) { patch_section(b, SHT_DYNAMIC, true, [](Elf64_Shdr& s) { s.sh_size = EIGHT_GIB; }); },
                     PAST_THE_END},
        BadTableCase{"dynamic section size all ones",
                     [](std::string& b) { patch_section(b, SHT_DYNAMIC, false, [](Elf64_Shdr& s) { s.sh_size = ALL_ONES; }); },
                     LARGER},
        BadTableCase{"dynamic section past the end",
                     [](std::string& b) {
                         const std::uint64_t end = b.size();
                         patch_section(b, SHT_DYNAMIC, false, [end](Elf64_Shdr& s) { s.sh_offset = end + 4096; });
                     },
                     PAST_THE_END},
        // The offset and the size sum past 2^64 to a small number.
        BadTableCase{"string table offset that wraps",
                     [](std::string& b) {
                         patch_section(b, SHT_DYNAMIC, true, [](Elf64_Shdr& s) { s.sh_offset = ALL_ONES - s.sh_size + 2; });
                     },
                     PAST_THE_END},
        BadTableCase{"section headers past the end",
                     [](std::string& b) {
                         const std::uint64_t end = b.size();
                         patch_header(b, [end](Elf64_Ehdr& h) { h.e_shoff = end; });
                     },
                     PAST_THE_END},
        BadTableCase{"section header offset that wraps",
                     [](std::string& b) { patch_header(b, [](Elf64_Ehdr& h) { h.e_shoff = ALL_ONES - 63; }); },
                     PAST_THE_END},
        BadTableCase{"program header offset that wraps",
                     [](std::string& b) { patch_header(b, [](Elf64_Ehdr& h) { h.e_phoff = ALL_ONES - 7; }); },
                     PAST_THE_END},
        BadTableCase{"section headers of another size",
                     [](std::string& b) { patch_header(b, [](Elf64_Ehdr& h) { h.e_shentsize = 32; }); },
                     "has entries of 32 bytes"},
        BadTableCase{"string table index out of range",
                     [](std::string& b) { patch_section(b, SHT_DYNAMIC, false, [](Elf64_Shdr& s) { s.sh_link = 60000; }); },
                     "as its string table"}),
    NameFromWhat{});

// The margin lets a whole real file be read: the refusals above come from the checks.
TEST(ElfReader, ReadsTheUnpatchedCopyWithinTheSameMargin) {
    const TempDir folder;
    const std::filesystem::path copy = folder.write("unpatched", read_file(build_dir() / "bin" / "sagrin-disk"));
    EXPECT_EQ(read_with_little_memory(copy), "read");
}

}  // namespace
}  // namespace sagrin::testing
