#pragma once
// Facts about the host, computed once at start-up.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

// The facts as the program prints them when run by itself: three lines, each ending in a
// line break.
std::string printout(const Facts& facts);

// The pieces facts() is made of, fed with what the platform reported.

// The os-release NAME ("Linux" when missing) and VERSION_ID joined by a blank, surrounding
// white space removed.
std::string distro_from_os_release(std::string_view text);

// The distribution of the first readable file of `paths`; none when none can be read.
std::optional<std::string> read_distro(const std::vector<std::string>& paths);

// `base`, followed by " (sudo, originally <sudo_user>)" when sudo_user is set, not empty
// and another name.
std::string user_with_sudo(const std::string& base, const char* sudo_user);

// The name of the account with this user id, or the id in decimal when no account has it.
std::string account_name(unsigned uid);

namespace detail {
// The host name as the system reports it, up to the 64 characters Linux allows.
std::string host_name();
}  // namespace detail

// For tests only: replaces the process-wide facts, so a test can stand in for another system.
void replace_facts_for_testing(const Facts& facts);

}  // namespace sagrin::hostfacts
