// Prints the host facts and their one-line summary.

#include "common/interrupt.hpp"
#include "common/standard_descriptors.hpp"
#include "hostfacts/hostfacts.hpp"

#include <csignal>
#include <exception>
#include <string>
#include <unistd.h>

int main() {
    sagrin::open_standard_descriptors();
    // Output past a file-size limit is a failed write with a diagnostic, not a silent death.
    sagrin::survive_signal(SIGXFSZ);
    try {
        sagrin::write_standard(STDOUT_FILENO, sagrin::hostfacts::printout(sagrin::hostfacts::facts()));
    } catch (const std::exception& e) {
        sagrin::write_diagnostic(std::string("sagrin-hostfacts: ") + e.what() + "\n");
        return 1;
    }
    return 0;
}
