/*
 * Tests the collector envelope. Sections runs each named section and keeps either its result or
 * its exception message. finish() then builds an object with collector, ok, data and error, and
 * guarded_block does the same for a single callable. run_standalone runs a collect function as a
 * program's body would: an escaping exception becomes one line on standard error and status 1. An
 * Interrupted becomes the ending its signal asks for, and neither wrapper ever catches it.
 */
#include "collectors/contract/contract.hpp"
#include "common/interrupt.hpp"
#include "support/json_keys.hpp"
#include "support/child_check.hpp"
#include "support/run_program.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <iterator>
#include <sys/resource.h>
#include <string>
#include <vector>

namespace sagrin::collectors {
namespace {

using testing::keys_of;

std::function<json()> failing(const std::string& message) {
    return [message]() -> json { throw std::runtime_error(message); };
}

// A null result counts as a success and keeps its key. A failed section gets no key, and its
// message goes under partial_errors after the successful keys, while ok stays true.
TEST(Sections, FailedSectionLeavesNoKeyAndItsMessageGoesLast) {
    Sections sections("demo");
    sections.run("first", [] { return json(1); });
    sections.run("broken", failing("no such file"));
    sections.run("empty", [] { return json(); });
    json envelope = sections.finish();
    EXPECT_EQ(to_json_text(envelope),
              "{\n  \"collector\": \"demo\",\n  \"ok\": true,\n  \"data\": {\n    \"first\": 1,\n    \"empty\": null,\n"
              "    \"partial_errors\": {\n      \"broken\": \"no such file\"\n    }\n  },\n  \"error\": null\n}");
}

// With no section succeeding, data is null and the messages join with "; " in run order. Empty
// messages still add the separator, so "" and "B" give "; B".
TEST(Sections, WhenEverySectionFailsTheMessagesAreJoinedInOrder) {
    struct Case {
        std::vector<std::string> messages;
        std::string error;
    };
    const Case cases[] = {
        {{"A", "B"}, "A; B"},
        {{"x; y", "z"}, "x; y; z"},  // nothing marks the boundary
        {{"", "B"}, "; B"},
        {{"A", ""}, "A; "},
        {{"", ""}, "; "},
    };
    for (const auto& c : cases) {
        Sections sections("demo");
        for (std::size_t i = 0; i < c.messages.size(); ++i) {
            std::string section = "s";
            section += std::to_string(i);
            sections.run(section, failing(c.messages[i]));
        }
        json envelope = sections.finish();
        EXPECT_EQ(envelope, (json{{"collector", "demo"}, {"ok", false}, {"data", nullptr}, {"error", c.error}}))
            << c.error;
    }
}

TEST(Sections, AnInterruptIsNeverCaught) {
    Sections sections("demo");
    EXPECT_THROW(sections.run("s", []() -> json { throw Interrupted(); }), Interrupted);
    EXPECT_THROW(guarded_block("demo", []() -> json { throw Interrupted(); }), Interrupted);
}

// One guarded failure gives its message alone as the error. On success the keys come in the order
// collector, ok, data, error.
TEST(GuardedBlock, AFailureGivesTheFailedEnvelopeWithItsMessageAlone) {
    EXPECT_EQ(guarded_block("demo", failing("df: command not found")),
              (json{{"collector", "demo"}, {"ok", false}, {"data", nullptr}, {"error", "df: command not found"}}));
    json envelope = guarded_block("demo", [] { return json{{"k", 1}}; });
    EXPECT_EQ(keys_of(envelope), (std::vector<std::string>{"collector", "ok", "data", "error"}));
    EXPECT_EQ(envelope["data"], (json{{"k", 1}}));
    EXPECT_TRUE(envelope["error"].is_null());
}

}  // namespace
}  // namespace sagrin::collectors

namespace sagrin::collectors {
namespace {

// The message holds a newline, which the report must turn into a space to stay on one line.
json escaping_failure() { throw std::runtime_error("cannot read the host name:\nFile name too long"); }

// A collector run by itself never aborts: what escapes collect() is one line on standard
// error and status 1.
TEST(RunStandalone, AnEscapingFailureIsOneLineAndStatus1) {
    ::testing::internal::CaptureStderr();
    int status = run_standalone(&escaping_failure);
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 1);
    // The line starts with glibc's program_invocation_short_name and "error:".
    EXPECT_EQ(err, std::string(program_invocation_short_name) +
                       ": error: cannot read the host name: File name too long\n");
}

// Ctrl-C ends it with 130; every termination signal ends it by the signal itself, so its
// parent sees how it ended. Run in a child, which the signal ends.
int signal_thrown = 0;
// run_standalone takes a plain function pointer, so the signal to throw comes through the global
// signal_thrown.
json interrupted_collect() { throw Interrupted(signal_thrown); }

TEST(RunStandalone, ASignalEndsItAsTheSignalAsks) {
    std::vector<int> signals(std::begin(TERMINATION_SIGNALS), std::end(TERMINATION_SIGNALS));
    signals.push_back(SIGINT);
    for (int signal_number : signals) {
        signal_thrown = signal_number;
        sagrin::testing::Ending ending = sagrin::testing::ending_of(child_check::wait_status_of([] {
            // Core dumps are turned off, so a signal whose default action dumps core leaves no
            // core file behind.
            const rlimit no_core{0, 0};
            ::setrlimit(RLIMIT_CORE, &no_core);
            return run_standalone(&interrupted_collect);
        }));
        // Every case gives 128 plus the signal number: SIGINT as a normal exit with 130, and each
        // other signal as a death by that signal.
        EXPECT_EQ(ending.status, 128 + signal_number) << signal_number;
        EXPECT_EQ(ending.signal, signal_number == SIGINT ? 0 : signal_number) << signal_number;
    }
}

}  // namespace
}  // namespace sagrin::collectors
