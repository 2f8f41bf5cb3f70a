// --chat: through a pipe (exit words, end of input, the history sent with each question) and
// on a terminal (Ctrl-C at the prompt and during a turn).

#include "e2e/sandbox.hpp"
#include "support/fake_responses_server.hpp"
#include "support/pty_program.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace sagrin::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;

// Greeting printed on a pipe before the first prompt; the terminal test below expects a styled
// form of the same text with "\r\n" line ends.
const std::string GREETING = "sagrin chat - ask a question about this server. Type 'exit' or 'quit' to leave.\n\n";

// The chat loop's own log lines.
std::vector<std::string> chat_lines(const std::vector<std::string>& log) {
    // Keeps every line that mentions "chat" (which also catches the "[chat]" tag) or holds
    // "environment: ", so lines from other tags drop out and the tests compare only the session's
    // own events.
    std::vector<std::string> lines;
    for (const auto& line : log)
        if (line.find("chat") != std::string::npos || line.find("environment: ") != std::string::npos)
            lines.push_back(line);
    return lines;
}

// The earlier exchanges an answer request carried, as "question|answer" pairs.
std::vector<std::string> history_sent(const RecordedRequest& request) {
    json input = request.json()["input"];
    std::vector<std::string> pairs;
    // Items are read two at a time, and the loop stops while a pair is still whole, so a trailing
    // odd item (the current question) is never counted. Example: 5 items give pairs at i=0 and
    // i=2, and item 4 is left out; 1 item gives no pairs.
    for (std::size_t i = 0; i + 1 < input.size(); i += 2) {
        // Every pair must be a user item followed by an assistant item, or the request's history
        // is out of order.
        EXPECT_EQ(input[i]["role"], "user");
        EXPECT_EQ(input[i + 1]["role"], "assistant");
        pairs.push_back(input[i]["content"].get<std::string>() + "|" + input[i + 1]["content"].get<std::string>());
    }
    return pairs;
}

// With empty input the prompt is printed, then a line break, then "bye", because the prompt line
// was never ended by the user.
TEST(ChatPipe, EndOfInputAtTheFirstPromptSaysBye) {
    Sandbox box;
    ProgramRun run = box.run({"--chat"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, GREETING + "sagrin> \nbye\n");
    EXPECT_EQ(run.err, banner_line() + "\n");
    EXPECT_THAT(box.log(), ElementsAre("INFO chat session started", banner_log_line(),
                                       "INFO chat session ended (eof/interrupt at prompt)"));
}

TEST(ChatPipe, ExitWordsInAnyCaseEndTheSession) {
    // Covers mixed case, surrounding spaces and tabs, and a leading full-width space U+3000;
    // "--list" is given too, yet chat still runs.
    for (const std::string line : {"exit", "quit", "  ExIt \t", "QUIT", "\u3000Quit"}) {
        Sandbox box;
        // Two blank lines (a space, then a tab) come before the exit word, and a line after it
        // must never be consumed.
        ProgramRun run = box.run({"--chat", "--list"}, " \n\t\n" + line + "\nnever read\n");
        EXPECT_EQ(run.status, 0) << line;
        // Blank lines only bring the prompt back.
        EXPECT_EQ(run.out, GREETING + "sagrin> sagrin> sagrin> bye\n") << line;
        EXPECT_EQ(run.err, banner_line() + "\n");
        EXPECT_THAT(chat_lines(box.log()),
                    ElementsAre("INFO chat session started", banner_log_line(),
                                "INFO chat session ended (user exit)"))
            << line;
    }
}

TEST(ChatPipe, EachQuestionCarriesTheHistoryWindow) {
    struct Case {
        std::string max_history;
        // How many earlier question/answer pairs the 1st to 4th request carry.
        std::vector<std::size_t> turns_sent;  // per question
    };
    // "2" caps the window, so the 4th question carries 2 pairs, not 3. "0" lets it grow (0,1,2,3).
    // "-1" sends no history at all.
    for (const Case& c : std::vector<Case>{{"2", {0, 1, 2, 2}}, {"0", {0, 1, 2, 3}}, {"-1", {0, 0, 0, 0}}}) {
        // Replies are served in order, one per question.
        FakeResponsesServer model({FakeReply::text("answer 1"), FakeReply::text("answer 2"),
                                   FakeReply::text("answer 3"), FakeReply::text("answer 4")});
        Sandbox box;
        box.use_model(model.base_url());
        box.set("SAGRIN_MAX_HISTORY", c.max_history);
        box.without_commands();
        // The last line has no line break; it is still a question.
        ProgramRun run = box.run({"--chat"}, "disk one\n   \ndisk two\n disk three \ndisk four");
        EXPECT_EQ(run.status, 0);
        // The whitespace-only line yields a bare second prompt and no request; end of input after
        // the last answer adds "\nbye".
        EXPECT_EQ(run.out, GREETING + "sagrin> answer 1\n\nsagrin> sagrin> answer 2\n\nsagrin> answer 3\n\n"
                                      "sagrin> answer 4\n\nsagrin> \nbye\n")
            << c.max_history;
        ASSERT_EQ(model.request_count(), 4u) << c.max_history;
        std::vector<RecordedRequest> requests = model.requests();
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(history_sent(requests[i]).size(), c.turns_sent[i]) << c.max_history;
        // Only the capped case has a window that slides, so only its contents are checked by name.
        if (c.max_history == "2") {
            // With the cap at 2, the 3rd question still holds both earlier exchanges; the 4th
            // drops "disk one".
            EXPECT_THAT(history_sent(requests[2]), ElementsAre("disk one|answer 1", "disk two|answer 2"));
            // The stripped line is what the history keeps.
            EXPECT_THAT(history_sent(requests[3]), ElementsAre("disk two|answer 2", "disk three|answer 3"));
        }
        std::vector<std::string> chat = chat_lines(box.log());
        // Each of the four questions logs exactly one "answered" line, whatever the window.
        EXPECT_EQ(std::count(chat.begin(), chat.end(), "INFO [chat] answered"), 4) << c.max_history;
        EXPECT_EQ(chat.back(), "INFO chat session ended (eof/interrupt at prompt)");
    }
}

// A refused turn and a failed turn are history like any other.
TEST(ChatPipe, RefusalsAndFailuresJoinTheHistory) {
    // The first reply flags out_of_scope and is shown as OUT_OF_SCOPE_REFUSAL, the second fails on
    // the key, and only the third is a plain answer.
    FakeResponsesServer model({FakeReply::text("{\"collectors\": [], \"out_of_scope\": true}"),
                               FakeReply::invalid_key(), FakeReply::text("17% used")});
    Sandbox box;
    box.use_model(model.base_url());
    ProgramRun run = box.run({"--chat"}, "tell me a joke\ndisk space?\ndisk again?\nexit\n");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(model.request_count(), 3u);
    std::vector<RecordedRequest> requests = model.requests();
    // The 3rd request carries the refusal text and the failure text as the answers of the two
    // earlier turns.
    std::vector<std::string> sent = history_sent(requests[2]);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "tell me a joke|" + OUT_OF_SCOPE_REFUSAL);
    EXPECT_THAT(sent[1], ::testing::StartsWith("disk space?|(LLM call failed"));
    EXPECT_THAT(run.out, HasSubstr("sagrin> " + OUT_OF_SCOPE_REFUSAL + "\n\nsagrin> (LLM call failed"));
    EXPECT_THAT(run.out, EndsWith("sagrin> 17% used\n\nsagrin> bye\n"));
    // The refused turn logs only its question, and the failed turn logs a WARNING; neither logs
    // "answered".
    EXPECT_THAT(chat_lines(box.log()),
                ElementsAre("INFO chat session started", banner_log_line(),
                            "INFO [chat] question received: 'tell me a joke'",
                            "INFO [chat] question received: 'disk space?'", "WARNING [chat] LLM call failed",
                            "INFO [chat] question received: 'disk again?'", "INFO [chat] answered",
                            "INFO chat session ended (user exit)"));
}

