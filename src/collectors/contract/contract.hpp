#pragma once
// What every collector shares: the envelope, the Linux gate, the section runner with its
// assembly tail, the guarded block, and the main of a collector run by itself.

#include "common/command.hpp"
#include "common/json_text.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace sagrin::collectors {

// {"collector", "ok", "data", "error"} in that order.
json make_envelope(std::string_view name, bool ok, json data, json error);
json ok_envelope(std::string_view name, json data);
json failed_envelope(std::string_view name, std::string_view error);

// "requires Linux (<reason>) - not available on <SYSTEM>. Support planned for a future iteration."
std::string linux_gate_message(std::string_view reason);

// The same sentence for one Linux-only part of a collector: "<requirement> - not available
// on <SYSTEM>. Support ...", as in linux_only_message("lastb requires Linux").
std::string linux_only_message(std::string_view requirement);

// The failed envelope of the gate when the host is not Linux, nothing otherwise.
std::optional<json> linux_gate(std::string_view name, std::string_view reason);

// Runs `block` under one guard: its data in an ok envelope, or the failed envelope with the
// failure's message. Only Interrupted passes through.
json guarded_block(std::string_view name, const std::function<json()>& block);

// What a failed command said: standard error unless empty, else standard output, trimmed;
// `fallback` when nothing is left. The stream is chosen before trimming.
std::string command_failure_text(const CommandResult& result, std::string_view fallback);

// The sections of one collect() call: their data in run order, the errors of failed
// sections and the count of succeeded ones.
class Sections {
public:
    explicit Sections(std::string name);

    // Runs a section reader; its value goes under `key`, a failure's message into the errors.
    void run(const std::string& key, const std::function<json()>& reader);

    // For sections written out by hand: record an outcome directly.
    void succeeded() { ++successes_; }
    void failed(const std::string& key, const std::string& message);

    json& data() { return data_; }
    const json& errors() const { return errors_; }
    int successes() const { return successes_; }

    // The assembly tail: partial_errors last in data, ok while any section succeeded,
    // otherwise the section messages joined by "; ".
    json finish();

private:
    std::string name_;
    json data_ = json::object();
    json errors_ = json::object();
    int successes_ = 0;
};

// The main of a collector run by itself: prints the envelope in the JSON text form and a
// line break; exit status 0. A failure that escapes collect(), or a failed write, gives a
// one-line diagnostic on standard error and status 1. Ctrl-C gives 130; a termination signal
// (TERMINATION_SIGNALS) ends the process by the signal itself.
int run_standalone(json (*collect)());

}  // namespace sagrin::collectors
