// A kernel without getrandom (too old, or a filter that refuses it): the program draws its
// random keys from elsewhere and still does its work.

#include "e2e/sandbox.hpp"
#include "support/fake_responses_server.hpp"
#include "support/seccomp_filter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <sys/syscall.h>

namespace sagrin::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The program as `box` runs it, with getrandom failing as on a kernel that predates it.
ProgramRun run_without_getrandom(const Sandbox& box, const std::vector<std::string>& args) {
    ProgramOptions options = box.options();
    options.before_exec = [] { return seccomp_filter::deny(SYS_getrandom, ENOSYS); };
    return run_program(box.argv(args), options);
}

class WithoutGetrandom : public ::testing::Test {
protected:
    void SetUp() override {
        if (const std::string reason = seccomp_filter::getrandom_unavailable_reason(ENOSYS); !reason.empty())
            GTEST_SKIP() << reason;
    }
};

TEST_F(WithoutGetrandom, CollectorsThatIndexByKeyStillAnswer) {
    for (const std::string name : {"services", "disk"}) {
        Sandbox box;
        ProgramRun run = run_without_getrandom(box, {"--collect", name});
        EXPECT_EQ(run.status, 0) << name << ": " << run.err;
        EXPECT_EQ(run.err, banner_line() + "\n") << name;
        ASSERT_FALSE(run.out.empty()) << name << ": " << run.err;
        const json envelope = json::parse(run.out);
        EXPECT_EQ(envelope["collector"], name);
        EXPECT_EQ(envelope["ok"], true) << name << ": " << envelope["error"];
    }
}

// A reply with every member the real service sends (past the size where objects are read through
// the key index), and a .env file beside the program, also read into an index.
TEST_F(WithoutGetrandom, ModelCallsStillAnswer) {
    FakeReply reply = FakeReply::text("The root filesystem is 17% used.");
    json body = json::parse(reply.body);
    for (const char* name : {"created_at", "background", "error", "incomplete_details", "instructions",
                             "max_output_tokens", "max_tool_calls", "parallel_tool_calls", "previous_response_id",
                             "reasoning", "service_tier", "store", "temperature", "text", "tool_choice", "tools",
                             "top_logprobs", "top_p", "truncation", "user", "metadata"})
        body[name] = nullptr;
    reply.body = body.dump();
    FakeResponsesServer model({reply});
    Sandbox box;
    box.use_model(model.base_url());
    std::ofstream(box / ".env") << "SAGRIN_E2E_UNUSED=1\n";
    ProgramRun run = run_without_getrandom(box, {"--ask", "how much disk space is free?"});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "The root filesystem is 17% used.\n");
    EXPECT_EQ(model.request_count(), 1u);
    EXPECT_THAT(box.log(), Not(Contains(HasSubstr(".env not loaded"))));
}

}  // namespace
}  // namespace sagrin::testing
