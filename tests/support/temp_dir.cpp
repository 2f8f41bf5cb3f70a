/*
 * Creates a unique temporary folder with mkdtemp and, at destruction, gives back owner rights to
 * every folder in it before removing it all, ignoring errors. Files are written below it with
 * their parent folders created first, and scripts get mode 0755. ScopedEnv records a variable's
 * earlier value and restores or unsets it at the end of its scope; ScopedPathPrefix is a ScopedEnv
 * on PATH.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sagrin::testing {

TempDir::TempDir() {
    std::string pattern = (fs::temp_directory_path() / "sagrin-test-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so `pattern` then holds the created folder's name.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests make folders unreadable on purpose; give them back before removing.
    for (auto it = fs::recursive_directory_iterator(path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Only real folders are opened up; symbolic links are skipped because permissions would
        // follow them outside the temporary folder.
        if (it->is_directory(ec) && !it->is_symlink(ec)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    // The iterator does not visit the top folder itself, so its rights are given back here.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    // The error_code overloads keep the destructor from throwing; whatever cannot be removed is
    // left behind.
    fs::remove_all(path_, ec);
}

fs::path TempDir::write(const std::string& relative, const std::string& content) const {
    fs::path target = path_ / relative;
    // A failure to create the parent folders throws filesystem_error before any file is opened.
    fs::create_directories(target.parent_path());
    std::ofstream out(target, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + target.string());
    return target;
}

fs::path TempDir::write_script(const std::string& relative, const std::string& content) const {
    fs::path target = write(relative, content);
    fs::permissions(target, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
    return target;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // The old value is copied because setenv may invalidate the pointer getenv returned.
    if (const char* old = std::getenv(name_.c_str())) old_ = old;
    if (value) setenv(name_.c_str(), value->c_str(), 1);
    else unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
    if (old_) setenv(name_.c_str(), old_->c_str(), 1);
    else unsetenv(name_.c_str());
}

std::string path_starting_with(const fs::path& first) {
    const char* current = std::getenv("PATH");
    // For example, /tmp/x with PATH unset gives /tmp/x:/usr/bin:/bin.
    return first.string() + ":" + (current ? current : "/usr/bin:/bin");
}

ScopedPathPrefix::ScopedPathPrefix(const fs::path& first) : env_("PATH", path_starting_with(first)) {}

// Both paths are fixed when this file is compiled, from the SAGRIN_BUILD_DIR and SAGRIN_SOURCE_DIR
// macros.
fs::path build_dir() { return SAGRIN_BUILD_DIR; }
fs::path source_dir() { return SAGRIN_SOURCE_DIR; }

}  // namespace sagrin::testing
