#pragma once
// The session banner shown once per run.

namespace sagrin::cli::detail {

// The session banner: logged as "environment: ..." and shown as a dimmed status line.
void announce_platform();

}  // namespace sagrin::cli::detail
