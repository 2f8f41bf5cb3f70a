#include "cli/frontend.hpp"
#include "cli/modes/modes.hpp"
#include "cli/output.hpp"
#include "cli/parts.hpp"
#include "common/interrupt.hpp"
#include "common/loader.hpp"
#include "common/sudo_identity.hpp"
#include "common/unicode.hpp"
#include "opsledger/opsledger.hpp"
#include "orchestrator/reports.hpp"
#include "ui/sections.hpp"
#include "ui/styles.hpp"

#include <chrono>
#include <cstdio>

namespace sagrin::cli {

namespace {

// The first `limit` code points; a negative limit drops that many from the end, as a
// slice does.
std::string cut_question(const std::string& question, long long limit) {
    long long length = static_cast<long long>(code_point_count(question));
    long long keep = limit >= 0 ? std::min(limit, length) : std::max(0LL, length + limit);
    return utf8_prefix(question, static_cast<std::size_t>(keep));
}

std::string seconds_text(double seconds) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.1f", seconds);
    return buffer;
}

AskOutcome fail(const std::string& text) {
    print(ui::err(shown(text)));
    return {nullptr, text};
}

}  // namespace

AskOutcome run_ask(const std::string& raw_question, const json& history, const std::string& source) {
    std::string question = strip_white_space(raw_question);
    opsledger::info("[%s] question received: %r", {source, question});
    if (question.empty()) {
        opsledger::info("[%s] empty question, rejected", {source});
        const std::string text = "Empty question - nothing to ask.";
        print(ui::warn(text));
        return {nullptr, text};
    }
    const long long limit = front_end().MAX_QUESTION_LENGTH;
    if (static_cast<long long>(code_point_count(question)) > limit) {
        question = cut_question(question, limit);
        opsledger::info("[%s] question truncated to %d chars", {source, limit});
        ui::status("question truncated to " + std::to_string(limit) + " characters");
    }
    ui::status("collecting system data...");

    const llm::LlmApi* model = nullptr;
    json report;
    double elapsed = 0;
    try {
        model = &load_llm();
        const orchestrator::OrchestratorApi& orchestration = load_orchestrator();
        // Under sudo what the user's rights will refuse at the save stops the question before its
        // sweep and any model request.
        if (sudo_user()) orchestration.check_report_place(orchestrator::SYSTEM_REPORT_FILE);
        auto started = std::chrono::steady_clock::now();
        report = orchestration.build_report(question);
        orchestration.save_report(report, orchestrator::SYSTEM_REPORT_FILE);
        elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    } catch (const LoadError& failure) {
        std::string text = missing_dependency_text(failure.what());
        opsledger::error("[%s] missing dependency: %s", {source, failure.what()});
        return fail(text);
    } catch (const std::exception& failure) {
        opsledger::error("[%s] collection failed: %s", {source, failure.what()});
        return fail("(couldn't collect system data: " + std::string(failure.what()) + ")");
    }

    if (report.value("out_of_scope", false)) {
        ui::status("out of scope - no collectors run");
        print(ui::warn(OUT_OF_SCOPE_MESSAGE));
        return {report, OUT_OF_SCOPE_MESSAGE};
    }
    std::string names;
    for (const auto& name : report.at("collectors_run")) names += (names.empty() ? "" : ", ") + name.get<std::string>();
    ui::status("collected: " + names + " (" + seconds_text(elapsed) + "s)");

    std::string answer = model->answer_question(question, report, history);
    if (llm::is_failure_text(answer) || starts_with(answer, "(missing")) {
        opsledger::warning("[%s] LLM call failed", {source});
        print(ui::err(shown(answer)));
    } else {
        opsledger::info("[%s] answered", {source});
        print(ui::render_markdown(answer));
    }
    throw_if_interrupted();
    return {report, answer};
}

}  // namespace sagrin::cli
