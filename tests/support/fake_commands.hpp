#pragma once
// Collector tests: fake system commands that are the only ones on PATH, and a host that
// claims to run another system.

#include "hostfacts/hostfacts.hpp"
#include "support/temp_dir.hpp"

#include <filesystem>
#include <string>

namespace sagrin::testing {

// PATH holds nothing but the fake commands, so the host's own tools stay out of reach; the
// scripts may use sh builtins and absolute paths only (/bin/sleep, /bin/rm).
class FakeCommands {
public:
    // A command `name` that notes its call ("name arg1 arg2" on a line), then runs `body`.
    void add(const std::string& name, const std::string& body) const {
        dir_.write_script(name, "#!/bin/sh\necho " + name + " \"$@\" >> '" + log().string() + "'\n" + body + "\n");
    }
    // Every call noted so far, one line each, oldest first.
    std::string calls() const { return std::filesystem::exists(log()) ? read_file(log()) : ""; }
    // Removes every fake command and the noted calls.
    void clear() const {
        std::filesystem::remove_all(dir_.path());
        std::filesystem::create_directories(dir_.path());
    }

private:
    std::filesystem::path log() const { return dir_ / "calls.log"; }

    TempDir dir_;
    ScopedEnv path_{"PATH", dir_.path().string()};
};

// sh code that prints `text` exactly (it must hold no single quote).
inline std::string sh_print(const std::string& text) { return "printf '%s' '" + text + "'"; }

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

}  // namespace sagrin::testing
