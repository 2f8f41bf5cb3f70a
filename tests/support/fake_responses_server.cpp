/*
 * Serves scripted Responses API replies from a thread of the test process. FakeReply's builders
 * make each reply's status, JSON body and optional delay, and FakeResponsesServer queues them in
 * State. Every GET or POST request, on any path, reaches State::answer, which records it and takes
 * the next reply under one mutex, so add(), requests() and request_count() on the test's thread
 * see script and record consistently. The destructor sets stopping before stopping the server, so
 * a delayed reply wakes at once and the thread can be joined.
 */
#include "support/fake_responses_server.hpp"

#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <strings.h>
#include <thread>

namespace sagrin::testing {

namespace {

using Json = nlohmann::ordered_json;

// The OpenAI-style error envelope: param is always null, and code is null or a string, as the
// caller passes.
std::string error_body(const std::string& message, const std::string& type, const Json& code) {
    Json body = {{"error", {{"message", message}, {"type", type}, {"param", nullptr}, {"code", code}}}};
    return body.dump();
}

Json message_item(const std::string& output_text) {
    return {{"type", "message"},
            {"id", "msg_fake"},
            {"status", "completed"},
            {"role", "assistant"},
            {"content", Json::array({{{"type", "output_text"}, {"text", output_text}, {"annotations", Json::array()}}})}};
}

// Status is "completed" here; without_output_text overwrites it, and only the builders that want
// usage add it.
Json response_shell(Json output) {
    return {{"id", "resp_fake"}, {"object", "response"}, {"status", "completed"}, {"model", "fake-model"}, {"output", std::move(output)}};
}

}  // namespace

FakeReply FakeReply::text(const std::string& output_text, long long input_tokens, long long output_tokens) {
    Json body = response_shell(Json::array({message_item(output_text)}));
    // total_tokens is the sum: the defaults 10 and 5 give 15.
    body["usage"] = {{"input_tokens", input_tokens},
                     {"output_tokens", output_tokens},
                     {"total_tokens", input_tokens + output_tokens}};
    return raw(200, body.dump());
}

FakeReply FakeReply::text_without_usage(const std::string& output_text) {
    return raw(200, response_shell(Json::array({message_item(output_text)})).dump());
}

FakeReply FakeReply::server_error() {
    return raw(500, error_body("The server had an error while processing your request.", "server_error", nullptr));
}

FakeReply FakeReply::invalid_key() {
    return raw(401, error_body("Incorrect API key provided. You can find your API key in your account settings.",
                               "invalid_request_error", "invalid_api_key"));
}

FakeReply FakeReply::without_output_text() {
    Json reasoning = {{"type", "reasoning"}, {"id", "rs_fake"}, {"summary", Json::array()}};
    Json body = response_shell(Json::array({reasoning}));
    body["status"] = "incomplete";
    body["usage"] = {{"input_tokens", 10}, {"output_tokens", 0}, {"total_tokens", 10}};
    return raw(200, body.dump());
}

FakeReply FakeReply::text_with_member(const std::string& output_text, const std::string& member,
                                      const std::string& raw_value) {
    // The member is spliced into the dumped text rather than added to the Json object, so
    // raw_value reaches the client byte for byte, never parsed or re-dumped; Json(member).dump()
    // quotes and escapes the name.
    std::string body = response_shell(Json::array({message_item(output_text)})).dump();
    body.pop_back();  // the closing brace
    return raw(200, body + "," + Json(member).dump() + ":" + raw_value + "}");
}

FakeReply FakeReply::refusal(const std::string& refusal_text) {
    Json item = message_item("");
    item["content"] = Json::array({{{"type", "refusal"}, {"refusal", refusal_text}}});
    Json body = response_shell(Json::array({item}));
    body["usage"] = {{"input_tokens", 10}, {"output_tokens", 5}, {"total_tokens", 15}};
    return raw(200, body.dump());
}

// Depth 3 gives "[[[]]]"; depth 0 gives an empty string, not a JSON value.
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

FakeReply FakeReply::raw(int status, std::string body) {
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

// Only stores the delay; State::answer applies it.
FakeReply FakeReply::after(double seconds) const {
    FakeReply reply = *this;
    reply.delay_seconds = seconds;
    return reply;
}

// A linear scan that returns the first match; an absent header and an empty one both give "".
std::string RecordedRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers)
        if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return "";
}

