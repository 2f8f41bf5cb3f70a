#include "common/loader.hpp"

#include <gtest/gtest.h>

TEST(Loader, LibraryFolderIsWhereTheCommonLibraryLives) {
    std::string folder = sagrin::library_folder();
    EXPECT_NE(folder.find("/lib"), std::string::npos) << folder;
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
