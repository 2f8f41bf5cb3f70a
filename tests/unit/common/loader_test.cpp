#include "common/loader.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>

TEST(Loader, LibraryFolderIsWhereTheCommonLibraryLives) {
    const std::filesystem::path folder = sagrin::library_folder();
    EXPECT_EQ(std::filesystem::canonical(folder), std::filesystem::canonical(sagrin::testing::build_dir() / "lib"));
    EXPECT_TRUE(std::filesystem::exists(folder / "libsagrin_common.so")) << folder;
}

TEST(Loader, AMissingLibraryIsALoadErrorWithTheLoadersMessage) {
    try {
        sagrin::load_library_api("sagrin_no_such_library", "sagrin_no_such_api");
        FAIL() << "loaded a library that does not exist";
    } catch (const sagrin::LoadError& e) {
        std::string message = e.what();
        EXPECT_NE(message.find("libsagrin_no_such_library.so"), std::string::npos) << message;
        EXPECT_NE(message.find("No such file or directory"), std::string::npos) << message;
    }
}
