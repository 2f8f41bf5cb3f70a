// The sagrin command: start-up, then one mode, with the interrupt caught at the top.

#include "cli/dispatch.hpp"
#include "cli/frontend.hpp"
#include "cli/output.hpp"
#include "common/interrupt.hpp"
#include "common/standard_descriptors.hpp"
#include "config/config.hpp"
#include "hostfacts/hostfacts.hpp"
#include "opsledger/opsledger.hpp"
#include "ui/styles.hpp"

#include <csignal>
#include <cstdio>
#include <exception>

namespace {

void diagnose(const char* what, const char* message) {
    std::fprintf(stderr, "sagrin: %s: %s\n", what, sagrin::cli::shown(message).c_str());
}

void on_broken_pipe(int) {}

// A closed pipe on standard output must surface as a write failure with a diagnostic, not
// end the program silently. A handler that does nothing rather than SIG_IGN: an ignored
// signal stays ignored across exec, and the commands the collectors run must keep the
// default behaviour.
void survive_broken_pipes() {
    struct sigaction action {};
    action.sa_handler = on_broken_pipe;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGPIPE, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    sagrin::open_standard_descriptors();
    survive_broken_pipes();

    try {
        sagrin::config::settings();
        sagrin::hostfacts::facts();
        sagrin::ui::decide_colour_gate();
        sagrin::opsledger::setup();
        sagrin::cli::fix_front_end_constants();
    } catch (const std::exception& failure) {
        diagnose("start-up failed", failure.what());
        return 1;
    }

    sagrin::install_interrupt_handler();
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        int status = sagrin::cli::main(args);
        // An interrupt that arrived after the last wait still cancels the run.
        sagrin::throw_if_interrupted();
        return status;
    } catch (const sagrin::Interrupted& interrupted) {
        // Ctrl-C, SIGTERM, SIGHUP and SIGQUIT alike; a further signal while this line waits
        // on a full pipe gives up on it.
        try {
            sagrin::cli::print(sagrin::ui::warn("\ncancelled"));
        } catch (const std::exception&) {
        } catch (const sagrin::Interrupted&) {
        }
        return interrupted.exit_status();
    } catch (const std::exception& failure) {
        diagnose("error", failure.what());
        return 1;
    }
}
