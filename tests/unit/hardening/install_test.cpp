// `cmake --install` into a fresh prefix: sagrin's libraries stand in lib/sagrin, off the
// system's library path, every installed file finds them only through $ORIGIN, and the
// installed program runs from there.

#include "elf_facts.hpp"

#include "catalog/catalog.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace sagrin::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

struct Install {
    TempDir prefix;
    std::string failure;  // empty when the install succeeded
};

// The build installed once per test process, DESTDIR-free, into a temporary prefix.
const Install& install() {
    static Install installed;
    static const bool ran = [] {
        ProgramOptions options;
        options.env = {{"DESTDIR", std::nullopt}};
        options.timeout_seconds = 110;
        const ProgramRun run = run_program(
            {SAGRIN_CMAKE_COMMAND, "--install", build_dir().string(), "--prefix", installed.prefix.path().string()},
            options);
        if (run.status != 0) installed.failure = "cmake --install ended with " + std::to_string(run.status) + ":\n" + run.err;
        return true;
    }();
    static_cast<void>(ran);
    return installed;
}

class Installed : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(install().failure, ""); }

    static fs::path prefix() { return install().prefix.path(); }
};

std::set<std::string> names_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
    return names;
}

std::set<std::string> shared_libraries_in(const fs::path& folder) {
    std::set<std::string> names;
    for (const std::string& name : names_in(folder))
        if (name.starts_with("libsagrin_") && name.ends_with(".so")) names.insert(name);
    return names;
}

// Once the system's loader cache holds <prefix>/lib, every program on the host would find a
// library standing there by its name.
TEST_F(Installed, KeepsSagrinsLibrariesInAFolderOfTheirOwn) {
    EXPECT_EQ(names_in(prefix()), (std::set<std::string>{"bin", "lib"}));
    EXPECT_EQ(names_in(prefix() / "lib"), std::set<std::string>{"sagrin"});
    const std::set<std::string> built = shared_libraries_in(build_dir() / "lib");
    EXPECT_FALSE(built.empty());
    EXPECT_EQ(names_in(prefix() / "lib" / "sagrin"), built);
}

TEST_F(Installed, PutsOnlyTheProgramsInBin) {
    std::set<std::string> expected{"sagrin", "sagrin-hostfacts"};
    for (const catalog::CatalogEntry& entry : catalog::CATALOG) expected.insert("sagrin-" + std::string(entry.name));
    EXPECT_EQ(names_in(prefix() / "bin"), expected);
}

struct InstalledFile {
    fs::path path;
    bool program;  // in bin/, else a library in lib/sagrin/
    ElfFacts facts;
};

std::vector<InstalledFile> installed_files(const fs::path& prefix) {
    std::vector<InstalledFile> files;
    for (const char* folder : {"bin", "lib/sagrin"})
        for (const auto& entry : fs::directory_iterator(prefix / folder)) {
            std::optional<ElfFacts> facts = read_elf_facts(entry.path());
            if (!facts) throw std::runtime_error(entry.path().string() + " is no ELF file");
            files.push_back({entry.path(), std::string(folder) == "bin", std::move(*facts)});
        }
    return files;
}

TEST_F(Installed, FilesFindSagrinsLibrariesOnlyThroughTheirOwnFolder) {
    const std::vector<InstalledFile> files = installed_files(prefix());
    EXPECT_FALSE(files.empty());
    for (const InstalledFile& file : files) {
        const std::string own_lib_folder = file.program ? "$ORIGIN/../lib/sagrin" : "$ORIGIN";
        EXPECT_EQ(file.facts.search_path, std::vector<std::string>{own_lib_folder}) << file.path;
    }
}

// The installed programs are linked apart from the built ones the other hardening tests read.
TEST_F(Installed, FilesAreHardenedAsTheBuiltOnes) {
    for (const InstalledFile& file : installed_files(prefix())) {
        EXPECT_TRUE(file.facts.bind_now) << file.path;
        EXPECT_TRUE(file.facts.relro) << file.path;
        if (file.program) {
            EXPECT_TRUE(file.facts.position_independent_program) << file.path;
        }
    }
}

// The installed program run from a fresh working folder, the fake system commands alone on
// PATH, nothing of the test's environment steering the loader.
ProgramRun run_installed(const std::vector<std::string>& args) {
    const TempDir work;
    const TempDir home;
    std::vector<std::string> argv{(install().prefix.path() / "bin" / "sagrin").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    ProgramOptions options;
    options.cwd = work.path();
    options.env = {
        {"PATH", (source_dir() / "tests" / "e2e" / "fakes" / "bin").string()},
        {"HOME", home.path().string()},
        {"FAKE_SCENARIO", "clean"},
        // The host's own load must not decide the health check.
        {"SAGRIN_CHECK_LOAD_MULTIPLIER", "1000000"},
    };
    for (const char* name : {"LD_LIBRARY_PATH", "LD_PRELOAD", "LD_DEBUG", "SUDO_UID", "SUDO_GID", "OPENAI_API_KEY",
                             "SAGRIN_LOG_LEVEL", "SAGRIN_CHECK_DISK_PERCENT", "SAGRIN_CHECK_ERROR_THRESHOLD"})
        options.env[name] = std::nullopt;
    return run_program(argv, options);
}

TEST_F(Installed, ProgramListsTheCollectors) {
    const ProgramRun run = run_installed({"--list"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, StartsWith("Available collectors:\n"));
    EXPECT_THAT(run.out, HasSubstr("  - disk\n"));
}

// The collector is opened from the folder the installed libraries stand in.
TEST_F(Installed, ProgramCollectsDisk) {
    const ProgramRun run = run_installed({"--collect", "disk"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, HasSubstr("\"collector\": \"disk\""));
    EXPECT_THAT(run.out, HasSubstr("\"ok\": true"));
}

// The health sweep's library brings every collector by name: each library finds the others
// beside itself.
TEST_F(Installed, ProgramChecksWithEveryCollector) {
    const ProgramRun run = run_installed({"--check"});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_THAT(run.out, HasSubstr("All checks passed."));
}

}  // namespace
}  // namespace sagrin::testing
