#pragma once
// The LLM integration as the program and the orchestration see it: a function table
// exported by libsagrin_llm.so as extern "C" const sagrin::llm::LlmApi* sagrin_llm_api().
// Opening the library runs its initialisation (.env, MODEL, counters) once per process.

#include "common/json_text.hpp"

#include <string>
#include <string_view>

namespace sagrin::llm {

// Every LLM failure text begins with this; an answer text that does not is the model's answer.
inline constexpr std::string_view LLM_FAILURE_PREFIX = "(LLM call failed";
inline bool is_failure_text(std::string_view answer) { return answer.starts_with(LLM_FAILURE_PREFIX); }

struct LlmApi {
    // {"collectors": [...], "out_of_scope": bool}; never fails (falls back to every collector).
    json (*classify_question)(const std::string& question);
    // history: array of {"question", "answer"} objects, oldest first, or null.
    std::string (*answer_question)(const std::string& question, const json& report, const json& history);
    std::string (*answer_diff)(const json& previous_report, const json& current_report);
    std::string (*generate_report)(const json& report);
    // Why the working folder's .env was not loaded, or empty when it was or there is none: the
    // program says it once, so that the key failure text does not send anyone to a file ignored.
    std::string (*dotenv_notice)();
};

}  // namespace sagrin::llm
