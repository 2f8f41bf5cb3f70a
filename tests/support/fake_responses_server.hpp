#pragma once
// A stand-in for the OpenAI Responses API on 127.0.0.1: answers each request with the next
// reply of a script and records every request it received. It runs on a thread of the test
// process; point OPENAI_BASE_URL at base_url() (also for a program started by the test).

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sagrin::testing {

struct FakeReply {
    int status = 200;
    std::string body;
    double delay_seconds = 0;  // pause before answering

    // 200 with one message item holding `output_text`, and usage with these token counts.
    static FakeReply text(const std::string& output_text, long long input_tokens = 10, long long output_tokens = 5);
    // 200 with `output_text` and no usage member.
    static FakeReply text_without_usage(const std::string& output_text);
    // 500 with an OpenAI-style server_error body.
    static FakeReply server_error();
    // 401 with error code invalid_api_key.
    static FakeReply invalid_key();
    // 200 whose output holds no output_text part (a reasoning item only).
    static FakeReply without_output_text();
    // 200 with `output_text` and one more member whose value is the JSON text `raw_value`
    // as given (a usage of 10.0, {} or a deep nesting).
    static FakeReply text_with_member(const std::string& output_text, const std::string& member,
                                      const std::string& raw_value);
    // 200 whose only message part is a refusal with this text, with usage 10 in / 5 out.
    static FakeReply refusal(const std::string& refusal_text);
    // Any status and body.
    static FakeReply raw(int status, std::string body);

    // The same reply, sent only after `seconds`.
    FakeReply after(double seconds) const;
};

// `depth` nested JSON arrays: "[[...]]".
std::string nested_arrays(std::size_t depth);

struct RecordedRequest {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::steady_clock::time_point received_at;

    // The first header of that name (any letter case), or "" when absent.
    std::string header(const std::string& name) const;
    // The body read as JSON, members in the order sent.
    nlohmann::ordered_json json() const;
};

class FakeResponsesServer {
public:
    explicit FakeResponsesServer(std::vector<FakeReply> script = {});
    ~FakeResponsesServer();
    FakeResponsesServer(const FakeResponsesServer&) = delete;
    FakeResponsesServer& operator=(const FakeResponsesServer&) = delete;

    // Appends to the script. When the script is used up, requests get a 500.
    void add(FakeReply reply);

    int port() const;
    // "http://127.0.0.1:<port>/v1"; requests must go to <base>/responses (others get a 404).
    std::string base_url() const;

    std::vector<RecordedRequest> requests() const;
    std::size_t request_count() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace sagrin::testing
