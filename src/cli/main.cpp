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
#include <exception>
#include <optional>
#include <string>
#include <vector>

namespace {

void diagnose(const char* what, const char* message) {
    sagrin::write_diagnostic(std::string("sagrin: ") + what + ": " + sagrin::cli::shown(message) + "\n");
}

// "cancelled" if it goes at once, then the end the signal asks for.
int cancel(const sagrin::Interrupted& interrupted) {
    sagrin::cli::print_at_once(sagrin::ui::warn("\ncancelled"));
    return sagrin::end_by_signal(interrupted);
}

}  // namespace

int main(int argc, char** argv) {
    sagrin::open_standard_descriptors();
    sagrin::survive_signal(SIGPIPE);
    sagrin::survive_signal(SIGXFSZ);

    std::vector<std::string> args(argv + 1, argv + argc);
    // Before anything is set up: under sudo, help or a refused command line leaves no trace.
    if (std::optional<int> settled = sagrin::cli::settle_before_start_up(args)) return *settled;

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
    try {
        int status = sagrin::cli::main(args);
        // An interrupt that arrived after the last wait still cancels the run.
        sagrin::throw_if_interrupted();
        return status;
    } catch (const sagrin::Interrupted& interrupted) {
        // Ctrl-C and the termination signals alike.
        return cancel(interrupted);
    } catch (const std::exception& failure) {
        diagnose("error", failure.what());
        // A signal that came meanwhile still decides how the run ends.
        if (sagrin::interrupt_requested()) return cancel(sagrin::Interrupted());
        return 1;
    }
}
