/*
 * Tests the host-facts module: turning os-release text into a distribution label, picking the
 * first readable os-release file, the sudo suffix on the user name, and the label and three-line
 * printout built from a Facts value. facts_of builds Facts by hand so the label and printout tests
 * never depend on the host. The remaining tests probe the real host, replace the cached facts, and
 * run the sagrin-hostfacts program as a child process, once under a file-size limit, and read a
 * 64-character host name inside a UTS namespace.
 */
#include "hostfacts/hostfacts.hpp"

#include "support/deadline.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "support/unprivileged.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>


#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace sagrin::hostfacts;
using sagrin::testing::TempDir;
using ::testing::HasSubstr;

namespace {

// Only IS_LINUX is derived, and only an exact "Linux" sets it, which the lowercase case in
// Describe.Labels relies on; HOSTNAME and USER are fixed so printouts can be compared whole.
Facts facts_of(const std::string& system, const std::string& machine, std::optional<std::string> distro) {
    Facts f;
    f.SYSTEM = system;
    f.MACHINE = machine;
    f.IS_LINUX = system == "Linux";
    f.DISTRO = std::move(distro);
    f.HOSTNAME = "web1";
    f.USER = "deploy";
    return f;
}

}  // namespace

// The label is NAME, a blank and VERSION_ID, or NAME alone without VERSION_ID, or "Linux" when
// neither key appears. Presence decides, not content: two empty values give "" rather than
// "Linux". Quotes and backslash escapes are removed, commented and indented lines are ignored, a
// trailing CR is dropped, an unclosed quote stays literal and a repeated key keeps its last value.
TEST(OsRelease, DistributionLabel) {
    struct Case { const char* text; const char* distro; };
    for (const Case& c : std::vector<Case>{
             {"NAME=\"Ubuntu\"\nVERSION_ID=\"22.04\"\nID=ubuntu\n", "Ubuntu 22.04"},
             {"PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\n",
              "Debian GNU/Linux 12"},
             {"NAME=Fedora\nVERSION_ID=39", "Fedora 39"},
             {"NAME='Alpine Linux'\nVERSION_ID=3.19.1\n", "Alpine Linux 3.19.1"},
             {"NAME=\"Arch Linux\"\n", "Arch Linux"},                       // no VERSION_ID, no trailing blank
             {"ID=unknown\n", "Linux"},                                    // neither key
             {"NAME=\nVERSION_ID=\"\"\n", ""},
             {"NAME=\"Say \\\"hi\\\" \\$HOME\"\nVERSION_ID=1\n", "Say \"hi\" $HOME 1"},
             {"# NAME=Commented\n NAME=Indented\nNAME=Real\r\nVERSION_ID=2\r\n", "Real 2"},
             {"NAME=\"Unclosed\nVERSION_ID=7\n", "\"Unclosed 7"},
             {"NAME=First\nNAME=Last\n", "Last"},
             {"", "Linux"},
         })
        EXPECT_EQ(distro_from_os_release(c.text), c.distro) << c.text;
}

// Paths are tried in order; a missing file, one whose content is refused, or a FIFO passes on to
// the next, and when none can be read the result is nullopt.
TEST(OsRelease, FirstReadableFileWins) {
    TempDir dir;
    auto usr = dir.write("usr-os-release", "NAME=Fallback\nVERSION_ID=1\n");
    auto etc = dir.write("etc-os-release", "NAME=Primary\nVERSION_ID=2\n");
    auto bad = dir.write("bad-os-release", "NAME=\xff\xfe\n");
    auto missing = (dir / "missing").string();
    EXPECT_EQ(read_distro({etc, usr}), "Primary 2");
    EXPECT_EQ(read_distro({missing, usr}), "Fallback 1");
    EXPECT_EQ(read_distro({bad.string(), usr}), "Fallback 1");
    const std::string fifo = (dir / "fifo-os-release").string();
    // Opening a FIFO with no writer can block, so the call is held inside a Deadline scope; the
    // expected result shows read_distro moves past it to the next path.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    {
        sagrin::testing::Deadline deadline;
        EXPECT_EQ(read_distro({fifo, usr}), "Fallback 1");
    }
    EXPECT_EQ(read_distro({missing}), std::nullopt);
}

// The suffix appears only when the original user is given, non-empty and differs from the current
// name; a numeric current name gets it too.
TEST(User, SudoSuffix) {
    EXPECT_EQ(user_with_sudo("root", "deploy"), "root (sudo, originally deploy)");
    EXPECT_EQ(user_with_sudo("root", "root"), "root");
    EXPECT_EQ(user_with_sudo("root", ""), "root");
    EXPECT_EQ(user_with_sudo("root", nullptr), "root");
    EXPECT_EQ(user_with_sudo("999", "deploy"), "999 (sudo, originally deploy)");
}

// An id with no account entry comes back as its decimal number.
TEST(User, AccountNameOrId) {
    EXPECT_EQ(account_name(0), "root");
    EXPECT_EQ(account_name(3999999), "3999999");
}

