#pragma once
// Collector tests: fake system commands first on PATH, and a host that claims to run another
// system.

#include "common/json_text.hpp"
#include "hostfacts/hostfacts.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <string>

namespace sagrin::testing {

// Whether the host's own commands stay reachable, after the fakes, for fakes that call them
// by name.
enum class HostCommands { hidden, after_the_fakes };

// Fake commands first on PATH. By default PATH holds nothing but them, so the host's own
// tools stay out of reach; their scripts may then use sh builtins and absolute paths only
// (/bin/sleep, /bin/cat).
class FakeCommands {
public:
    explicit FakeCommands(HostCommands host = HostCommands::hidden)
        : path_("PATH", host == HostCommands::hidden ? dir_.path().string() : path_starting_with(dir_.path())) {}

    // A command `name` that notes its call ("name arg1 arg2" on a line), then runs `body`;
    // `body` decides the output and ends with `exit N` for another status.
    void add(const std::string& name, const std::string& body) const {
        write_script(name, noting_script(name, log(), body));
    }
    // A command `name` that is `script` as written: it notes no call.
    void write_script(const std::string& name, const std::string& script) const { dir_.write_script(name, script); }
    // Every call noted so far, one line each, oldest first.
    std::string calls() const { return std::filesystem::exists(log()) ? read_file(log()) : ""; }
    // Removes every fake command and the noted calls.
    void clear() const {
        std::filesystem::remove_all(dir_.path());
        std::filesystem::create_directories(dir_.path());
    }
    // The folder of the fakes, first on PATH.
    const std::filesystem::path& path() const { return dir_.path(); }
    // Where the calls are noted.
    std::filesystem::path log() const { return dir_ / "calls.log"; }

    // The sh script of a command `name` that notes its call in `log`, then runs `body`.
    static std::string noting_script(const std::string& name, const std::filesystem::path& log,
                                     const std::string& body) {
        return "#!/bin/sh\necho " + name + " \"$@\" >> '" + log.string() + "'\n" + body + "\n";
    }

private:
    TempDir dir_;
    ScopedEnv path_;
};

// sh code that prints `text` exactly (any byte but NUL).
inline std::string sh_print(const std::string& text) {
    std::string quoted;
    for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return "printf '%s' '" + quoted + "'";
}

// sh code that prints the file at `file`, then ends with `status`.
inline std::string sh_print_file(const std::filesystem::path& file, int status = 0) {
    return "/bin/cat '" + file.string() + "'; exit " + std::to_string(status);
}

// The host facts with another SYSTEM (IS_LINUX follows it) until the end of the scope.
class ScopedHostSystem {
public:
    explicit ScopedHostSystem(const std::string& system) {
        hostfacts::Facts changed = saved_;
        changed.SYSTEM = system;
        changed.IS_LINUX = system == "Linux";
        hostfacts::replace_facts_for_testing(changed);
    }
    ~ScopedHostSystem() { hostfacts::replace_facts_for_testing(saved_); }
    ScopedHostSystem(const ScopedHostSystem&) = delete;
    ScopedHostSystem& operator=(const ScopedHostSystem&) = delete;

private:
    hostfacts::Facts saved_ = hostfacts::facts();
};

// The JSON text of the envelope with which `collector`'s Linux gate refuses on Darwin.
inline std::string darwin_refusal(const std::string& collector, const std::string& reason) {
    return to_json_text(json{{"collector", collector},
                             {"ok", false},
                             {"data", nullptr},
                             {"error", "requires Linux (" + reason +
                                           ") - not available on Darwin. Support planned for a future iteration."}});
}

}  // namespace sagrin::testing
