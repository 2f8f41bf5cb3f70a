/*
 * Gathers the host's system name, machine, host name, user and Linux distribution, and keeps them
 * after the first request. facts() fills a function-local optional slot through probe() on first
 * use. replace_facts_for_testing overwrites the same slot, so a replacement set before the first
 * call means probe never runs. describe and printout only format a Facts value they are given.
 */
#include "hostfacts/hostfacts.hpp"
#include "common/accounts.hpp"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include <sys/utsname.h>
#include <unistd.h>

namespace sagrin::hostfacts {

namespace {

std::optional<Facts>& current() {
    static std::optional<Facts> the_facts;
    return the_facts;
}

Facts probe() {
    utsname names {};
    // A failed uname makes probe throw, so facts() stores nothing and probes again on the next
    // call.
    if (uname(&names) != 0)
        throw std::runtime_error(std::string("cannot read the system name: ") + std::strerror(errno));
    Facts f;
    f.SYSTEM = names.sysname;
    f.MACHINE = names.machine;
    f.IS_LINUX = f.SYSTEM == "Linux";
    f.HOSTNAME = detail::host_name();
    // From the real user id, not the environment, which sudo rewrites.
    f.USER = user_with_sudo(account_name(getuid()), std::getenv("SUDO_USER"));
    // DISTRO stays empty off Linux, and on Linux only when neither file can be read.
    if (f.IS_LINUX) f.DISTRO = read_distro({"/etc/os-release", "/usr/lib/os-release"});
    return f;
}

}  // namespace

namespace detail {

std::string host_name() {
    // Room for the longest name Linux allows (64 characters) and its terminating zero.
    char buffer[HOST_NAME_MAX + 1] = {};
    if (gethostname(buffer, sizeof buffer) != 0)
        throw std::runtime_error(std::string("cannot read the host name: ") + std::strerror(errno));
    // POSIX leaves it unspecified whether a truncated name is terminated, so the last byte is
    // forced to zero.
    buffer[HOST_NAME_MAX] = '\0';
    return buffer;
}

}  // namespace detail

std::string account_name(unsigned uid) {
    try {
        if (std::optional<UserEntry> user = find_user(static_cast<uid_t>(uid))) return user->name;
    } catch (const std::system_error&) {
        // A database that cannot answer leaves the id as the name, like one without the entry.
    }
    return std::to_string(uid);
}

std::string user_with_sudo(const std::string& base, const char* sudo_user) {
    // An empty SUDO_USER, or one equal to the account name, adds nothing. For example, "root" with
    // "deploy" gives "root (sudo, originally deploy)".
    if (sudo_user == nullptr || *sudo_user == '\0' || base == sudo_user) return base;
    return base + " (sudo, originally " + sudo_user + ")";
}

const Facts& facts() {
    std::optional<Facts>& slot = current();
    if (!slot) slot = probe();
    return *slot;
}

void replace_facts_for_testing(const Facts& replacement) { current() = replacement; }

std::string describe() { return describe(facts()); }

std::string describe(const Facts& f) {
    std::string label;
    // An empty DISTRO falls back to "Linux". Off Linux only "Darwin" is renamed, giving for
    // example "macOS (Darwin, arm64)".
    if (f.IS_LINUX) label = f.DISTRO && !f.DISTRO->empty() ? *f.DISTRO : "Linux";
    else label = f.SYSTEM == "Darwin" ? "macOS" : f.SYSTEM;
    return label + " (" + f.SYSTEM + ", " + f.MACHINE + ")";
}

std::string printout(const Facts& f) {
    // Booleans print as True or False and a missing DISTRO prints as None.
    return "SYSTEM=" + f.SYSTEM + " MACHINE=" + f.MACHINE + " IS_LINUX=" + (f.IS_LINUX ? "True" : "False") +
           " DISTRO=" + f.DISTRO.value_or("None") + "\n" +
           "USER=" + f.USER + " HOSTNAME=" + f.HOSTNAME + "\n" +
           describe(f) + "\n";
}

}  // namespace sagrin::hostfacts
