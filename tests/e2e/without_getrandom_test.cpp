// A kernel without getrandom (too old, or a filter that refuses it): the program draws its
// random keys from elsewhere and still does its work.

#include "e2e/sandbox.hpp"
#include "support/fake_responses_server.hpp"
#include "support/seccomp_filter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace sagrin::testing {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// The program as `box` runs it, with getrandom failing as on a kernel that predates it, after
// `first` (system calls only) when given.
ProgramRun run_without_getrandom(const Sandbox& box, const std::vector<std::string>& args,
                                 const std::function<bool()>& first = {}) {
    ProgramOptions options = box.options();
    options.before_exec = [first] { return (!first || first()) && seccomp_filter::deny(SYS_getrandom, ENOSYS); };
    return run_program(box.argv(args), options);
}

// A view of the mounts of its own for the calling process, in which `replacement` stands at
// /dev/urandom: a mount namespace where the process may make one (root), else one inside a user
// namespace that maps the caller's own ids to themselves. System calls only, so it can run
// between fork and exec; the texts of the maps are made before the fork.
class UrandomReplaced {
public:
    explicit UrandomReplaced(std::string replacement)
        : replacement_(std::move(replacement)),
          uid_map_(std::to_string(::geteuid()) + " " + std::to_string(::geteuid()) + " 1"),
          gid_map_(std::to_string(::getegid()) + " " + std::to_string(::getegid()) + " 1") {}

    bool enter() const {
        if (::unshare(CLONE_NEWNS) != 0 &&
            (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0 || !write_to("/proc/self/setgroups", "deny") ||
             !write_to("/proc/self/uid_map", uid_map_) || !write_to("/proc/self/gid_map", gid_map_)))
            return false;
        // Private, so the bind stays in this view and never reaches the machine's.
        return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
               ::mount(replacement_.c_str(), "/dev/urandom", nullptr, MS_BIND, nullptr) == 0;
    }

    // Empty when enter() puts the replacement in place here, else why not.
    std::string unavailable_reason() const {
        struct stat wanted {};
        if (::stat(replacement_.c_str(), &wanted) != 0) return replacement_ + ": " + std::strerror(errno);
        const std::string seen = child_check::run(
            [this] { return std::string(enter() ? "" : std::strerror(errno)); },
            [&] {
                struct stat info {};
                if (::stat("/dev/urandom", &info) != 0) return std::string(std::strerror(errno));
                return std::string(info.st_ino == wanted.st_ino && info.st_dev == wanted.st_dev ? "" : "not replaced");
            });
        return seen.empty() ? "" : "cannot put " + replacement_ + " at /dev/urandom for a child (" + seen + ")";
    }

private:
    static bool write_to(const char* path, const std::string& text) {
        const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
        ::close(fd);
        return written;
    }

    std::string replacement_;
    std::string uid_map_;
    std::string gid_map_;
};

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

// Without getrandom, what stands at /dev/urandom is used only when it is the kernel's device:
// /dev/zero there gave every draw the same bytes (one stale temporary file then failed every
// save), and a FIFO blocked every run.
TEST_F(WithoutGetrandom, ZerosOrAFifoAtTheDeviceNameStillLetRunsSucceed) {
    TempDir dir;
    const std::string fifo = (dir / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        const char* name;
        std::string replacement;
    };
    for (const Case& c : {Case{"zero", "/dev/zero"}, Case{"fifo", fifo}}) {
        const UrandomReplaced view(c.replacement);
        if (const std::string reason = view.unavailable_reason(); !reason.empty()) GTEST_SKIP() << reason;
        const auto enter = [&view] { return view.enter(); };

        Sandbox box;
        ProgramRun run = run_without_getrandom(box, {"--collect", "services"}, enter);
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        ASSERT_FALSE(run.out.empty()) << c.name << ": " << run.err;
        EXPECT_EQ(json::parse(run.out)["ok"], true) << c.name;

        FakeResponsesServer model({FakeReply::text("# Health\n\nAll good.\n")});
        Sandbox reporting;
        reporting.use_model(model.base_url());
        reporting.without_commands();
        std::filesystem::create_directories(reporting / "reports");
        std::ofstream(reporting / "reports/.sagrin_report.md.0.tmp") << "left by a run that was killed";
        run = run_without_getrandom(reporting, {"--report"}, enter);
        EXPECT_EQ(run.status, 0) << c.name << ": " << run.err;
        EXPECT_EQ(run.out, "Report saved to reports/sagrin_report.md\n") << c.name;
        EXPECT_EQ(model.request_count(), 1u) << c.name;
        EXPECT_THAT(reporting.read("reports/sagrin_report.md"), HasSubstr("\n\n# Health\n\nAll good.\n")) << c.name;
    }
}

}  // namespace
}  // namespace sagrin::testing
