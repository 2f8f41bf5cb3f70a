#pragma once
// Test helpers: a temporary folder removed at the end of the test, files and executable
// scripts written into it, and environment variables set for one scope.

#include <filesystem>
#include <optional>
#include <string>

namespace sagrin::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

    // Writes `content` to path()/relative, creating folders on the way.
    std::filesystem::path write(const std::string& relative, const std::string& content) const;
    // Same, with mode 0755: a fake command when the folder is put first on PATH.
    std::filesystem::path write_script(const std::string& relative, const std::string& content) const;

private:
    std::filesystem::path path_;
};

std::string read_file(const std::filesystem::path& path);

// Sets (or with nullopt unsets) one environment variable until the end of the scope.
class ScopedEnv {
public:
    ScopedEnv(std::string name, std::optional<std::string> value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// `first`, then the current PATH.
std::string path_starting_with(const std::filesystem::path& first);

// PATH set to `first` followed by the current PATH, for one scope.
class ScopedPathPrefix {
public:
    explicit ScopedPathPrefix(const std::filesystem::path& first);

private:
    ScopedEnv env_;
};

// Where the build put programs and libraries.
std::filesystem::path build_dir();
std::filesystem::path source_dir();

}  // namespace sagrin::testing
