#pragma once
// One system call made to fail with a chosen errno, as an old kernel (ENOSYS) or a strict
// container filter (EPERM) makes it fail, for this process and every program it starts.

#include "support/child_check.hpp"

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <string>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace seccomp_filter {

#if defined(__x86_64__)
constexpr unsigned NATIVE_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr unsigned NATIVE_ARCH = AUDIT_ARCH_AARCH64;
#elif defined(__i386__)
constexpr unsigned NATIVE_ARCH = AUDIT_ARCH_I386;
#elif defined(__riscv) && __riscv_xlen == 64
constexpr unsigned NATIVE_ARCH = AUDIT_ARCH_RISCV64;
#elif defined(__powerpc64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
constexpr unsigned NATIVE_ARCH = AUDIT_ARCH_PPC64LE;
#elif defined(__s390x__)
constexpr unsigned NATIVE_ARCH = AUDIT_ARCH_S390X;
#else
constexpr unsigned NATIVE_ARCH = 0;  // unknown here: deny() installs nothing
#endif

// Makes `syscall_number` fail with `error` in this process from now on, without root (no new
// privileges). False when no filter could be installed. Only system calls, so it may run
// between fork and exec.
inline bool deny(long syscall_number, int error) {
    if (NATIVE_ARCH == 0) return false;
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        // A call made through another architecture's numbering passes untouched.
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCH, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(syscall_number), 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

// Empty when a filter denying getrandom with `error` works on this machine, else why not.
inline std::string getrandom_unavailable_reason(int error) {
    const std::string seen = child_check::run(
        [error] { return std::string(deny(SYS_getrandom, error) ? "" : std::strerror(errno)); },
        [] {
            char byte;
            return ::syscall(SYS_getrandom, &byte, 1, 0) < 0 ? std::string(std::strerror(errno)) : "getrandom worked";
        });
    return seen == std::strerror(error) ? "" : "cannot make getrandom fail here (" + seen + ")";
}

}  // namespace seccomp_filter
