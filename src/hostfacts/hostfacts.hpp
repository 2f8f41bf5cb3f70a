#pragma once
// Facts about the host, computed once at start-up.

#include <optional>
#include <string>

namespace sagrin::hostfacts {

struct Facts {
    std::string SYSTEM;                 // kernel's system name, e.g. "Linux"
    std::string MACHINE;                // e.g. "x86_64"
    bool IS_LINUX = false;              // SYSTEM == "Linux"
    std::string HOSTNAME;
    std::string USER;                   // with " (sudo, originally X)" when it applies
    std::optional<std::string> DISTRO;  // os-release NAME + " " + VERSION_ID; none off Linux
};

// The process-wide facts: probed on the first call (throws std::runtime_error when the
// system name or host name cannot be had), fixed afterwards.
const Facts& facts();

// "<label> (<SYSTEM>, <MACHINE>)".
std::string describe();
std::string describe(const Facts& facts);

// Replaces the process-wide facts; lets tests stand in for another system.
void replace_facts_for_testing(const Facts& facts);

}  // namespace sagrin::hostfacts
