/*
 * Runs model requests under a per-run call cap, with retries, cost accounting and failure texts
 * that go back to the caller in place of an answer. Each attempt in call_openai first passes
 * guardrail_ok, which counts it in the shared state(). It then sends the request, adds the reply's
 * cost through log_cost, and asks for the text last, so a billed reply without text still counts.
 * A credentials error stops the retries and becomes key_failure_text. Every other error is
 * retried, with a pause, until the attempts run out. The two overrides exist so tests can replace
 * the call cap and the pause.
 */
#include "config/config.hpp"
#include "common/interrupt.hpp"
#include "llm/dotenv.hpp"
#include "llm/internal.hpp"
#include "opsledger/opsledger.hpp"

#include <cmath>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace sagrin::llm {

// A set, non-empty key means the service refused it, so the plain text is used. Without sudo there
// is no hint, and the plain text is used as well.
std::string key_failure_text() {
    const char* key = std::getenv("OPENAI_API_KEY");
    // A key root holds that the service rejected is no matter of sudoers.
    if (key != nullptr && *key != '\0') return std::string(KEY_FAILURE_TEXT);
    const std::optional<std::string> hint = sudo_key_hint();
    if (!hint) return std::string(KEY_FAILURE_TEXT);
    // Under sudo the .env notice, said once at start, already carries the hint.
    if (!detail::state().dotenv_notice.empty()) return std::string(SUDO_KEY_AFTER_NOTICE_TEXT);
    return std::string(LLM_FAILURE_PREFIX) + ": no OpenAI API key found. Under sudo, " + *hint + ".)";
}

}  // namespace sagrin::llm

namespace sagrin::llm::detail {

namespace {

// Nullopt means the MAX_LLM_CALLS_PER_RUN setting and a one-second pause are used.
std::optional<long long> max_calls_override;
std::optional<double> retry_pause_override;

// A token count: an integer, or a decimal with a whole value (10.0); null counts as 0.
long long usage_tokens(const json& usage, const char* name) {
    // A missing or null field counts as 0. 10.0 reads as 10, while 10.5, a string or a boolean
    // throws.
    auto found = usage.find(name);
    if (found == usage.end() || found->is_null()) return 0;
    // 9.2e18 lies just below 2^63 (about 9.223e18), so values within it cast to long long without
    // overflow.
    constexpr double LIMIT = 9.2e18;  // inside the range of long long
    if (found->is_number_unsigned()) {
        // Unsigned values above the limit fall through to the throw.
        if (found->get<unsigned long long>() <= static_cast<unsigned long long>(LIMIT)) return found->get<long long>();
    } else if (found->is_number_integer()) {
        return found->get<long long>();
    } else if (found->is_number_float()) {
        const double value = found->get<double>();
        if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) <= LIMIT)
            return static_cast<long long>(value);
    }
    throw ModelError(std::string("model reply usage field ") + name + " is not a whole number");
}

// Absent, null and empty values carry no usage at all.
bool usage_is_empty(const json& usage) {
    // A number or boolean is not empty, so log_cost then throws "not an object".
    if (usage.is_null()) return true;
    if (usage.is_object() || usage.is_array()) return usage.empty();
    return usage.is_string() && usage.get_ref<const std::string&>().empty();
}

// Lower case as far as the two search words can tell: besides the ASCII capitals, the Kelvin
// sign is the only character whose lower case is a lone ASCII letter.
std::string lower_for_search(std::string_view text) {
    // Bytes other than ASCII capitals and this three-byte sign pass through unchanged. For
    // example, "API_" + Kelvin sign + "EY" lowers to "api_key".
    static constexpr std::string_view KELVIN_SIGN = "\xe2\x84\xaa";
    std::string lowered;
    lowered.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.substr(i, KELVIN_SIGN.size()) == KELVIN_SIGN) {
            lowered += 'k';
            i += KELVIN_SIGN.size() - 1;
            continue;
        }
        const char c = text[i];
        lowered += (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
    }
    return lowered;
}

}  // namespace

