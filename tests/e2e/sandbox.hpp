#pragma once
// The built program run the way an operator runs it, but on a machine the test controls:
// a fresh working folder (logs/ and reports/ land there), a fresh home, the fake system
// commands as the only ones on PATH, and the model service pointed at 127.0.0.1.

#include "common/json_text.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace sagrin::testing {

// The folder of fake ps, df, systemctl, ... scripts.
std::filesystem::path fake_bin();

// bin/sagrin and lib/*.so of the build copied into `folder`, an install of its own; returns its program.
std::filesystem::path copy_install(const std::filesystem::path& folder);
// A copy of the install that every account may enter and run, made once per test process: the
// build tree may lie under a folder only root can enter.
const std::filesystem::path& program_for_every_account();

// An account other than root that a test plays, with the group its own runs have.
struct Account {
    uid_t uid;
    gid_t gid;
};

// Owner, group and permission bits of a file or folder.
struct Owned {
    uid_t uid;
    gid_t gid;
    mode_t mode;
    bool operator==(const Owned&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Owned& found);
// Those of `path`, a link followed; all zero when nothing is there.
Owned owned(const std::filesystem::path& path);

class Sandbox {
public:
    Sandbox();

    // Changes the program's environment for every later run (nullopt unsets).
    void set(const std::string& name, std::optional<std::string> value);
    // Points the model client at a fake server.
    void use_model(const std::string& base_url) { set("OPENAI_BASE_URL", base_url); }
    // No command at all on PATH: every collector that needs one fails at once, which makes
    // a full sweep quick where its content does not matter.
    void without_commands() { set("PATH", empty_bin_.path().string()); }

    // Gives the working folder and the home to `account`, and lets it search the empty command
    // folder, so that it can run the program here as the folders' owner.
    void hand_to(Account account) const;

    ProgramRun run(const std::vector<std::string>& args, const std::string& input = "") const;
    // A run as `account` (its own, not through sudo) from program_for_every_account().
    ProgramRun run_as(Account account, const std::vector<std::string>& args, const std::string& input = "") const;
    // The same run as sudo starts it when `caller` runs it as `account`: SUDO_UID names the caller.
    ProgramRun sudo_run_as(Account account, uid_t caller, const std::vector<std::string>& args) const;
    // The working folder and environment, for PtyProgram.
    ProgramOptions options() const;
    std::vector<std::string> argv(const std::vector<std::string>& args) const;

    const std::filesystem::path& work() const { return work_.path(); }
    const std::filesystem::path& home() const { return home_.path(); }
    std::filesystem::path operator/(const std::string& relative) const { return work_.path() / relative; }
    std::string read(const std::string& relative) const;

    // The lines of logs/sagrin.log as "LEVEL message", the time stamp and logger name left out.
    std::vector<std::string> log() const;

    // Runs another copy of the program (an install folder of its own) from now on.
    void use_program(std::filesystem::path program) { program_ = std::move(program); }

private:
    ProgramRun run_as_with_caller(Account account, std::optional<uid_t> caller, const std::vector<std::string>& args,
                                  const std::string& input) const;

    TempDir work_;
    TempDir home_;
    TempDir empty_bin_;
    std::filesystem::path program_;
    std::map<std::string, std::optional<std::string>> env_;
};

// "detected: <host facts> — <user>@<host>": the session banner as this host shows it.
std::string banner_line();
// Its log line, as Sandbox::log() shows it.
std::string banner_log_line();

// The lines holding `needle`, such as a mode's log tag "[ask]".
std::vector<std::string> lines_with(const std::vector<std::string>& lines, const std::string& needle);

// Whether the file exists and holds something, waiting up to ten seconds for it.
bool wait_for_file(const std::filesystem::path& path);

// Whether process `pid` has ended (gone, or a zombie nobody reaped yet), waiting up to two
// seconds for it.
bool process_ended(int pid);

// The usage line that opens the help and every usage error.
inline const std::string USAGE =
    "usage: sagrin [-h] [--ask QUESTION] [--collect NAME] [--list] [--chat] [--check] [--diff] [--report [PATH]]\n";

inline const std::string OUT_OF_SCOPE_REFUSAL =
    "That's outside what sagrin can check. This tool only answers questions about this server's own processes, "
    "disk, services, logs, network, cron jobs, file permissions, login/auth activity, and Docker containers.";

// The status lines of standard error that follow the banner.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace sagrin::testing
