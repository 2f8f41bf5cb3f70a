#include "cli/banner.hpp"
#include "cli/frontend.hpp"
#include "cli/modes/modes.hpp"
#include "cli/output.hpp"
#include "cli/prompt.hpp"
#include "common/interrupt.hpp"
#include "common/unicode.hpp"
#include "opsledger/opsledger.hpp"
#include "ui/styles.hpp"

#include <utf8proc.h>

namespace sagrin::cli {

namespace {

bool is_exit_word(const std::string& line) {
    std::string lower;
    for (char32_t c : utf8_to_u32(line)) {
        // U+0130 is the one letter whose full lower case is two characters.
        if (c == 0x130) lower += "i\u0307";
        else append_utf8(lower, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
    }
    return lower == "exit" || lower == "quit";
}

// Keeps the newest `limit` turns; 0 keeps all and a negative limit keeps none.
void trim_history(json& history, long long limit) {
    if (limit < 0) {
        history = json::array();
        return;
    }
    if (limit == 0 || static_cast<long long>(history.size()) <= limit) return;
    json kept = json::array();
    for (std::size_t i = history.size() - static_cast<std::size_t>(limit); i < history.size(); ++i) kept.push_back(history[i]);
    history = std::move(kept);
}

}  // namespace

void run_chat() {
    opsledger::info("chat session started");
    print(ui::bold("sagrin chat") + " - ask a question about this server. Type 'exit' or 'quit' to leave.\n");
    detail::announce_platform();
    json history = json::array();
    LineReader reader;

    for (;;) {
        std::optional<std::string> line;
        bool interrupted_at_prompt = false;
        try {
            print_raw("sagrin> ");
            line = reader.read_line();
        } catch (const Interrupted& interrupted) {
            if (interrupted.ends_the_run()) throw;
            interrupted_at_prompt = true;
        }
        if (!line) {
            opsledger::info("chat session ended (eof/interrupt at prompt)");
            // After Ctrl-C nothing waits on a reader that may never read.
            if (interrupted_at_prompt) print_at_once(ui::dim("\nbye"));
            else print(ui::dim("\nbye"));
            return;
        }
        std::string question = strip_white_space(*line);
        if (question.empty()) continue;
        if (is_exit_word(question)) {
            opsledger::info("chat session ended (user exit)");
            print(ui::dim("bye"));
            return;
        }

        std::string answer;
        try {
            answer = run_ask(question, history, "chat").text;
        } catch (const Interrupted& interrupted) {
            // A termination signal ends the session and the program, not only the turn.
            if (interrupted.ends_the_run()) throw;
            opsledger::warning("[chat] turn cancelled mid-run");
            print_at_once(ui::warn("\n[cancelled]"));
            continue;
        } catch (const std::exception& failure) {
            opsledger::error("[chat] unexpected error, session continues: %s", {failure.what()});
            print(ui::err(shown("[unexpected error, chat continues: " + std::string(failure.what()) + "]")));
            continue;
        }
        json turn = json::object();
        turn["question"] = question;
        turn["answer"] = answer;
        history.push_back(std::move(turn));
        trim_history(history, front_end().MAX_HISTORY);
        print("");
    }
}

}  // namespace sagrin::cli