// A function-local static, built on its first use and shared by every call in the process.
LlmState& state() {
    static LlmState llm_state;
    return llm_state;
}

long long max_calls() {
    return max_calls_override ? *max_calls_override : config::settings().MAX_LLM_CALLS_PER_RUN;
}

void set_max_calls_override(std::optional<long long> cap) { max_calls_override = cap; }

void set_retry_pause_override(std::optional<double> seconds) { retry_pause_override = seconds; }

std::string cap_failure_text() {
    return std::string(LLM_FAILURE_PREFIX) + ": guardrail hit - " + std::to_string(max_calls()) +
           " calls already made this run. Restart sagrin to continue.)";
}

// The count rises before the request is sent, so failed attempts use the cap too. With a cap of 3,
// the fourth request is refused once calls_made reaches 3.
bool guardrail_ok() {
    LlmState& current = state();
    if (current.calls_made >= max_calls()) {
        opsledger::warning("LLM call guardrail hit (%d calls this run) - refusing further calls", {current.calls_made});
        return false;
    }
    ++current.calls_made;
    return true;
}

// A case-blind substring test, so any error text containing either word counts, whatever raised
// it.
bool is_credentials_error(std::string_view message) {
    std::string lowered = lower_for_search(message);
    return lowered.find("api_key") != std::string::npos || lowered.find("credentials") != std::string::npos;
}

void log_cost(const ModelResponse& response) {
    const json& usage = response.usage;
    if (usage_is_empty(usage)) return;
    if (!usage.is_object()) throw ModelError("model reply usage is not an object");
    long long in = usage_tokens(usage, "input_tokens");
    long long out = usage_tokens(usage, "output_tokens");
    // Example: 1000 input and 200 output tokens cost 0.0002 + 0.00025 = 0.00045 dollars.
    double cost = static_cast<double>(in) / 1'000'000 * PRICE_PER_1M_INPUT +
                  static_cast<double>(out) / 1'000'000 * PRICE_PER_1M_OUTPUT;
    LlmState& current = state();
    current.session_cost_estimate += cost;
    opsledger::info("LLM call ~$%.5f (%d in / %d out tokens), ~$%.5f this run so far (%d/%d calls used)",
                    {cost, in, out, current.session_cost_estimate, current.calls_made, max_calls()});
}

// Makes max_retries + 1 attempts, so the default of 1 gives two.
std::string call_openai(const std::string& instructions, const json& input_data, int max_retries) {
    std::optional<std::string> last_error;
    for (int attempt = 0; attempt <= max_retries; ++attempt) {
        // A cap reached between attempts returns the cap text, not the last error.
        if (!guardrail_ok()) return cap_failure_text();
        try {
            ModelResponse response = create_response(state().model, instructions, input_data);
            // A reply is billed whether or not it holds an answer, so its cost counts first.
            log_cost(response);
            std::string text = response.text();
            if (attempt > 0) opsledger::info("LLM call succeeded on retry %d", {attempt});
            return text;
        } catch (const std::exception& e) {
            last_error = e.what();
        }
        // This line is reached only after the catch, so last_error is always set here.
        if (is_credentials_error(*last_error)) {
            opsledger::error("LLM call failed: missing/invalid API key");
            break;
        }
        opsledger::warning("LLM call attempt %d failed: %s", {attempt + 1, *last_error});
        // There is no pause after the final attempt.
        if (attempt < max_retries) sleep_interruptibly(retry_pause_override.value_or(1.0));
    }
    if (last_error && is_credentials_error(*last_error)) return key_failure_text();

    // A negative max_retries runs no attempt, which leaves last_error empty and the message
    // "None".
    std::string message = last_error.value_or("None");
    opsledger::error("LLM call failed after %d attempt(s): %s", {max_retries + 1, message});
    return std::string(LLM_FAILURE_PREFIX) + " after " + std::to_string(max_retries + 1) + " attempt(s): " + message +
           ")";
}

}  // namespace sagrin::llm::detail
