#pragma once
// A full disk or a small memory, made deterministic: a check runs in a forked child whose files
// may not grow past a given size, so a write there fails part-way with "File too large", or
// whose address space may not grow past a given margin, so a large allocation fails at once.

#include "support/child_check.hpp"

#include <csignal>
#include <fstream>
#include <sys/resource.h>

namespace limited_child {

// What `work` returns, computed in a child whose files stop at `max_file_bytes`.
inline std::string run(rlim_t max_file_bytes, const std::function<std::string()>& work) {
    return child_check::run(
        [max_file_bytes] {
            // Ignored, the signal lets the write fail with EFBIG instead of ending the child.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{max_file_bytes, max_file_bytes};
            return std::string(::setrlimit(RLIMIT_FSIZE, &limit) == 0 ? "" : "setrlimit");
        },
        work);
}

// What `work` returns, computed in a child whose address space may grow by `margin_bytes` at
// most. The limit counts from what the child already maps, which a sanitizer's shadow memory
// makes far larger than what it uses.
inline std::string run_with_memory_margin(rlim_t margin_bytes, const std::function<std::string()>& work) {
    return child_check::run(
        [margin_bytes] {
            std::ifstream statm("/proc/self/statm");
            rlim_t pages = 0;
            if (!(statm >> pages)) return std::string("cannot read /proc/self/statm");
            const rlim_t limit_bytes = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE)) + margin_bytes;
            const rlimit limit{limit_bytes, limit_bytes};
            return std::string(::setrlimit(RLIMIT_AS, &limit) == 0 ? "" : "setrlimit");
        },
        work);
}

}  // namespace limited_child
