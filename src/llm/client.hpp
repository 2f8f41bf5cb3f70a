#pragma once
// The model client: one create-response request to the OpenAI Responses API. Nothing is
// kept between requests: the key and the base URL are read from the environment each time.

#include "common/json_text.hpp"

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>

namespace sagrin::llm {

// Every failure of a request; the message never holds the key or the request headers.
struct ModelError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A reply as far as the system reads it. A billed reply may hold no output text (cut short,
// refused), so the usage is kept apart from the text and the text is asked for last.
struct ModelResponse {
    std::optional<std::string> output_text;  // none when the reply holds no output text
    std::string missing_text_reason;         // why, when there is none
    json usage;                              // null when the reply carries none

    // The output text; throws ModelError with the reason when there is none.
    const std::string& text() const;
};

struct ClientLimits {
    double connect_seconds = 15;
    double total_seconds = 300;  // a report write-up over a full sweep can take minutes
    std::size_t max_reply_bytes = 16 * 1024 * 1024;
};

// The limits every request uses; tests shorten them.
ClientLimits& client_limits();

inline constexpr const char* DEFAULT_BASE_URL = "https://api.openai.com/v1";

// OPENAI_BASE_URL when set and not empty, else the public service; no trailing slash.
std::string base_url();

// POST {base}/responses with exactly model, instructions and input. Throws ModelError
// (its message names "api_key" when the key is missing or rejected) and Interrupted on Ctrl-C.
ModelResponse create_response(const std::string& model, const std::string& instructions, const json& input);

// The parts of a reply the system reads. Throws ModelError when the body is not a readable
// JSON object (too deep a nesting included).
ModelResponse read_response_body(const std::string& body);

// The message for a reply with an HTTP error status: the status (a 401 says the credentials
// were rejected, whatever the body holds), then the service's error code (or type) and
// message when the body carries them.
std::string http_error_message(long status, const std::string& body);

}  // namespace sagrin::llm
