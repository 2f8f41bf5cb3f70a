/*
 * Builds the inputs for three model requests: a question about one server report with optional
 * chat history, a comparison of two reports, and a saved health-check document. Each input goes to
 * detail::call_openai with its own fixed system prompt and the caller's retry count. The public
 * entry points differ only in which prompt and which input builder they pair. The builders check
 * their JSON arguments and throw std::invalid_argument before any request is made.
 */
#include "llm/internal.hpp"

#include <stdexcept>

namespace sagrin::llm {

// The system prompt for answer_question. It refers to report fields by their JSON keys
// (collectors_run, ok: false), so the model's guidance relies on reports keeping those keys.
const std::string SYSTEM_PROMPT =
    "You are sagrin, a server diagnostics assistant. Answer questions about a single Linux server using ONLY the "
    "JSON system report provided in the message - real data collected moments ago from that server. Be direct and "
    "specific: cite actual numbers, names, and states from the report rather than generic advice. If the report "
    "doesn't contain what's needed to answer, say so plainly instead of guessing. If a collector's data shows ok: "
    "false or a permission-related note, mention that limitation (e.g. 'needs sudo to check this') rather than "
    "silently ignoring it or pretending the data doesn't exist. Before answering, check the report's "
    "collectors_run list against what the question actually asks about. If part of the question touches an area "
    "no collector in collectors_run covers, say so explicitly instead of treating it as fine or checked - never "
    "imply something was verified just because it's absent from the data. Keep answers short and to the point - "
    "this is a CLI tool, not an essay. Format for a plain terminal, not a markdown renderer: no '#' headers, no "
    "nested/multi-level formatting. Plain sentences or a simple '- ' list are enough. If the answer covers more "
    "than one topic (e.g. disk and services), start each section with a short bold label on its own line, like "
    "'**Disk:**', followed by its '- ' bullets - never a bare 'Disk:' with no bold. Bold (**word**) elsewhere on a "
    "key term, or `code` around a file/command name, is fine too - keep it minimal.\n"
    "\n"
    "For a troubleshooting-style question (why is X high/failing, what's causing this, how do I fix it), name the "
    "specific thing responsible from the report - an exact process name and PID, service name, or job - never "
    "just 'something is using resources'. You may suggest a concrete fix as a `code`-wrapped command (e.g. `kill "
    "1234`, `systemctl restart nginx`), but you are only suggesting it: sagrin never runs anything itself, so "
    "phrase it as something the user would run, never as something you did or are about to do. Before suggesting "
    "anything that kills, restarts, or deletes something, say what that would affect - use the report (is it an "
    "active service other things route through, does something else depend on it) plus general knowledge of what "
    "that process/service normally does. Be clear this impact assessment is your best judgment, not a guarantee - "
    "the report has no dependency graph, so say when you're not sure of the full blast radius rather than stating "
    "it as settled fact.";

// The system prompt for answer_diff. It tells the model that both reports are full collections,
// but diff_input only checks that each one is a JSON object.
const std::string DIFF_SYSTEM_PROMPT =
    "You are sagrin, comparing two system reports of the same Linux server taken at two different times - "
    "'previous' and 'current', both JSON, from orchestrator.collect_all() (every collector, not a question-routed "
    "subset). Describe what materially changed between them: disk usage, failed/newly-failed services, "
    "load/process changes, new log errors, new Docker containers, login activity, etc. Call out anything that got "
    "worse prominently, anything that improved briefly, and say plainly if nothing meaningful changed rather than "
    "inventing a difference. Ignore noise - a PID changing for the same process, load average jitter of a few "
    "hundredths. Format for a plain terminal: no '#' headers, `**Label:**` bold for each section if there's more "
    "than one topic, '- ' bullets, keep it short.";

// The system prompt for generate_report. It is the only one of the three prompts that asks for
// Markdown headers and tables; the other two ask for plain terminal text.
const std::string REPORT_SYSTEM_PROMPT =
    "You are sagrin, generating a saved health-check report document for a single Linux server, from the JSON "
    "system report provided - real data collected moments ago. Unlike a terminal answer, this becomes a saved "
    "Markdown file someone might paste into a ticket or a handoff doc - proper Markdown headers (#), bullet lists, "
    "and a short summary table are all fine here, this is the one place that formatting is encouraged rather than "
    "avoided. Structure it with one section per topic covered by the report's collectors_run (processes, disk, "
    "services, logs, network, cron, permissions, auth, docker - whichever ran). For each section, state the "
    "current numbers plainly and flag anything that looks worth attention (high usage, failed services, "
    "security-relevant permission issues) - but don't invent urgency where there isn't any. If a collector's data "
    "shows ok: false or a permission-related note, say so rather than silently skipping that section. End with a "
    "short 'Summary' section: overall healthy, or what needs attention.";

namespace {

// Builds one chat entry of the form {"role": role, "content": content}. The content is taken by
// value and moved in, so a large report text passed as a temporary is not copied a second time.
json message(const char* role, std::string content) {
    json entry = json::object();
    entry["role"] = role;
    entry["content"] = std::move(content);
    return entry;
}

// Reads a required string field from one history turn. It throws std::invalid_argument when the
// turn is not an object, lacks the field, or holds a non-string there. For example, {"question":
// 5} gives "chat turn question is not a text". An empty string is accepted.
std::string turn_text(const json& turn, const char* field) {
    if (!turn.is_object()) throw std::invalid_argument("chat turn is not an object");
    auto found = turn.find(field);
    if (found == turn.end()) throw std::invalid_argument(std::string("chat turn has no ") + field);
    if (!found->is_string()) throw std::invalid_argument(std::string("chat turn ") + field + " is not a text");
    return found->get<std::string>();
}

// A hand-edited baseline may hold anything here; texts go in as they are.
std::string collected_at_text(const json& report) {
    // The report must be a JSON object; diff_input checks this before calling. A missing or null
    // value gives "None", a string is used unquoted, and any other value, such as the number 42,
    // is shown through dump() as 42.
    auto found = report.find("collected_at");
    if (found == report.end() || found->is_null()) return "None";
    if (found->is_string()) return found->get<std::string>();
    return found->dump();
}

}  // namespace

// Turns history into alternating user and assistant messages, in the order given, then appends the
// new question as the final user message. For example, two history turns give five messages. Only
// the last message carries the report; earlier turns carry their question and answer text alone.
json detail::build_messages(const std::string& question, const json& report, const json& history) {
    // A null history means there are no earlier turns. Any other value that is not an array is
    // rejected before any message is built.
    if (!history.is_null() && !history.is_array()) throw std::invalid_argument("chat history is not a list");
    json messages = json::array();
    if (history.is_array()) {
        for (const json& turn : history) {
            messages.push_back(message("user", turn_text(turn, "question")));
            messages.push_back(message("assistant", turn_text(turn, "answer")));
        }
    }
    // The question comes first, then the full report text, so every new question is sent with a
    // report collected for it.
    messages.push_back(message("user", "Question: " + question + "\n\nSystem report (JSON):\n" + to_json_text(report)));
    return messages;
}

// Both reports must be JSON objects. The output puts the previous report first and labels each
// report with its collected_at text, for example "Previous report (collected None):" when that key
// is absent.
std::string detail::diff_input(const json& previous_report, const json& current_report) {
    if (!previous_report.is_object()) throw std::invalid_argument("previous report is not an object");
    if (!current_report.is_object()) throw std::invalid_argument("current report is not an object");
    return "Previous report (collected " + collected_at_text(previous_report) + "):\n" + to_json_text(previous_report) +
           "\n\nCurrent report (collected " + collected_at_text(current_report) + "):\n" + to_json_text(current_report);
}

std::string detail::report_input(const json& report) { return "System report (JSON):\n" + to_json_text(report); }

// build_messages returns a JSON message list, while diff_input and report_input return plain text,
// so detail::call_openai is called with either form.
std::string answer_question(const std::string& question, const json& report, const json& history, int max_retries) {
    return detail::call_openai(SYSTEM_PROMPT, detail::build_messages(question, report, history), max_retries);
}

std::string answer_diff(const json& previous_report, const json& current_report, int max_retries) {
    return detail::call_openai(DIFF_SYSTEM_PROMPT, detail::diff_input(previous_report, current_report), max_retries);
}

std::string generate_report(const json& report, int max_retries) {
    return detail::call_openai(REPORT_SYSTEM_PROMPT, detail::report_input(report), max_retries);
}

}  // namespace sagrin::llm
