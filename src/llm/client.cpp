/*
 * Sends one request to the model service's /responses endpoint through libcurl and turns the reply
 * into a ModelResponse or a ModelError. create_response reads the key and base URL from the
 * environment and copies the shared ClientLimits. It builds the JSON payload and headers, then
 * runs the transfer with a size cap (collect_body), an interrupt check (watch_interrupt) and time
 * limits. Failures are sorted in a fixed order: interrupt, oversized reply, time-out, transport
 * error, HTTP status, then a body that cannot be read. Error texts that can carry the service's or
 * libcurl's words pass through without_key, so the key is masked out of them.
 */
#include "llm/client.hpp"

#include "common/interrupt.hpp"

#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <string_view>
#include <utility>

namespace sagrin::llm {

namespace {

// Per-request state shared with collect_body through CURLOPT_WRITEDATA: the body so far, the byte
// cap, and whether the cap was hit.
struct Transfer {
    std::string body;
    std::size_t limit = 0;
    bool too_large = false;
};

extern "C" size_t collect_body(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    std::size_t bytes = size * count;
    // The check comes before appending, so the body never exceeds limit. For example, with limit
    // 100 and 80 bytes held, a 30-byte chunk stops the transfer.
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
    // A non-zero return makes libcurl abort the transfer with CURLE_ABORTED_BY_CALLBACK.
    return interrupt_requested() ? 1 : 0;
}

std::string api_key() {
    const char* key = std::getenv("OPENAI_API_KEY");
    // An empty key counts as missing.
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
    // Searching resumes just past each inserted mask, so the mask is never searched again. For
    // example, key "abc" in "x abc abc" gives "x *** ***".
    for (auto at = message.find(key); at != std::string::npos; at = message.find(key, at + mask.size()))
        message.replace(at, key.size(), mask);
    return message;
}

std::string seconds_text(double seconds) {
    // std::to_string prints six decimals, so trailing zeros and then a bare point are trimmed.
    // 30.0 gives "30", 2.5 gives "2.5" and 0.0 gives "0".
    std::string text = std::to_string(seconds);
    text.erase(text.find_last_not_of('0') + 1);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// The member `name` of an object, or nullptr (also when `value` is no object).
const json* member_of(const json& value, const char* name) {
    if (!value.is_object()) return nullptr;
    auto found = value.find(name);
    return found == value.end() ? nullptr : &*found;
}

const std::string* text_member(const json& value, const char* name) {
    const json* member = member_of(value, name);
    // The pointer refers into `value`, so it is only usable while `value` lives unchanged.
    return member != nullptr && member->is_string() ? &member->get_ref<const std::string&>() : nullptr;
}

bool has_type(const json& item, std::string_view type) {
    const std::string* found = text_member(item, "type");
    return found != nullptr && *found == type;
}

// A 401 is a rejected credential whatever the body says (a proxy may answer in plain text),
// and the wording makes it take the credentials path.
std::string http_error_head(long status) {
    std::string head = "model service answered HTTP " + std::to_string(status);
    if (status == 401) head += ", credentials rejected";
    return head;
}

// " (code): message" from an error body, as far as it carries them; "" for any other body.
std::string service_error_detail(const std::string& body) {
    json reply;
    try {
        // A plain-text or HTML error page gives no detail, leaving only the status head.
        reply = parse_json_text(body);
    } catch (const JsonTextError&) {
        return "";
    }
    const json* error = member_of(reply, "error");
    if (error == nullptr || !error->is_object()) return "";
    std::string detail;
    const std::string* code = text_member(*error, "code");
    // "code" is preferred, with "type" used when code is not a string. For example,
    // {"error":{"code":"x","message":"m"}} gives " (x): m".
    if (code == nullptr) code = text_member(*error, "type");
    if (code != nullptr && !code->empty()) detail += " (" + *code + ")";
    if (const std::string* message = text_member(*error, "message")) detail += ": " + *message;
    return detail;
}

struct CurlDeleter {
    // These deleters let unique_ptr release the handle and the header list on every exit,
    // including each throw below.
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct SlistDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

ClientLimits& client_limits() {
    // One process-wide limits object. create_response copies it at the start of each request, so a
    // change takes effect on the next request.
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
    return http_error_head(status) + service_error_detail(body);
}

const std::string& ModelResponse::text() const {
    // Throwing here rather than returning an empty string keeps a reply without text from passing
    // for an empty answer.
    if (!output_text) throw ModelError(missing_text_reason);
    return *output_text;
}

ModelResponse read_response_body(const std::string& body) {
    json reply;
    try {
        reply = parse_json_text(body);
    } catch (const JsonTextError& e) {
        throw ModelError(std::string("model reply is not readable JSON (") + e.what() + ")");
    }
    if (!reply.is_object()) throw ModelError("model reply is not a JSON object");

    ModelResponse response;
    bool found = false;
    std::string text;
    std::string refusal;
    // Walks output[*].content[*] of "message" items and joins every output_text part in order.
    // Items and parts of other shapes are skipped rather than rejected.
    if (const json* output = member_of(reply, "output"); output != nullptr && output->is_array()) {
        for (const json& item : *output) {
            if (!has_type(item, "message")) continue;
            const json* content = member_of(item, "content");
            if (content == nullptr || !content->is_array()) continue;
            for (const json& part : *content) {
                if (has_type(part, "output_text")) {
                    if (const std::string* piece = text_member(part, "text")) {
                        text += *piece;
                        // A text part sets found even when it is empty, so an empty answer still
                        // counts as text.
                        found = true;
                    }
                } else if (has_type(part, "refusal")) {
                    if (const std::string* piece = text_member(part, "refusal")) refusal += *piece;
                }
            }
        }
    }
    if (found) {
        response.output_text = std::move(text);
    } else {
        std::string& reason = response.missing_text_reason;
        reason = "model reply has no output text";
        // For example, status "incomplete" and a refusal give "model reply has no output text
        // (status incomplete): the model refused: ...". A refusal is shown in place of the error
        // message.
        if (const std::string* status = text_member(reply, "status")) reason += " (status " + *status + ")";
        const json* error = member_of(reply, "error");
        const std::string* error_message = error != nullptr ? text_member(*error, "message") : nullptr;
        // What the model said instead of answering is what the operator needs to see.
        if (!refusal.empty()) reason += ": the model refused: " + refusal;
        else if (error_message != nullptr) reason += ": " + *error_message;
    }
    // Taken, not copied: the reply is dropped right after.
    if (auto usage = reply.find("usage"); usage != reply.end()) response.usage = std::move(*usage);
    return response;
}

ModelResponse create_response(const std::string& model, const std::string& instructions, const json& input) {
    // Checked before any network work, so a pending interrupt costs no request.
    throw_if_interrupted();
    const std::string key = api_key();
    const std::string url = base_url() + "/responses";
    // This is a copy, so the limits stay fixed for this request even if the shared object changes
    // meanwhile.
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
    // Each append can fail and return null. The list built so far is freed by hand because its
    // owning unique_ptr is only made after the loop.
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
    // On failure libcurl writes its own wording here, and that wording is used in preference to
    // the generic text for the code.
    char error_text[CURL_ERROR_SIZE] = {};
    CURL* h = curl.get();
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    // Only http and https are allowed and redirects are not followed, so the Authorization header
    // goes only to the configured URL.
    curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
    // Stops libcurl from installing signal handlers or using signals for its time-outs.
    curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    // libcurl does not copy POSTFIELDS, so payload must outlive curl_easy_perform. It does, as a
    // local of this function.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, payload.c_str());
    curl_easy_setopt(h, CURLOPT_USERAGENT, "sagrin");
    // An empty string asks for every encoding libcurl supports and has libcurl decode the body, so
    // the byte cap applies to decoded bytes.
    curl_easy_setopt(h, CURLOPT_ACCEPT_ENCODING, "");
    // Seconds become milliseconds, so 2.5 gives 2500.
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_seconds * 1000));
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_seconds * 1000));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);
    // Progress calls are off by default, and turning them on is what makes libcurl call
    // watch_interrupt.
    curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, watch_interrupt);
    curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);

    CURLcode rc = curl_easy_perform(h);
    // An interrupt is checked first because it also shows up as an aborted transfer. The flag is
    // cleared before throwing, so the interrupt is reported once.
    if (rc == CURLE_ABORTED_BY_CALLBACK || interrupt_requested()) {
        clear_interrupt();
        throw Interrupted();
    }
    // A capped reply reaches libcurl as a write error, so too_large gives it its own message
    // before the generic transport branch.
    if (transfer.too_large)
        throw ModelError("model reply larger than " + std::to_string(limits.max_reply_bytes) + " bytes");
    if (rc == CURLE_OPERATION_TIMEDOUT)
        throw ModelError("model request timed out (limit " + seconds_text(limits.total_seconds) + " s to answer, " +
                         seconds_text(limits.connect_seconds) + " s to connect)");
    if (rc != CURLE_OK) {
        // error_text is still empty unless libcurl filled it.
        std::string detail = error_text[0] != '\0' ? error_text : curl_easy_strerror(rc);
        throw ModelError(without_key("model request failed: " + detail, key));
    }

    long status = 0;
    // A status outside 2xx fails even when the body is readable. For example, 401 gives "model
    // service answered HTTP 401, credentials rejected" followed by any service detail.
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    // Only the service's words are masked, so masking cannot break the credentials wording.
    if (status < 200 || status >= 300)
        throw ModelError(http_error_head(status) + without_key(service_error_detail(transfer.body), key));
    try {
        ModelResponse response = read_response_body(transfer.body);
        // The reason can quote the service's error message or a refusal, so it is masked as well.
        response.missing_text_reason = without_key(std::move(response.missing_text_reason), key);
        return response;
    } catch (const ModelError& e) {
        // Parse failures quote the JSON reader's message about the body, so that text is masked
        // before it is thrown again.
        throw ModelError(without_key(e.what(), key));
    }
}

}  // namespace sagrin::llm
