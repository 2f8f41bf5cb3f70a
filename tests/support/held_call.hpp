#pragma once
// The test's side of the held-call library (held_call.cpp): the environment that has a program
// hold one of its file-system calls, and a watcher that changes the file system while the call
// is held and then lets it go on.

#include "support/temp_dir.hpp"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

namespace sagrin::testing {

struct CallToHold {
    std::string names;  // shell patterns for the last name of the call's path, separated by '/'
    std::string call;   // families (mkdir, rename, link, open, chown) or functions, separated by ','; empty: any
    bool after = false; // held after the real call rather than before it
};

// The call that was held: the function and the last name of its path.
struct HeldCall {
    std::string function;
    std::string name;
};

class CallHolder {
public:
    CallHolder(std::filesystem::path library, CallToHold call) : library_(std::move(library)), call_(std::move(call)) {
        // The program may hold the call while it acts as another account, which must still make the mark.
        std::filesystem::permissions(signals_.path(), std::filesystem::perms::all);
    }

    // What the program's environment needs for the call to be held.
    std::map<std::string, std::optional<std::string>> environment() const {
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        return {
            {"LD_PRELOAD", library_.string()},
            // A sanitized program wants its runtime first; the library leaves it alone.
            {"ASAN_OPTIONS", std::string(sanitizer ? sanitizer : "") + ":verify_asan_link_order=0"},
            {"SAGRIN_TEST_PAUSE_NAME", call_.names.empty() ? std::nullopt : std::optional(call_.names)},
            {"SAGRIN_TEST_PAUSE_CALL", call_.call},
            {"SAGRIN_TEST_PAUSE_WHEN", call_.after ? "after" : "before"},
            {"SAGRIN_TEST_PAUSE_MARK", mark().string()},
            {"SAGRIN_TEST_PAUSE_GO", go().string()},
        };
    }

    // Does `run` while another thread waits for the held call, does `meanwhile` with it and lets
    // it go on. What was held, if a call was; what `meanwhile` threw is thrown here.
    std::optional<HeldCall> around(const std::function<void()>& run, const std::function<void(const HeldCall&)>& meanwhile) {
        std::atomic<bool> ran{false};
        std::optional<HeldCall> held;
        std::exception_ptr trouble;
        std::thread watcher([&] {
            while (!ran && !std::filesystem::exists(mark())) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            if (!std::filesystem::exists(mark())) return;
            std::istringstream line(read_file(mark()));
            held.emplace();
            line >> held->function >> held->name;
            try {
                meanwhile(*held);
            } catch (...) {
                trouble = std::current_exception();
            }
            write_go();
        });
        try {
            run();
        } catch (...) {
            ran = true;
            watcher.join();
            throw;
        }
        ran = true;
        watcher.join();
        if (trouble) std::rethrow_exception(trouble);
        return held;
    }

private:
    std::filesystem::path mark() const { return signals_ / "held"; }
    std::filesystem::path go() const { return signals_ / "go"; }
    void write_go() const { signals_.write("go", ""); }

    std::filesystem::path library_;
    CallToHold call_;
    TempDir signals_;
};

}  // namespace sagrin::testing
