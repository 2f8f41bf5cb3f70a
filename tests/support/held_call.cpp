// Preloaded into the program (LD_PRELOAD), it holds one file-system call so that a test can
// change the file system in the window a race would need:
//   SAGRIN_TEST_PAUSE_NAME  shell patterns, separated by '/', for the last name of the call's path
//                           (a rename's or a link's new name; an fchown's file, as /proc names it)
//   SAGRIN_TEST_PAUSE_CALL  optional: families (mkdir, rename, link, open, chown) or function names,
//                           separated by ','
//   SAGRIN_TEST_PAUSE_WHEN  before (the default) or after the real call
//   SAGRIN_TEST_PAUSE_MARK  made, holding "<function> <name>\n", when the call is held
//   SAGRIN_TEST_PAUSE_GO    the held call goes on once this exists, or after 30 seconds
// Only the first matching call of all the processes sharing the mark is held. Its own file work
// goes through raw system calls, so it never holds itself, and it needs no C++ or sanitizer
// runtime.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace {

constexpr int WAIT_STEPS = 6000;  // of 5 ms each
constexpr long STEP_NANOSECONDS = 5000000;

// The last name of `path`, trailing slashes left out, copied into `out`.
void last_name(const char* path, char* out, size_t size) {
    size_t end = strlen(path);
    while (end > 1 && path[end - 1] == '/') --end;
    size_t begin = end;
    while (begin > 0 && path[begin - 1] != '/') --begin;
    size_t length = end - begin < size - 1 ? end - begin : size - 1;
    memcpy(out, path + begin, length);
    out[length] = '\0';
}

bool name_matches(const char* name) {
    const char* patterns = getenv("SAGRIN_TEST_PAUSE_NAME");
    if (!patterns || !*patterns) return false;
    char pattern[4096];
    while (*patterns) {
        const char* slash = strchr(patterns, '/');
        size_t length = slash ? static_cast<size_t>(slash - patterns) : strlen(patterns);
        if (length < sizeof pattern) {
            memcpy(pattern, patterns, length);
            pattern[length] = '\0';
            if (length > 0 && fnmatch(pattern, name, 0) == 0) return true;
        }
        patterns += length;
        if (*patterns == '/') ++patterns;
    }
    return false;
}

bool call_matches(const char* function, const char* family) {
    const char* wanted = getenv("SAGRIN_TEST_PAUSE_CALL");
    if (!wanted || !*wanted) return true;
    const char* const names[] = {function, family};
    while (*wanted) {
        const char* comma = strchr(wanted, ',');
        const size_t length = comma ? static_cast<size_t>(comma - wanted) : strlen(wanted);
        for (const char* known : names)
            if (strlen(known) == length && strncmp(known, wanted, length) == 0) return true;
        wanted += length;
        if (*wanted == ',') ++wanted;
    }
    return false;
}

bool held_after() {
    const char* when = getenv("SAGRIN_TEST_PAUSE_WHEN");
    return when && strcmp(when, "after") == 0;
}

// Makes the mark (through a private name, so that it is whole once it shows) and waits for the
// go; nothing when another call took the mark first.
void hold(const char* function, const char* name) {
    const char* mark = getenv("SAGRIN_TEST_PAUSE_MARK");
    const char* go = getenv("SAGRIN_TEST_PAUSE_GO");
    if (!mark || !go) return;
    char making[4096];
    if (snprintf(making, sizeof making, "%s.making", mark) >= static_cast<int>(sizeof making)) return;
    const int fd = static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, making, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd < 0) return;
    char line[4096];
    const int length = snprintf(line, sizeof line, "%s %s\n", function, name);
    if (length > 0 && syscall(SYS_write, fd, line, static_cast<size_t>(length)) < 0) {
    }
    syscall(SYS_close, fd);
    syscall(SYS_renameat2, AT_FDCWD, making, AT_FDCWD, mark, 0);
    const timespec step{0, STEP_NANOSECONDS};
    for (int i = 0; i < WAIT_STEPS && syscall(SYS_faccessat, AT_FDCWD, go, F_OK) != 0; ++i) nanosleep(&step, nullptr);
}

