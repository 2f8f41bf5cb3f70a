#pragma once
// Everything inside the LLM integration, for its own files and its tests. The program and
// the orchestration use only the table of api.hpp.

#include "common/json_text.hpp"
#include "llm/api.hpp"
#include "llm/client.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace sagrin::llm {

inline constexpr std::string_view KEY_FAILURE_TEXT =
    "(LLM call failed: no OpenAI API key found. Copy .env.example to .env and set OPENAI_API_KEY.)";
static_assert(KEY_FAILURE_TEXT.starts_with(LLM_FAILURE_PREFIX));

// Under sudo with no key in the environment, after the .env notice has said how to give one.
inline constexpr std::string_view SUDO_KEY_AFTER_NOTICE_TEXT =
    "(LLM call failed: no OpenAI API key found. Under sudo, see the .env notice for how to keep the key in sudoers.)";
static_assert(SUDO_KEY_AFTER_NOTICE_TEXT.starts_with(LLM_FAILURE_PREFIX));

// KEY_FAILURE_TEXT, unless the program runs under sudo and OPENAI_API_KEY is absent: then the
// sudoers way (no .env is read under sudo), or SUDO_KEY_AFTER_NOTICE_TEXT when the .env
// notice has given it already. A key that was set and rejected keeps KEY_FAILURE_TEXT.
std::string key_failure_text();

extern const std::string ROUTING_INSTRUCTIONS;
extern const std::string SYSTEM_PROMPT;
extern const std::string DIFF_SYSTEM_PROMPT;
extern const std::string REPORT_SYSTEM_PROMPT;

// {"collectors": [...], "out_of_scope": bool}; falls back to every collector on any failure.
json classify_question(const std::string& question);

std::string answer_question(const std::string& question, const json& report, const json& history,
                            int max_retries = 1);
std::string answer_diff(const json& previous_report, const json& current_report, int max_retries = 1);
std::string generate_report(const json& report, int max_retries = 1);

// The steps behind the operations above, visible to the tests.
namespace detail {

// ---- model call core ----------------------------------------------------------------

// Process-wide; one copy per process because the library is opened once per process.
struct LlmState {
    long long calls_made = 0;            // requests the call cap let through
    double session_cost_estimate = 0.0;  // US dollars
    std::string model;                   // the MODEL setting, copied at initialisation
    std::string dotenv_notice;           // why .env was not loaded; empty when it was or is absent
};
LlmState& state();

inline constexpr double PRICE_PER_1M_INPUT = 0.2;
inline constexpr double PRICE_PER_1M_OUTPUT = 1.25;

// Loads the operational log, the .env file of the working directory, MODEL and the zeroed
// counters; only the first call does anything.
void initialise();

// MAX_LLM_CALLS_PER_RUN as it stands now (or the tests' override).
long long max_calls();

std::string cap_failure_text();

// The call cap test: counts the request and returns true, or logs the refusal.
bool guardrail_ok();

bool is_credentials_error(std::string_view message);

// Adds the cost of one reply to the session total and logs it; nothing when usage is absent
// or empty. Throws ModelError when usage cannot be read as token counts.
void log_cost(const ModelResponse& response);

// input_data: a text, or an array of {"role", "content"} messages. Returns the output text
// or an LLM failure text; only Interrupted escapes.
std::string call_openai(const std::string& instructions, const json& input_data, int max_retries = 1);

// ---- routing classification ---------------------------------------------------------

// "Collectors:\n- processes: ...\n...\n\nQuestion: <question>"
std::string routing_input(const std::string& question);

// The JSON value of a reply after any Markdown code fence is removed; throws on anything
// that is not exactly one JSON document.
json extract_json(std::string_view text);

// The classification a parsed reply stands for; throws when its shape cannot be read.
json read_classification(const json& parsed);

json routing_fallback();

// ---- answer, diff and report requests -----------------------------------------------

// The earlier turns as user/assistant messages, then the question with the report as JSON.
// Throws (before any request) when a turn is not an object with a question and an answer.
json build_messages(const std::string& question, const json& report, const json& history);

std::string diff_input(const json& previous_report, const json& current_report);
std::string report_input(const json& report);

// ---- hooks for tests only -----------------------------------------------------------

// Replaces the MAX_LLM_CALLS_PER_RUN setting until reset with nullopt.
void set_max_calls_override(std::optional<long long> cap);

// Replaces the one-second pause between attempts until reset with nullopt.
void set_retry_pause_override(std::optional<double> seconds);

}  // namespace detail

}  // namespace sagrin::llm

// The table the program and the orchestration receive through the loader.
extern "C" const sagrin::llm::LlmApi* sagrin_llm_api();
