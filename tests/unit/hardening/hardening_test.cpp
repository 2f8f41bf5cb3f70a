// The programs and libraries of the build as the dynamic loader sees them: they look for
// libraries only in their own lib/ folder and the system's, and carry the distribution's
// hardening.

#include "elf_facts.hpp"

#include "catalog/catalog.hpp"
#include "support/case_names.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace sagrin::testing {
namespace {

struct BuiltFile {
    std::string name;  // relative to the build folder: "bin/sagrin"
    bool program;
    ElfFacts facts;
};

// Every ELF file in the build's bin/ and lib/, read once.
const std::vector<BuiltFile>& built_files() {
    static const std::vector<BuiltFile> files = [] {
        std::vector<BuiltFile> found;
        for (const char* folder : {"bin", "lib"})
            for (const auto& entry : fs::directory_iterator(build_dir() / folder)) {
                if (!entry.is_regular_file()) continue;
                if (auto facts = read_elf_facts(entry.path()))
                    found.push_back({std::string(folder) + "/" + entry.path().filename().string(),
                                     std::string(folder) == "bin", std::move(*facts)});
            }
        std::sort(found.begin(), found.end(), [](const BuiltFile& a, const BuiltFile& b) { return a.name < b.name; });
        return found;
    }();
    return files;
}

const BuiltFile* built_file(const std::string& name) {
    for (const BuiltFile& file : built_files())
        if (file.name == name) return &file;
    return nullptr;
}

// A check over no files would pass whatever the build does.
TEST(BuiltFiles, IncludeTheProgramAndEveryLibraryItLinksOrOpens) {
    std::vector<std::string> expected{"bin/sagrin",          "lib/libsagrin_common.so",       "lib/libsagrin_config.so",
                                      "lib/libsagrin_opsledger.so", "lib/libsagrin_hostfacts.so", "lib/libsagrin_ui.so",
                                      "lib/libsagrin_llm.so",  "lib/libsagrin_orchestrator.so", "lib/libsagrin_vitalscan.so",
                                      "lib/libsagrin_redact.so"};
    for (const catalog::CatalogEntry& entry : catalog::CATALOG) {
        expected.push_back("bin/sagrin-" + std::string(entry.name));
        expected.push_back("lib/libsagrin_" + std::string(entry.name) + ".so");
    }
    for (const std::string& name : expected) EXPECT_NE(built_file(name), nullptr) << name << " is not in the build";
}

// An empty entry is the working folder, a relative one is found from it, and one into the build
// tree names a folder a later account may own: each lets a stranger's file load as the program.
// A program looks in lib/ beside its bin/, a library in its own folder, which is lib/ too.
TEST(BuiltFiles, LookForLibrariesOnlyInTheirOwnLibFolder) {
    for (const BuiltFile& file : built_files()) {
        const std::string own_lib_folder = file.program ? "$ORIGIN/../lib" : "$ORIGIN";
        for (const std::string& entry : file.facts.search_path)
            EXPECT_EQ(entry, own_lib_folder) << file.name << " has the search-path entry '" << entry << "'";
    }
}

TEST(BuiltFiles, BindEverySymbolAtStartAndProtectTheirRelocations) {
    for (const BuiltFile& file : built_files()) {
        EXPECT_TRUE(file.facts.bind_now) << file.name << " binds its symbols lazily (no BIND_NOW)";
        EXPECT_TRUE(file.facts.relro) << file.name << " has no GNU_RELRO segment";
    }
}

TEST(BuiltFiles, ProgramsArePositionIndependent) {
    for (const BuiltFile& file : built_files()) {
        if (!file.program) continue;
        EXPECT_TRUE(file.facts.position_independent_program) << file.name << " is not PIE";
    }
}

struct ProtectedCase {
    const char* what;
    const char* name;
    friend void PrintTo(const ProtectedCase& c, std::ostream* out) { *out << c.name; }
};

class ProtectedFile : public ::testing::TestWithParam<ProtectedCase> {};

bool is_fortified_call(const std::string& symbol) {
    return symbol.starts_with("__") && symbol.ends_with("_chk") && symbol != "__stack_chk_fail";
}

// A symbol of the stack protector, and of the fortified C library calls, shows in what the
// file takes from the C library.
TEST_P(ProtectedFile, UsesTheStackProtectorAndFortifiedCalls) {
    const BuiltFile* file = built_file(GetParam().name);
    ASSERT_NE(file, nullptr) << GetParam().name << " is not in the build";
    const std::vector<std::string>& symbols = file->facts.dynamic_symbols;
    EXPECT_NE(std::find(symbols.begin(), symbols.end(), "__stack_chk_fail"), symbols.end())
        << file->name << " has no stack protector (__stack_chk_fail)";
    // An unoptimised build cannot fortify, and the sanitized build leaves _FORTIFY_SOURCE out:
    // the checked calls go round the address sanitizer's own checks of the same calls.
    if (!SAGRIN_FORTIFIED) return;
    EXPECT_TRUE(std::any_of(symbols.begin(), symbols.end(), is_fortified_call))
        << file->name << " calls no fortified C library function (__*_chk)";
}

INSTANTIATE_TEST_SUITE_P(, ProtectedFile,
                         ::testing::Values(ProtectedCase{"program", "bin/sagrin"},
                                           ProtectedCase{"common_library", "lib/libsagrin_common.so"}),
                         NameFromWhat{});

}  // namespace
}  // namespace sagrin::testing
