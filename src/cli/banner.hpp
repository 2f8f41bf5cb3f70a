#pragma once

namespace sagrin::cli {

// The session banner: logged as "environment: ..." and shown as a dimmed status line.
void _announce_platform();

}  // namespace sagrin::cli
