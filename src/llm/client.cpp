#include "llm/client.hpp"

#include "common/interrupt.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>

namespace sagrin::llm {

namespace {

struct Transfer {
    std::string body;
    std::size_t limit = 0;
    bool too_large = false;
};

extern "C" size_t collect_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    if (transfer->body.size() + bytes > transfer->limit) {
        transfer->too_large = true;
        return 0;  // makes libcurl stop with a write error
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// libcurl calls this while it waits: at once when the signal wakes its poll, else at least
// every second. So Ctrl-C ends a transfer then, not at the time limit.
extern "C" int watch_interrupt(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return interrupt_requested() ? 1 : 0;
}

std::string api_key() {
    const char* key = std::getenv("OPENAI_API_KEY");
    if (key == nullptr || *key == '\0')
        throw ModelError("missing api_key: OPENAI_API_KEY is not set (in the environment or in .env)");
    std::string value = key;
    for (unsigned char c : value) {
        // Anything of this kind would break, or smuggle lines into, the request headers.
        if (c <= 0x20 || c == 0x7f)
            throw ModelError("invalid api_key: OPENAI_API_KEY holds white space or control characters");
    }
    return value;
}

// The service has been known to echo (part of) a rejected key; the key never leaves here.
std::string without_key(std::string message, const std::string& key) {
    if (key.empty()) return message;
    const std::string mask = "***";
    for (auto at = message.find(key); at != std::string::npos; at = message.find(key, at + mask.size()))
        message.replace(at, key.size(), mask);
    return message;
}

std::string seconds_text(double seconds) {
    std::string text = std::to_string(seconds);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

struct CurlDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

ClientLimits& client_limits() {
    static ClientLimits limits;
    return limits;
}

std::string base_url() {
    const char* value = std::getenv("OPENAI_BASE_URL");
    std::string url = (value != nullptr && *value != '\0') ? value : DEFAULT_BASE_URL;
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

std::string http_error_message(long status, const std::string& body) {
    std::string message = "model service answered HTTP " + std::to_string(status);
    json reply = json::parse(body, nullptr, false);
    if (!reply.is_object() || !reply.contains("error") || !reply["error"].is_object()) return message;
    const json& error = reply["error"];
    std::string code;
    if (error.contains("code") && error["code"].is_string()) code = error["code"].get<std::string>();
    else if (error.contains("type") && error["type"].is_string()) code = error["type"].get<std::string>();
    if (!code.empty()) message += " (" + code + ")";
    if (error.contains("message") && error["message"].is_string())
        message += ": " + error["message"].get<std::string>();
    return message;
}

ModelResponse read_response_body(const std::string& body) {
    json reply = json::parse(body, nullptr, false);
    if (reply.is_discarded() || !reply.is_object()) throw ModelError("model reply is not a JSON object");

    bool found = false;
    std::string text;
    if (reply.contains("output") && reply["output"].is_array()) {
        for (const json& item : reply["output"]) {
            if (!item.is_object() || item.value("type", json()) != "message") continue;
            if (!item.contains("content") || !item["content"].is_array()) continue;
            for (const json& part : item["content"]) {
                if (!part.is_object() || part.value("type", json()) != "output_text") continue;
                if (!part.contains("text") || !part["text"].is_string()) continue;
                text += part["text"].get<std::string>();
                found = true;
            }
        }
    }
    if (!found) {
        std::string message = "model reply has no output text";
        if (reply.contains("status") && reply["status"].is_string())
            message += " (status " + reply["status"].get<std::string>() + ")";
        if (reply.contains("error") && reply["error"].is_object() && reply["error"].contains("message") &&
            reply["error"]["message"].is_string())
            message += ": " + reply["error"]["message"].get<std::string>();
        throw ModelError(message);
    }
    json usage = reply.contains("usage") ? reply["usage"] : json();
    return ModelResponse{std::move(text), std::move(usage)};
}

ModelResponse create_response(const std::string& model, const std::string& instructions, const json& input) {
    throw_if_interrupted();
    const std::string key = api_key();
    const std::string url = base_url() + "/responses";
    const ClientLimits limits = client_limits();

    json request = json::object();
    request["model"] = model;
    request["instructions"] = instructions;
    request["input"] = input;
    // A stray byte that is not UTF-8 (a pasted question) is sent as U+FFFD, not refused.
    const std::string payload = request.dump(-1, ' ', false, json::error_handler_t::replace);

    std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
    if (!curl) throw ModelError("model request failed: cannot start an HTTP transfer");
    curl_slist* list = nullptr;
    for (const std::string& line : {std::string("Authorization: Bearer ") + key,
                                    std::string("Content-Type: application/json"),
                                    std::string("Accept: application/json")}) {
        curl_slist* grown = curl_slist_append(list, line.c_str());
        if (grown == nullptr) {
            curl_slist_free_all(list);
            throw ModelError("model request failed: out of memory");
        }
        list = grown;
    }
    std::unique_ptr<curl_slist, SlistDeleter> headers(list);

    Transfer transfer;
    transfer.limit = limits.max_reply_bytes;
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "sagrin");
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_seconds * 1000));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_seconds * 1000));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, watch_interrupt);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

    CURLcode rc = curl_easy_perform(h);
    if (rc == CURLE_ABORTED_BY_CALLBACK || interrupt_requested()) {
        clear_interrupt();
        throw Interrupted();
    }
    if (transfer.too_large)
        throw ModelError("model reply larger than " + std::to_string(limits.max_reply_bytes) + " bytes");
    if (rc == CURLE_OPERATION_TIMEDOUT)
        throw ModelError("model request timed out (limit " + seconds_text(limits.total_seconds) + " s to answer, " +
                         seconds_text(limits.connect_seconds) + " s to connect)");
    if (rc != CURLE_OK) {
        std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
        throw ModelError(without_key("model request failed: " + detail, key));
    }

    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status >= 300) throw ModelError(without_key(http_error_message(status, transfer.body), key));
    try {
        return read_response_body(transfer.body);
    } catch (const ModelError& e) {
        throw ModelError(without_key(e.what(), key));
    }
}

}  // namespace sagrin::llm
