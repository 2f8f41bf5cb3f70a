#include "orchestrator/reports.hpp"

#include "common/files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace sagrin::orchestrator {

namespace {

std::runtime_error write_failure(const std::string& path, int error) {
    return std::runtime_error("cannot write " + path + ": " + std::strerror(error));
}

// A new file beside `target`, opened for writing; its name goes into `temp_path`. Created
// with the process's default permissions, as the target itself would be.
int create_temp_beside(const std::filesystem::path& target, std::string& temp_path) {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string name =
            "." + target.filename().string() + "." + std::to_string(random() % 1000000000) + ".tmp";
        temp_path = (target.parent_path() / name).string();
        int fd = ::open(temp_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST) throw write_failure(target.string(), errno);
    }
    throw write_failure(target.string(), EEXIST);
}

// 0, or the errno of the write that failed.
int write_all(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        written += static_cast<std::size_t>(n);
    }
    return 0;
}

// The target ends up holding either its old content or all of `text`, never a part.
void replace_file(const std::string& path, const std::string& text) {
    // An operator who narrowed the access to the file keeps it, as writing in place would.
    struct stat existing {};
    const bool keep_mode = ::lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);

    std::string temp_path;
    int fd = create_temp_beside(path, temp_path);
    int error = 0;
    if (keep_mode && ::fchmod(fd, existing.st_mode & 07777) != 0) error = errno;
    if (error == 0) error = write_all(fd, text);
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && ::rename(temp_path.c_str(), path.c_str()) != 0) error = errno;
    if (error != 0) {
        ::unlink(temp_path.c_str());
        throw write_failure(path, error);
    }
}

}  // namespace

std::string save_report(const json& report, const std::string& filename) {
    const std::string text = to_json_text(report);
    std::filesystem::create_directories(REPORTS_DIR);
    const std::string path = std::string(REPORTS_DIR) + "/" + filename;
    replace_file(path, text);
    return path;
}

std::string save_diff_baseline(const json& report) { return save_report(report, DIFF_BASELINE_FILE); }

json load_diff_baseline() {
    const std::string path = std::string(REPORTS_DIR) + "/" + DIFF_BASELINE_FILE;
    struct stat info {};
    // Links are followed; whatever cannot be reached (a dangling link, a folder that may not
    // be searched) counts as no baseline.
    if (::stat(path.c_str(), &info) != 0) return nullptr;
    return parse_json_text(read_text_file(path));
}

}  // namespace sagrin::orchestrator
