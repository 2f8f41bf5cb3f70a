/*
 * Builds the library's exported function table and runs the library's one-time set-up on the first
 * lookup. sagrin_llm_api() calls initialise() before handing out the table, so logging, libcurl,
 * the .env notice, the model name and the counters are ready before any table function runs. Each
 * table entry forwards to the library function of the same role.
 */
#include "llm/api.hpp"

#include "config/config.hpp"
#include "llm/dotenv.hpp"
#include "llm/internal.hpp"
#include "opsledger/opsledger.hpp"

#include <curl/curl.h>

namespace sagrin::llm {

namespace detail {

void initialise() {
    static bool done = false;
    // done is set only at the very end, so a set-up that throws is run again in full on the next
    // call.
    if (done) return;
    opsledger::setup();
    // libcurl's global set-up is not thread-safe; here it runs once, before any request.
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) throw ModelError("cannot initialise libcurl");
    LlmState& current = state();
    current.dotenv_notice = load_working_folder_dotenv();
    if (!current.dotenv_notice.empty()) opsledger::warning(".env not loaded: %s", {current.dotenv_notice});
    // The model name is fixed here from the settings, once for the process.
    current.model = config::settings().MODEL;
    current.calls_made = 0;
    current.session_cost_estimate = 0.0;
    done = true;
}

}  // namespace detail

namespace {

// The entries follow the struct's member order. Captureless lambdas convert to plain function
// pointers, which a C-linkage export can hand out.
const LlmApi TABLE{
    [](const std::string& question) { return classify_question(question); },
    [](const std::string& question, const json& report, const json& history) {
        return answer_question(question, report, history);
    },
    [](const json& previous_report, const json& current_report) {
        return answer_diff(previous_report, current_report);
    },
    [](const json& report) { return generate_report(report); },
    [] { return detail::state().dotenv_notice; },
};

}  // namespace

}  // namespace sagrin::llm

extern "C" const sagrin::llm::LlmApi* sagrin_llm_api() {
    sagrin::llm::detail::initialise();
    // The table is a namespace-scope constant, so every call returns the same address.
    return &sagrin::llm::TABLE;
}