// For Linux the label is DISTRO when set and non-empty, else the system name, with Darwin shown as
// macOS; SYSTEM and MACHINE follow in parentheses.
TEST(Describe, Labels) {
    struct Case { Facts facts; const char* text; };
    for (const Case& c : std::vector<Case>{
             {facts_of("Linux", "x86_64", "Ubuntu 22.04"), "Ubuntu 22.04 (Linux, x86_64)"},
             {facts_of("Linux", "x86_64", std::nullopt), "Linux (Linux, x86_64)"},
             {facts_of("Linux", "aarch64", ""), "Linux (Linux, aarch64)"},
             {facts_of("Darwin", "arm64", std::nullopt), "macOS (Darwin, arm64)"},
             {facts_of("FreeBSD", "amd64", std::nullopt), "FreeBSD (FreeBSD, amd64)"},
             {facts_of("linux", "x86_64", std::nullopt), "linux (linux, x86_64)"},  // not Linux: case matters
         })
        EXPECT_EQ(describe(c.facts), c.text);
}

// Booleans print as True and False, and an absent DISTRO prints as None.
TEST(Printout, ThreeLines) {
    EXPECT_EQ(printout(facts_of("Linux", "x86_64", "Debian GNU/Linux 12")),
              "SYSTEM=Linux MACHINE=x86_64 IS_LINUX=True DISTRO=Debian GNU/Linux 12\n"
              "USER=deploy HOSTNAME=web1\n"
              "Debian GNU/Linux 12 (Linux, x86_64)\n");
    EXPECT_EQ(printout(facts_of("Darwin", "arm64", std::nullopt)),
              "SYSTEM=Darwin MACHINE=arm64 IS_LINUX=False DISTRO=None\n"
              "USER=deploy HOSTNAME=web1\n"
              "macOS (Darwin, arm64)\n");
}

TEST(Facts, ProbedOnceFromThisHost) {
    const Facts& f = facts();
    EXPECT_EQ(f.SYSTEM, "Linux");
    EXPECT_TRUE(f.IS_LINUX);
    EXPECT_FALSE(f.MACHINE.empty());
    EXPECT_FALSE(f.HOSTNAME.empty());
    // The same address on a second call shows the facts are probed once and kept.
    EXPECT_EQ(&facts(), &f);
}

TEST(Facts, CanBeReplacedForTests) {
    replace_facts_for_testing(facts_of("Darwin", "arm64", std::nullopt));
    EXPECT_FALSE(facts().IS_LINUX);
    EXPECT_EQ(describe(), "macOS (Darwin, arm64)");
}

TEST(RunByItself, PrintsFactsAndSummary) {
    const auto program = sagrin::testing::build_dir() / "bin" / "sagrin-hostfacts";
    sagrin::testing::ProgramOptions options;
    // With SUDO_USER set, the USER line carries the sudo suffix whatever account runs the test.
    options.env["SUDO_USER"] = "someone-else";
    auto run = sagrin::testing::run_program({program.string()}, options);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_THAT(run.out, ::testing::MatchesRegex(
                             "SYSTEM=Linux MACHINE=[^ ]+ IS_LINUX=True DISTRO=[^\n]*\n"
                             "USER=[^\n]+ \\(sudo, originally someone-else\\) HOSTNAME=[^ ]+\n"
                             "[^\n]+ \\(Linux, [^ ]+\\)\n"));
}

// Output to a file past the file-size limit fails the write; the program is not killed.
TEST(RunByItself, AFileSizeLimitIsAFailedWrite) {
    sagrin::testing::TempDir dir;
    const auto program = sagrin::testing::build_dir() / "bin" / "sagrin-hostfacts";
    sagrin::testing::ProgramOptions options;
    options.max_file_bytes = 8;
    // The shell execs the program with standard output sent to the file, $0 and $1 being the two
    // arguments after the script. The 8-byte limit is shorter than the first output line, so the
    // write fails with File too large, which the program reports and ends with status 1 instead of
    // dying by signal.
    auto run = sagrin::testing::run_program(
        {"/bin/sh", "-c", "exec \"$0\" >\"$1\"", program.string(), (dir.path() / "facts.txt").string()}, options);
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "sagrin-hostfacts: cannot write to standard output: File too large\n");
}

// Linux allows host names of 64 characters; such a name is read whole. The name is set in a
// UTS namespace of a forked child, so the host keeps its own.
TEST(HostName, SixtyFourCharactersAreReadWhole) {
    const std::string longest(64, 'h');
    std::string seen = unprivileged::in_child([&longest]() -> std::string {
        // Unsharing the UTS namespace alone needs privilege; adding a new user namespace lets an
        // unprivileged process do it, and either failure skips rather than fails.
        if (::unshare(CLONE_NEWUTS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWUTS) != 0) return "skip";
        if (::sethostname(longest.data(), longest.size()) != 0) return "skip";
        return detail::host_name();
    });
    if (seen == "skip") GTEST_SKIP() << "no UTS namespace here";
    EXPECT_EQ(seen, longest);
}
