// Prints the host facts and their one-line summary.

#include "common/standard_descriptors.hpp"
#include "hostfacts/hostfacts.hpp"

#include <cstdio>
#include <exception>

int main() {
    sagrin::open_standard_descriptors();
    try {
        std::fputs(sagrin::hostfacts::printout(sagrin::hostfacts::facts()).c_str(), stdout);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "sagrin-hostfacts: %s\n", e.what());
        return 1;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
