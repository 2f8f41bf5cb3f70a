// Every test program starts with no signal ignored, as from an interactive shell: the program
// under test keeps a signal that came in ignored, so how the suite itself was started (nohup,
// a script's background job) must not reach it.

#include <csignal>

namespace {

const bool no_signal_ignored = [] {
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        struct sigaction current {};
        if (sigaction(signal_number, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            std::signal(signal_number, SIG_DFL);
    }
    return true;
}();

}  // namespace