// Whether the call is one asked for: then it is held before or after the real call.
bool wanted(const char* function, const char* family, const char* path, char* name, size_t size) {
    last_name(path ? path : "", name, size);
    return name_matches(name) && call_matches(function, family);
}

void hold_keeping_errno(const char* function, const char* name) {
    const int saved = errno;
    hold(function, name);
    errno = saved;
}

// The real call `function` (the next definition after this library's), held when asked for;
// `path` names what it works on.
template <typename Function, typename... Arguments>
int held(const char* function, const char* family, const char* path, Arguments... arguments) {
    char name[4096];
    const bool asked = wanted(function, family, path, name, sizeof name);
    if (asked && !held_after()) hold_keeping_errno(function, name);
    const int result = reinterpret_cast<Function>(dlsym(RTLD_NEXT, function))(arguments...);
    if (asked && held_after()) hold_keeping_errno(function, name);
    return result;
}

// The path the kernel gives the open file `fd`, for the calls that name no path.
const char* path_of_fd(int fd, char* out, size_t size) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const long n = syscall(SYS_readlinkat, AT_FDCWD, link, out, size - 1);
    out[n > 0 ? n : 0] = '\0';
    return out;
}

using Openat = int (*)(int, const char*, int, ...);

mode_t mode_argument(int flags, va_list arguments) {
    const bool takes_mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE;
    return takes_mode ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

}  // namespace

extern "C" {

int mkdirat(int fd, const char* path, mode_t mode) { return held<decltype(&mkdirat)>("mkdirat", "mkdir", path, fd, path, mode); }
int mkdir(const char* path, mode_t mode) { return held<decltype(&mkdir)>("mkdir", "mkdir", path, path, mode); }

int renameat2(int old_fd, const char* old_path, int new_fd, const char* new_path, unsigned flags) {
    return held<decltype(&renameat2)>("renameat2", "rename", new_path, old_fd, old_path, new_fd, new_path, flags);
}
int renameat(int old_fd, const char* old_path, int new_fd, const char* new_path) {
    return held<decltype(&renameat)>("renameat", "rename", new_path, old_fd, old_path, new_fd, new_path);
}
int rename(const char* old_path, const char* new_path) {
    return held<decltype(&rename)>("rename", "rename", new_path, old_path, new_path);
}
int linkat(int old_fd, const char* old_path, int new_fd, const char* new_path, int flags) {
    return held<decltype(&linkat)>("linkat", "link", new_path, old_fd, old_path, new_fd, new_path, flags);
}

int openat(int fd, const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return held<Openat>("openat", "open", path, fd, path, flags, mode);
}
int open(const char* path, int flags, ...) {
    va_list arguments;
    va_start(arguments, flags);
    const mode_t mode = mode_argument(flags, arguments);
    va_end(arguments);
    return held<Openat>("openat", "open", path, AT_FDCWD, path, flags, mode);
}
// The fortified forms, which the program's calls without a mode reach: glibc's own names.
int __openat_2(int fd, const char* path, int flags) { return held<Openat>("openat", "open", path, fd, path, flags, 0); }
int __open_2(const char* path, int flags) { return held<Openat>("openat", "open", path, AT_FDCWD, path, flags, 0); }

int fchown(int fd, uid_t uid, gid_t gid) {
    char path[4096];
    return held<decltype(&fchown)>("fchown", "chown", path_of_fd(fd, path, sizeof path), fd, uid, gid);
}
int fchownat(int fd, const char* name, uid_t uid, gid_t gid, int flags) {
    char path[4096];
    const char* named = (flags & AT_EMPTY_PATH) && !*name ? path_of_fd(fd, path, sizeof path) : name;
    return held<decltype(&fchownat)>("fchownat", "chown", named, fd, name, uid, gid, flags);
}
int chown(const char* path, uid_t uid, gid_t gid) { return held<decltype(&chown)>("chown", "chown", path, path, uid, gid); }
int lchown(const char* path, uid_t uid, gid_t gid) { return held<decltype(&lchown)>("lchown", "chown", path, path, uid, gid); }

}  // extern "C"
