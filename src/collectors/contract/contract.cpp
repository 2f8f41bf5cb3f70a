/*
 * Builds the collector envelope and the helpers that fill it. ok_envelope and failed_envelope wrap
 * make_envelope, while linux_gate and guarded_block return a failed envelope instead of throwing.
 * Sections gathers per-section data and errors, and finish decides between ok and failed.
 * run_standalone prints a single collector's envelope as a process and maps failures and signals
 * to exit status.
 */
#include "collectors/contract/contract.hpp"
#include "common/interrupt.hpp"
#include "common/standard_descriptors.hpp"
#include "common/unicode.hpp"
#include "hostfacts/hostfacts.hpp"

#include <cerrno>
#include <csignal>
#include <exception>
#include <unistd.h>

namespace sagrin::collectors {

json make_envelope(std::string_view name, bool ok, json data, json error) {
    json envelope = json::object();
    envelope["collector"] = std::string(name);
    envelope["ok"] = ok;
    envelope["data"] = std::move(data);
    envelope["error"] = std::move(error);
    return envelope;
}

json ok_envelope(std::string_view name, json data) {
    return make_envelope(name, true, std::move(data), nullptr);
}

json failed_envelope(std::string_view name, std::string_view error) {
    return make_envelope(name, false, nullptr, std::string(error));
}

std::string linux_gate_message(std::string_view reason) {
    return linux_only_message("requires Linux (" + std::string(reason) + ")");
}

std::string linux_only_message(std::string_view requirement) {
    return std::string(requirement) + " - not available on " + hostfacts::facts().SYSTEM +
           ". Support planned for a future iteration.";
}

std::optional<json> linux_gate(std::string_view name, std::string_view reason) {
    if (hostfacts::facts().IS_LINUX) return std::nullopt;
    return failed_envelope(name, linux_gate_message(reason));
}

// Any std::exception thrown by the block becomes a failed envelope carrying its what() text.
json guarded_block(std::string_view name, const std::function<json()>& block) {
    try {
        return ok_envelope(name, block());
    } catch (const std::exception& failure) {
        return failed_envelope(name, failure.what());
    }
}

std::string command_failure_text(const CommandResult& result, std::string_view fallback) {
    // Example: err "  \n" and out "boom" pick err, which trims to nothing, so the fallback is
    // returned rather than "boom".
    std::string text = strip_white_space(result.err.empty() ? result.out : result.err);
    return text.empty() ? std::string(fallback) : text;
}

Sections::Sections(std::string name) : name_(std::move(name)) {}

// The value is stored only after the reader returns, so a throwing reader leaves no key in data; a
// repeated key overwrites the earlier value.
void Sections::run(const std::string& key, const std::function<json()>& reader) {
    try {
        json value = reader();
        data_[key] = std::move(value);
        ++successes_;
    } catch (const std::exception& failure) {
        failed(key, failure.what());
    }
}

// A second failure under the same key replaces the first message.
void Sections::failed(const std::string& key, const std::string& message) {
    errors_[key] = message;
}

json Sections::finish() {
    if (!errors_.empty()) data_["partial_errors"] = errors_;
    // One success is enough for an ok envelope; when none succeeded, data, with its
    // partial_errors, is dropped.
    if (successes_ > 0) return ok_envelope(name_, std::move(data_));
    // Example: errors {a: "x", b: "y"} give the error text "x; y".
    std::string joined;
    bool first = true;
    for (const auto& [key, message] : errors_.items()) {
        if (!first) joined += "; ";
        joined += message.get<std::string>();
        first = false;
    }
    return failed_envelope(name_, joined);
}

// Descriptors are opened before anything writes. SIGXFSZ is survived so that a write past the
// file-size limit becomes a failed write with status 1.
int run_standalone(json (*collect)()) {
    open_standard_descriptors();
    survive_signal(SIGXFSZ);
    // Ctrl-C and the termination signals must stop the running command too, so they are
    // turned into Interrupted (which kills the command's process group) rather than left
    // to end this process alone.
    install_interrupt_handler();
    try {
        // The envelope and its line break go out in one write.
        write_standard(STDOUT_FILENO, to_json_text(collect()) + "\n");
        return 0;
    } catch (const Interrupted& interrupted) {
        return end_by_signal(interrupted);
    } catch (const std::exception& failure) {
        // What escapes collect() (the host facts, say) is reported, never an abort.
        std::string message = failure.what();
        // Example: "bad\nline" becomes "bad line".
        for (char& c : message)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = ' ';  // one line, whatever it holds
        write_diagnostic(std::string(program_invocation_short_name) + ": error: " + message + "\n");
        // An interrupt that was requested while the failure happened still ends the process by the
        // signal, not with status 1.
        if (interrupt_requested()) return end_by_signal(Interrupted());
        return 1;
    }
}

}  // namespace sagrin::collectors
