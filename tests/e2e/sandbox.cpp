/*
 * Sets up the sandbox in which the built program runs: copies of the install, a fixed environment,
 * runs in a private working folder, optionally as another account, and reading of the program's
 * log. The constructor fills env_; set() changes it, and options() bundles it with the working
 * folder for each run. run() uses the build's program or the one given to use_program(). run_as()
 * and sudo_run_as() always use the install shared by every account and drop to the account's ids
 * just before exec. The free helpers poll files and /proc and split text into lines.
 */
#include "e2e/sandbox.hpp"

#include "hostfacts/hostfacts.hpp"

#include <chrono>
#include <fstream>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace sagrin::testing {

// Resolved against the source tree, not the build tree.
std::filesystem::path fake_bin() { return source_dir() / "tests" / "e2e" / "fakes" / "bin"; }

// Copies only the .so files directly under the build's lib folder, not those in subfolders.
// copy_file throws when a destination already exists, so `folder` must not already hold an
// install.
fs::path copy_install(const fs::path& folder) {
    fs::create_directories(folder / "bin");
    fs::create_directories(folder / "lib");
    fs::copy_file(sagrin_program(), folder / "bin" / "sagrin");
    for (const auto& entry : fs::directory_iterator(build_dir() / "lib"))
        if (entry.path().extension() == ".so") fs::copy_file(entry.path(), folder / "lib" / entry.path().filename());
    return folder / "bin" / "sagrin";
}

// Both statics are initialised once per process; the folder lives until the process exits, and
// every run_as shares it.
const fs::path& program_for_every_account() {
    static const TempDir install;
    static const fs::path program = [] {
        // Amounts to 0755: owner rwx, group and others r-x.
        constexpr fs::perms open_to_all = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                          fs::perms::others_read | fs::perms::others_exec;
        fs::path copied = copy_install(install.path());
        fs::permissions(install.path(), open_to_all);
        for (const auto& entry : fs::recursive_directory_iterator(install.path())) fs::permissions(entry.path(), open_to_all);
        // Walks from the install's parent up to, but not including, the root, and throws as soon
        // as a folder lacks the others-search bit, since no other account could then reach the
        // program.
        for (fs::path folder = install.path().parent_path(); folder != folder.root_path(); folder = folder.parent_path())
            if ((fs::status(folder).permissions() & fs::perms::others_exec) == fs::perms::none)
                throw std::runtime_error("other accounts cannot enter " + folder.string() + ", which holds " +
                                         install.path().string());
        return copied;
    }();
    return program;
}

std::ostream& operator<<(std::ostream& out, const Owned& found) {
    // Switches back to decimal so that later numbers on the same stream are not printed in octal.
    return out << "uid " << found.uid << " gid " << found.gid << " mode " << std::oct << found.mode << std::dec;
}

Owned owned(const fs::path& path) {
    struct stat info {};
    // A failed stat gives a value-initialised Owned: uid, gid and mode all 0.
    if (::stat(path.c_str(), &info) != 0) return {};
    // The 07777 mask keeps the permission, setuid, setgid and sticky bits and drops the file type
    // bits, so a regular file with st_mode 0100644 gives 0644.
    return {info.st_uid, info.st_gid, info.st_mode & 07777};
}

// program_ starts as the build's program until use_program replaces it.
Sandbox::Sandbox() : program_(sagrin_program()) {
    env_ = {
        {"PATH", fake_bin().string()},
        {"HOME", home_.path().string()},
        {"OPENAI_API_KEY", "sk-e2e-test-key"},
        // Nothing listens on the discard port: a model request that a test did not plan for
        // fails rather than reaching anywhere.
        {"OPENAI_BASE_URL", "http://127.0.0.1:9/v1"},
        // The processes collector reads the real /proc; the host's own load must not decide
        // a health check.
        {"SAGRIN_CHECK_LOAD_MULTIPLIER", "1000000"},
        {"COLUMNS", "80"},
        {"NO_COLOR", std::nullopt},
        {"TERM", "xterm"},
    };
    // Each of these names is unset for every run unless a test later calls set() for it, which
    // overwrites the entry.
    for (const char* name : {"SAGRIN_MODEL", "SAGRIN_LOG_LEVEL", "SAGRIN_MAX_QUESTION_LENGTH", "SAGRIN_MAX_HISTORY",
                             "SAGRIN_MAX_LLM_CALLS", "SAGRIN_CHECK_DISK_PERCENT", "SAGRIN_CHECK_ERROR_THRESHOLD",
                             "FAKE_SCENARIO", "FAKE_SLOW_SECONDS", "FAKE_PIDFILE", "LD_DEBUG", "SUDO_UID",
                             "SUDO_GID"})
        env_[name] = std::nullopt;
}

// A nullopt value stays in the map as an explicit unset rather than removing the name.
void Sandbox::set(const std::string& name, std::optional<std::string> value) { env_[name] = std::move(value); }

ProgramOptions Sandbox::options() const {
    ProgramOptions options;
    // The working folder is the current directory, which is why logs/ and reports/ appear under
    // work_.
    options.cwd = work_.path();
    options.env = env_;
    options.timeout_seconds = 60;
    return options;
}

