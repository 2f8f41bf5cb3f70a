#include "llm_fixture.hpp"

#include "common/interrupt.hpp"
#include "llm/api.hpp"

#include <csignal>
#include <pthread.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace fs = std::filesystem;

namespace sagrin::llm::testing {

namespace {

// Set up before any test: the working folder with a .env, then the library's own start.
class LlmEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        folder_ = std::make_unique<sagrin::testing::TempDir>();
        fs::current_path(folder_->path());
        // A setting given only in .env comes too late: the settings were read before it.
        folder_->write(".env", "SAGRIN_LLM_TEST_MARKER=from-dotenv\nSAGRIN_MODEL=model-from-dotenv\n");
        unsetenv("SAGRIN_MODEL");
        // Nothing here may reach the real service, whatever the developer's shell holds.
        setenv("OPENAI_BASE_URL", "http://127.0.0.1:9/v1", 1);
        // The fake server is local; a proxy from the developer's shell must not be asked.
        setenv("no_proxy", "127.0.0.1,localhost", 1);
        unsetenv("OPENAI_API_KEY");
        unsetenv("SAGRIN_LLM_TEST_MARKER");
        ASSERT_NE(sagrin_llm_api(), nullptr);
    }

private:
    std::unique_ptr<sagrin::testing::TempDir> folder_;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new LlmEnvironment);

std::uintmax_t file_size_or_zero(const fs::path& path) {
    std::error_code ec;
    auto size = fs::file_size(path, ec);
    return ec ? 0 : size;
}

}  // namespace

fs::path log_path() { return fs::current_path() / "logs" / "sagrin.log"; }

void LlmTest::SetUp() {
    detail::LlmState& state = detail::state();
    state.calls_made = 0;
    state.session_cost_estimate = 0.0;
    detail::set_max_calls_override(40);
    saved_limits_ = client_limits();
    log_offset_ = file_size_or_zero(log_path());
}

void LlmTest::TearDown() {
    client_limits() = saved_limits_;
    detail::set_max_calls_override(std::nullopt);
    detail::set_retry_pause_override(std::nullopt);
}

std::vector<std::string> LlmTest::log_lines() const {
    std::ifstream in(log_path(), std::ios::binary);
    in.seekg(static_cast<std::streamoff>(log_offset_));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // "YYYY-MM-DD HH:MM:SS,mmm " comes first.
        lines.push_back(line.size() > 24 ? line.substr(24) : line);
    }
    return lines;
}

double LlmTest::seconds_between_requests(std::size_t first, std::size_t second) const {
    auto requests = server.requests();
    return std::chrono::duration<double>(requests.at(second).received_at - requests.at(first).received_at).count();
}

InterruptLater::InterruptLater(std::function<bool()> ready) {
    install_interrupt_handler();
    // Aimed at the waiting thread, as the terminal's signal reaches the one-threaded program.
    pthread_t waiting = pthread_self();
    thread_ = std::thread([this, ready = std::move(ready), waiting] {
        while (!ready()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            std::lock_guard lock(mutex_);
            if (ending_) return;
        }
        std::lock_guard lock(mutex_);
        sent_at_ = std::chrono::steady_clock::now();
        pthread_kill(waiting, SIGINT);
    });
}

std::optional<std::chrono::steady_clock::time_point> InterruptLater::sent_at() const {
    std::lock_guard lock(mutex_);
    return sent_at_;
}

InterruptLater::~InterruptLater() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    thread_.join();
    clear_interrupt();
    std::signal(SIGINT, SIG_DFL);
}

}  // namespace sagrin::llm::testing
