#pragma once
// The built program run the way an operator runs it, but on a machine the test controls:
// a fresh working folder (logs/ and reports/ land there), a fresh home, the fake system
// commands as the only ones on PATH, and the model service pointed at 127.0.0.1.

#include "common/json_text.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sagrin::testing {

// The folder of fake ps, df, systemctl, ... scripts.
std::filesystem::path fake_bin();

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

    ProgramRun run(const std::vector<std::string>& args, const std::string& input = "") const;
    // The working folder and environment, for PtyProgram.
    ProgramOptions options() const;
    std::vector<std::string> argv(const std::vector<std::string>& args) const;

    const std::filesystem::path& work() const { return work_.path(); }
    std::filesystem::path operator/(const std::string& relative) const { return work_.path() / relative; }
    std::string read(const std::string& relative) const;

    // The lines of logs/sagrin.log as "LEVEL message", the time stamp and logger name left out.
    std::vector<std::string> log() const;

    // Runs another copy of the program (an install folder of its own) from now on.
    void use_program(std::filesystem::path program) { program_ = std::move(program); }

private:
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

inline const std::string OUT_OF_SCOPE_REFUSAL =
    "That's outside what sagrin can check. This tool only answers questions about this server's own processes, "
    "disk, services, logs, network, cron jobs, file permissions, login/auth activity, and Docker containers.";

// The status lines of standard error that follow the banner.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace sagrin::testing
