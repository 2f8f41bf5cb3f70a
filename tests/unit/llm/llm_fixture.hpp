#pragma once
// One working folder for the whole test program (the operational log lives in it), and a
// fixture with a fresh fake Responses API server, a key, zeroed counters and a way to read
// the log lines written during the test.

#include "llm/internal.hpp"
#include "support/fake_responses_server.hpp"
#include "support/temp_dir.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sagrin::llm::testing {

inline constexpr const char* TEST_KEY = "sk-test-0123456789abcdef";

// The log file every test of this program writes to.
std::filesystem::path log_path();

class LlmTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Lines written to the log since SetUp, without the time stamp ("WARNING sagrin: ...").
    std::vector<std::string> log_lines() const;

    double seconds_between_requests(std::size_t first, std::size_t second) const;

    sagrin::testing::FakeResponsesServer server;
    sagrin::testing::ScopedEnv base_url_env{"OPENAI_BASE_URL", server.base_url()};
    sagrin::testing::ScopedEnv key_env{"OPENAI_API_KEY", std::string(TEST_KEY)};

private:
    std::uintmax_t log_offset_ = 0;
    ClientLimits saved_limits_;
};

// Sends SIGINT, with the program's handler installed, to the constructing thread as soon as
// `ready()` holds: at an event, never after a fixed time that a busy machine can outlast.
class InterruptLater {
public:
    explicit InterruptLater(std::function<bool()> ready);
    ~InterruptLater();
    InterruptLater(const InterruptLater&) = delete;
    InterruptLater& operator=(const InterruptLater&) = delete;

    // When the signal went out; nullopt before it has.
    std::optional<std::chrono::steady_clock::time_point> sent_at() const;

private:
    mutable std::mutex mutex_;
    bool ending_ = false;
    std::optional<std::chrono::steady_clock::time_point> sent_at_;
    std::thread thread_;
};

}  // namespace sagrin::llm::testing