// A reply nested 100,000 deep once crashed the program; now that turn fails and the next is answered.
TEST(ChatPipe, DeeplyNestedReplyFailsOnlyItsTurn) {
    // Both nested replies go to the first question: the failure reads "after 2 attempt(s)", and
    // three requests in all leave the third reply for "disk again?".
    FakeResponsesServer model({FakeReply::text_with_member("lost", "usage", nested_arrays(100000)),
                               FakeReply::text_with_member("lost", "metadata", nested_arrays(100000)),
                               FakeReply::text("17% used")});
    Sandbox box;
    box.use_model(model.base_url());
    box.without_commands();
    ProgramRun run = box.run({"--chat"}, "disk space?\ndisk again?\n");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(model.request_count(), 3u);
    // The turn's failure text must name the nesting limit, not just a generic parse error.
    EXPECT_THAT(run.out, HasSubstr("sagrin> (LLM call failed after 2 attempt(s): model reply is not readable JSON (JSON "
                                   "nested too deeply at offset "));
    EXPECT_THAT(run.out, EndsWith("sagrin> 17% used\n\nsagrin> \nbye\n"));
}

// A question longer than the limit is answered cut but remembered whole.
TEST(ChatPipe, HistoryKeepsTheWholeQuestion) {
    FakeResponsesServer model({FakeReply::text("a1"), FakeReply::text("a2")});
    Sandbox box;
    box.use_model(model.base_url());
    // A limit of 4 cuts "disk space left?" to "disk" for the model prompt only.
    box.set("SAGRIN_MAX_QUESTION_LENGTH", "4");
    ProgramRun run = box.run({"--chat"}, "disk space left?\ndisk\n");
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(model.request_count(), 2u);
    std::vector<RecordedRequest> requests = model.requests();
    // The first input item is the prompt built from the cut question.
    EXPECT_THAT(requests[0].json()["input"][0]["content"].get<std::string>(), ::testing::StartsWith("Question: disk\n\n"));
    // The second request remembers the full text of the first question.
    EXPECT_THAT(history_sent(requests[1]), ElementsAre("disk space left?|a1"));
}