nlohmann::ordered_json RecordedRequest::json() const { return nlohmann::ordered_json::parse(body); }

// Shared by the server thread and the test thread: mutex guards stopping, script and requests,
// while port is set once before the server thread starts.
struct FakeResponsesServer::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mutex;
    std::condition_variable stopping_changed;
    bool stopping = false;
    std::deque<FakeReply> script;
    std::vector<RecordedRequest> requests;

    void answer(const httplib::Request& request, httplib::Response& response) {
        // Built before taking the lock; pushed under it, so requests that end in a 404 or a 500
        // are recorded and counted too.
        RecordedRequest record{request.method, request.path, {}, request.body, std::chrono::steady_clock::now()};
        for (const auto& [key, value] : request.headers) record.headers.emplace_back(key, value);

        FakeReply reply;
        {
            std::unique_lock lock(mutex);
            requests.push_back(std::move(record));
            // Only POST /v1/responses uses up a scripted reply; any other route gets a 404 and
            // leaves the script as it was.
            if (request.method != "POST" || request.path != "/v1/responses") {
                reply = FakeReply::raw(404, error_body("no route " + request.method + " " + request.path,
                                                       "invalid_request_error", "unknown_url"));
            } else if (script.empty()) {
                reply = FakeReply::raw(500, error_body("fake server: no scripted reply left", "server_error", nullptr));
            } else {
                reply = std::move(script.front());
                script.pop_front();
            }
            // wait_for releases the mutex while it waits, so add() and requests() still run during
            // a delay; it returns early once stopping is set.
            if (reply.delay_seconds > 0) {
                stopping_changed.wait_for(lock, std::chrono::duration<double>(reply.delay_seconds),
                                          [this] { return stopping; });
            }
        }
        response.status = reply.status;
        response.set_content(reply.body, "application/json");
    }
};

FakeResponsesServer::FakeResponsesServer(std::vector<FakeReply> script) : state_(std::make_unique<State>()) {
    state_->script.assign(std::make_move_iterator(script.begin()), std::make_move_iterator(script.end()));
    // The raw State pointer stays valid because the destructor joins the server thread before
    // state_ is freed.
    auto handler = [state = state_.get()](const httplib::Request& request, httplib::Response& response) {
        state->answer(request, response);
    };
    state_->server.Post(".*", handler);
    state_->server.Get(".*", handler);
    // A non-positive port means the bind failed.
    state_->port = state_->server.bind_to_any_port("127.0.0.1");
    if (state_->port <= 0) throw std::runtime_error("fake Responses API server: cannot bind 127.0.0.1");
    // bind_to_any_port already listens, so a request made right away waits in the backlog.
    state_->thread = std::thread([state = state_.get()] { state->server.listen_after_bind(); });
    // stop() is ignored until the accept loop runs, so a server dropped at once would hang.
    while (!state_->server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopping is set and notified before stop(): otherwise a handler in a delay would sleep out its
// full span and the join would wait with it.
FakeResponsesServer::~FakeResponsesServer() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
    }
    state_->stopping_changed.notify_all();
    state_->server.stop();
    if (state_->thread.joinable()) state_->thread.join();
}

void FakeResponsesServer::add(FakeReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->script.push_back(std::move(reply));
}

int FakeResponsesServer::port() const { return state_->port; }

std::string FakeResponsesServer::base_url() const { return "http://127.0.0.1:" + std::to_string(state_->port) + "/v1"; }

// A copy, so the caller can go through it while the server goes on recording.
std::vector<RecordedRequest> FakeResponsesServer::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

std::size_t FakeResponsesServer::request_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests.size();
}

}  // namespace sagrin::testing
