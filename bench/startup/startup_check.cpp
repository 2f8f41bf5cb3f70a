// Checks what one `sagrin --list` costs: its median wall time within 3x that of a minimal
// C++ program started the same way (measured by hyperfine), a peak resident set under 8 MiB,
// and no library opened beyond what every run needs. The floor is a C++ program rather than
// /bin/true: loading the C++ runtime alone costs more than /bin/true's whole run, so a ratio
// to /bin/true mostly measured the machine's dynamic loader.
//
// Usage: startup_check <path of sagrin> <path of the floor program>. Exit 0 when every limit
// holds, 1 when one is broken, 77 when hyperfine is not installed.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

constexpr double MAX_TIME_RATIO = 3.0;
constexpr long MAX_PEAK_KIB = 8 * 1024;
constexpr int RUNS = 60;

struct Finished {
    int status = -1;
    long peak_kib = 0;
};

// Runs argv with standard output to /dev/null and standard error to `err_path` (or
// /dev/null); `extra_env` entries are added to the environment.
Finished run(const std::vector<std::string>& argv, const std::string& err_path = "/dev/null",
             const std::vector<std::string>& extra_env = {}) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> env_strings;
    for (char** entry = environ; *entry; ++entry) env_strings.emplace_back(*entry);
    env_strings.insert(env_strings.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> env;
    for (auto& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> arg_ptrs;
    for (auto& a : args) arg_ptrs.push_back(a.data());
    arg_ptrs.push_back(nullptr);

    Finished finished;
    pid_t pid = 0;
    if (posix_spawnp(&pid, arg_ptrs[0], &actions, nullptr, arg_ptrs.data(), env.data()) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return finished;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) == pid) {
        finished.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        finished.peak_kib = usage.ru_maxrss;
    }
    return finished;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && access((std::filesystem::path(dir) / name).c_str(), X_OK) == 0) return true;
    return false;
}

std::string quoted(const std::string& text) { return "'" + text + "'"; }

// Median wall times (seconds) of `sagrin --list` and the floor program, both started without a shell.
bool check_time(const std::string& sagrin, const std::string& floor, const std::filesystem::path& work) {
    auto json_path = work / "hyperfine.json";
    Finished f = run({"hyperfine", "--style", "none", "-N", "--warmup", "10", "--runs", std::to_string(RUNS),
                      "--export-json", json_path.string(), quoted(sagrin) + " --list", quoted(floor)});
    if (f.status != 0) {
        std::cerr << "hyperfine failed with status " << f.status << "\n";
        return false;
    }
    auto results = nlohmann::json::parse(read_file(json_path))["results"];
    double sagrin_median = results[0]["median"].get<double>();
    double floor_median = results[1]["median"].get<double>();
    double ratio = sagrin_median / floor_median;
    std::printf("wall time, median of %d runs: sagrin --list %.2f ms, minimal C++ program %.2f ms, ratio %.2f (limit %.1f)\n",
                RUNS, sagrin_median * 1000, floor_median * 1000, ratio, MAX_TIME_RATIO);
    return ratio <= MAX_TIME_RATIO;
}

bool check_memory(const std::string& sagrin) {
    long peak = 0;
    for (int i = 0; i < 10; ++i) {
        Finished f = run({sagrin, "--list"});
        if (f.status != 0) {
            std::cerr << "sagrin --list ended with status " << f.status << "\n";
            return false;
        }
        peak = std::max(peak, f.peak_kib);
    }
    std::printf("peak resident set: %ld KiB (limit %ld KiB)\n", peak, MAX_PEAK_KIB);
    return peak < MAX_PEAK_KIB;
}

// The dynamic loader names every library it opens, dlopen included.
bool check_libraries(const std::string& sagrin, const std::filesystem::path& work) {
    auto err_path = work / "ld_debug.txt";
    Finished f = run({sagrin, "--list"}, err_path.string(), {"LD_DEBUG=files"});
    if (f.status != 0) return false;
    std::vector<std::string> forbidden = {"libcurl", "libsagrin_llm", "libsagrin_orchestrator", "libsagrin_vitalscan",
                                          "libsagrin_redact"};
    for (const char* collector :
         {"processes", "disk", "services", "logs", "network", "cron", "permissions", "auth", "docker"})
        forbidden.push_back(std::string("libsagrin_") + collector + ".so");
    std::istringstream lines(read_file(err_path));
    bool clean = true;
    int opened = 0;
    for (std::string line; std::getline(lines, line);) {
        auto at = line.find("file=");
        if (at == std::string::npos || line.find("generating link map") == std::string::npos) continue;
        ++opened;
        std::string file = line.substr(at + 5, line.find(' ', at) - at - 5);
        for (const auto& name : forbidden) {
            if (file.find(name) != std::string::npos) {
                std::printf("opened %s\n", file.c_str());
                clean = false;
            }
        }
    }
    std::printf("libraries opened: %d, none of the on-demand parts: %s\n", opened, clean ? "yes" : "no");
    return clean && opened > 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: startup_check <path of sagrin> <path of the floor program>\n";
        return 2;
    }
    if (!on_path("hyperfine")) {
        std::cout << "hyperfine is not installed: skipped\n";
        return 77;
    }
    const std::string sagrin = std::filesystem::absolute(argv[1]).string();
    const std::string floor = std::filesystem::absolute(argv[2]).string();
    // sagrin writes logs/ into its working folder.
    char pattern[] = "/tmp/sagrin-startup-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    const std::filesystem::path work = pattern;
    std::filesystem::current_path(work);

    bool ok = check_libraries(sagrin, work);
    ok = check_memory(sagrin) && ok;
    // A shared machine can stall a whole series of runs; a series is measured again, up to
    // three times, before the time limit counts as broken.
    bool fast = false;
    for (int attempt = 0; attempt < 3 && !fast; ++attempt) fast = check_time(sagrin, floor, work);
    ok = fast && ok;
    std::filesystem::current_path("/");
    std::filesystem::remove_all(work);
    return ok ? 0 : 1;
}