std::vector<std::string> Sandbox::argv(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{program_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

// chown throws on the first folder it cannot give away. The empty command folder gets the group
// and others search bits added to whatever it already has; without them, PATH set by
// without_commands could not be searched by the account.
void Sandbox::hand_to(Account account) const {
    for (const fs::path& folder : {work_.path(), home_.path()})
        if (::chown(folder.c_str(), account.uid, account.gid) != 0)
            throw std::runtime_error("cannot give " + folder.string() + " away");
    fs::permissions(empty_bin_.path(), fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
}

ProgramRun Sandbox::run(const std::vector<std::string>& args, const std::string& input) const {
    ProgramOptions options = this->options();
    options.input = input;
    return run_program(argv(args), options);
}

ProgramRun Sandbox::run_as(Account account, const std::vector<std::string>& args, const std::string& input) const {
    return run_as_with_caller(account, std::nullopt, args, input);
}

ProgramRun Sandbox::sudo_run_as(Account account, uid_t caller, const std::vector<std::string>& args) const {
    return run_as_with_caller(account, caller, args, "");
}

ProgramRun Sandbox::run_as_with_caller(Account account, std::optional<uid_t> caller, const std::vector<std::string>& args,
                                       const std::string& input) const {
    ProgramOptions options = this->options();
    options.input = input;
    // These two entries replace anything set() put there: SUDO_UID is set only when a caller is
    // given, and SUDO_GID is always unset.
    options.env["SUDO_UID"] = caller ? std::optional<std::string>(std::to_string(*caller)) : std::nullopt;
    options.env["SUDO_GID"] = std::nullopt;
    options.before_exec = [account] {
        // Supplementary groups and the gid must be changed while still root; after setuid to
        // another account, both calls would fail. The && chain stops at the first failed call and
        // returns false.
        return ::setgroups(0, nullptr) == 0 && ::setgid(account.gid) == 0 && ::setuid(account.uid) == 0;
    };
    std::vector<std::string> argv = this->argv(args);
    // The build's program may sit under a folder the account cannot enter, so argv[0] is swapped
    // for the shared install.
    argv.front() = program_for_every_account().string();
    return run_program(argv, options);
}

std::string Sandbox::read(const std::string& relative) const { return read_file(work_.path() / relative); }

std::vector<std::string> Sandbox::log() const {
    std::vector<std::string> lines;
    auto path = work_.path() / "logs" / "sagrin.log";
    // No log file yet gives an empty list rather than an error.
    if (!std::filesystem::exists(path)) return lines;
    std::istringstream in(read_file(path));
    // "YYYY-MM-DD HH:MM:SS,mmm LEVEL sagrin: message"
    for (std::string line; std::getline(in, line);) {
        // The stamp "YYYY-MM-DD HH:MM:SS,mmm" is 23 characters; with the blank after it that makes
        // 24.
        const std::string stamp_and_blank(24, ' ');
        if (line.size() < stamp_and_blank.size()) {
            lines.push_back("?? " + line);
            continue;
        }
        std::string rest = line.substr(stamp_and_blank.size());
        auto logger = rest.find(" sagrin: ");
        if (logger == std::string::npos) {
            lines.push_back("?? " + line);
            continue;
        }
        // The 9 skips " sagrin: ", so a rest of "INFO sagrin: hello" becomes "INFO hello".
        lines.push_back(rest.substr(0, logger) + " " + rest.substr(logger + 9));
    }
    return lines;
}

std::string banner_line() {
    const auto& facts = hostfacts::facts();
    // The separator is an em dash (U+2014) with a blank on each side.
    return "detected: " + hostfacts::describe() + " \u2014 " + facts.USER + "@" + facts.HOSTNAME;
}

// Drops the "detected: " prefix and puts "INFO environment: " in its place, which matches what
// log() returns for the banner.
std::string banner_log_line() { return "INFO environment: " + banner_line().substr(std::string("detected: ").size()); }

std::vector<std::string> lines_with(const std::vector<std::string>& lines, const std::string& needle) {
    std::vector<std::string> found;
    for (const auto& line : lines)
        if (line.find(needle) != std::string::npos) found.push_back(line);
    return found;
}

bool wait_for_file(const std::filesystem::path& path) {
    // 500 tries, 20 ms apart, give the ten seconds; an existing but empty file keeps the wait
    // going.
    for (int i = 0; i < 500; ++i) {
        if (std::filesystem::exists(path) && std::filesystem::file_size(path) > 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

bool process_ended(int pid) {
    const std::filesystem::path stat = "/proc/" + std::to_string(pid) + "/stat";
    // 100 tries, 20 ms apart, give the two seconds; a stat file that cannot be read counts as the
    // process being gone.
    for (int i = 0; i < 100; ++i) {
        std::ifstream in(stat);
        std::string line;
        if (!std::getline(in, line)) return true;
        // "pid (comm) state ...": the state follows the last parenthesis.
        auto close = line.rfind(')');
        if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z') return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline yields no empty last element after a trailing newline, and empty text gives an empty
    // list.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

}  // namespace sagrin::testing
