#include "common/files.hpp"
#include "common/unicode.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace sagrin {

std::string read_text_file(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw FileError(path + ": " + std::strerror(errno));
    std::string content;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) { content.append(buffer, static_cast<std::size_t>(n)); continue; }
        if (n == 0) break;
        if (errno == EINTR) continue;
        int saved = errno;
        ::close(fd);
        throw FileError(path + ": " + std::strerror(saved));
    }
    ::close(fd);
    if (!is_valid_utf8(content)) throw FileError(path + ": content is not valid UTF-8");
    return content;
}

}  // namespace sagrin