// Terminal forms of the closing and cancel lines, wrapped in escape sequences and using "\r\n" as
// a terminal shows them.
const std::string BYE = "\x1b[2m\r\nbye\x1b[0m\r\n";
const std::string TURN_CANCELLED = "\x1b[33m\r\n[cancelled]\x1b[0m\r\n";

TEST(ChatTerminal, CtrlCAtThePromptEndsTheSessionWith0) {
    Sandbox box;
    // Run under a pseudo-terminal, so the program sees a terminal and uses the styled output
    // expected below.
    PtyProgram chat(box.argv({"--chat"}), box.options());
    ASSERT_TRUE(chat.wait_for("sagrin> ")) << chat.output();
    chat.interrupt();
    // Ctrl-C at an idle prompt ends the session normally, with status 0.
    EXPECT_EQ(chat.wait_exit(10), 0);
    // "^C" is the terminal's own echo of the key.
    EXPECT_EQ(chat.output(), "\x1b[1msagrin chat\x1b[0m - ask a question about this server. Type 'exit' or 'quit' "
                             "to leave.\r\n\r\n\x1b[2m" + banner_line() + "\x1b[0m\r\nsagrin> ^C" + BYE);
    EXPECT_EQ(chat_lines(box.log()).back(), "INFO chat session ended (eof/interrupt at prompt)");
}

// Ctrl-C while the model takes its time cancels only that turn; it leaves no history.
TEST(ChatTerminal, CtrlCDuringTheAnswerCancelsOnlyThatTurn) {
    // The first reply is held back by after(2), giving time to interrupt the turn; the second
    // comes at once.
    FakeResponsesServer model({FakeReply::text("too late").after(2), FakeReply::text("second answer")});
    Sandbox box;
    box.use_model(model.base_url());
    PtyProgram chat(box.argv({"--chat"}), box.options());
    ASSERT_TRUE(chat.wait_for("sagrin> "));
    chat.type("how much disk space?\n");
    // Waiting for the collection notice puts the Ctrl-C after collection, while the model reply is
    // still pending.
    ASSERT_TRUE(chat.wait_for("collected: disk")) << chat.output();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    chat.interrupt();
    // Only the turn ends: the cancel line is printed and a fresh prompt follows.
    ASSERT_TRUE(chat.wait_for(TURN_CANCELLED + "sagrin> ")) << chat.output();
    chat.type("disk again?\n");
    ASSERT_TRUE(chat.wait_for("second answer")) << chat.output();
    chat.type("exit\n");
    EXPECT_EQ(chat.wait_exit(10), 0);
    EXPECT_THAT(chat.output(), EndsWith("\x1b[2mbye\x1b[0m\r\n"));
    ASSERT_EQ(model.request_count(), 2u);
    // A single input item means the request holds only its own question, so the cancelled turn
    // left no history behind.
    EXPECT_EQ(model.requests()[1].json()["input"].size(), 1u) << "the cancelled turn joined the history";
    std::vector<std::string> chat_log = chat_lines(box.log());
    EXPECT_NE(std::find(chat_log.begin(), chat_log.end(), "WARNING [chat] turn cancelled mid-run"), chat_log.end());
    EXPECT_EQ(chat_log.back(), "INFO chat session ended (user exit)");
}

// Ctrl-C while a collector waits for a command: the turn ends and so does the command.
TEST(ChatTerminal, CtrlCDuringCollectionLeavesNoChildBehind) {
    Sandbox box;
    // The fake command is told to run slowly and to write its process id to a file, so the test
    // can find the child.
    box.set("FAKE_SLOW_SECONDS", "30");
    box.set("FAKE_PIDFILE", (box / "ps.pid").string());
    PtyProgram chat(box.argv({"--chat"}), box.options());
    ASSERT_TRUE(chat.wait_for("sagrin> "));
    chat.type("cpu load?\n");
    // Waits until the pid file appears, using up to 500 short waits for a byte the output is not
    // expected to hold, as a bounded pause.
    for (int i = 0; i < 500 && !std::filesystem::exists(box / "ps.pid"); ++i) chat.wait_for("\x01", 0.02);
    ASSERT_TRUE(std::filesystem::exists(box / "ps.pid")) << chat.output();
    // One more short pause before the Ctrl-C.
    chat.wait_for("\x01", 0.1);
    chat.interrupt();
    ASSERT_TRUE(chat.wait_for(TURN_CANCELLED + "sagrin> ")) << chat.output();
    pid_t ps = std::stoi(box.read("ps.pid"));
    // The command started for the cancelled turn must be gone by the time the prompt returns.
    EXPECT_TRUE(process_ended(ps)) << "the fake ps outlived its turn";
    chat.interrupt();  // a second Ctrl-C, now at the prompt, ends the session
    EXPECT_EQ(chat.wait_exit(10), 0);
    // The terminal echo "^C" comes after the new prompt, then the closing line.
    EXPECT_THAT(chat.output(), EndsWith(TURN_CANCELLED + "sagrin> ^C" + BYE));
}

}  // namespace
}  // namespace sagrin::testing
