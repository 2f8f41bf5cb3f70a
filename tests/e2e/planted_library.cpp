// A stranger's library dropped into a working folder under the name of one the program needs:
// when anything loads it, its constructor appends the path it was loaded from to
// planted-library-ran in the working folder.

#include <dlfcn.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace {

__attribute__((constructor)) void leave_mark() {
    Dl_info info{};
    const char* loaded_from = "?";
    if (::dladdr(reinterpret_cast<void*>(&leave_mark), &info) != 0 && info.dli_fname != nullptr)
        loaded_from = info.dli_fname;
    const int fd = ::open("planted-library-ran", O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (::write(fd, loaded_from, ::strlen(loaded_from)) >= 0 && ::write(fd, "\n", 1) >= 0) {
    }
    ::close(fd);
}

}  // namespace
