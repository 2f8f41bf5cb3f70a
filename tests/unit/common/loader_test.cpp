/*
 * Checks that library_folder resolves to the build's lib folder holding the common library, that
 * loading a library that isn't there throws LoadError carrying the loader's own message, and that
 * a failed load leaves GNUTLS_NO_IMPLICIT_INIT as it was, whether unset or set.
 */
#include "common/loader.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

TEST(Loader, LibraryFolderIsWhereTheCommonLibraryLives) {
    const std::filesystem::path folder = sagrin::library_folder();
    // Both sides go through canonical so links or relative parts in either path don't make the
    // same folder compare unequal.
    EXPECT_EQ(std::filesystem::canonical(folder), std::filesystem::canonical(sagrin::testing::build_dir() / "lib"));
    EXPECT_TRUE(std::filesystem::exists(folder / "libsagrin_common.so")) << folder;
}

TEST(Loader, AMissingLibraryIsALoadErrorWithTheLoadersMessage) {
    try {
        sagrin::load_library_api("sagrin_no_such_library", "sagrin_no_such_api");
        FAIL() << "loaded a library that does not exist";
    } catch (const sagrin::LoadError& e) {
        std::string message = e.what();
        // The bare name is expected to appear spelled out as lib<name>.so in the message.
        EXPECT_NE(message.find("libsagrin_no_such_library.so"), std::string::npos) << message;
        EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
    }
}

// What the loader sets for the libraries' own start-up never reaches the commands run later,
// and an operator's own value stays.
TEST(Loader, LeavesTheEnvironmentAsItFoundIt) {
    constexpr const char* VARIABLE = "GNUTLS_NO_IMPLICIT_INIT";
    for (const char* before : {static_cast<const char*>(nullptr), "0"}) {
        if (before) ::setenv(VARIABLE, before, 1);
        else ::unsetenv(VARIABLE);
        EXPECT_THROW(sagrin::load_library_api("sagrin_no_such_library", "sagrin_no_such_api"), sagrin::LoadError);
        const char* after = std::getenv(VARIABLE);
        EXPECT_EQ(after ? std::string(after) : "(unset)", before ? std::string(before) : "(unset)");
    }
    ::unsetenv(VARIABLE);
}
