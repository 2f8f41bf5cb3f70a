#pragma once
// A full disk, made deterministic: a check runs in a forked child whose files may not grow
// past a given size, so a write there fails part-way with "File too large".

#include "support/child_check.hpp"

#include <csignal>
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

}  // namespace limited_child
