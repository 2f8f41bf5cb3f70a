/*
 * Asks the model which data collectors a question needs and reduces its reply to a fixed shape.
 * classify_question builds the input from the catalogue and the question and sends it with the
 * routing instructions. It then pulls JSON out of the reply text and normalises it with
 * read_classification. A tripped guardrail, or any std::exception along that path, yields
 * routing_fallback, which names every collector in catalogue order and marks the question as in
 * scope. Either way, the result has a "collectors" array of catalogue names and a boolean
 * "out_of_scope".
 */
#include "catalog/catalog.hpp"
#include "common/unicode.hpp"
#include "llm/internal.hpp"
#include "opsledger/opsledger.hpp"

#include <exception>
#include <utility>

namespace sagrin::llm {

namespace {

// The order of the catalogue is the collector order: of the list the model sees and of the fallback.
constexpr const auto& COLLECTOR_DESCRIPTIONS = catalog::CATALOG;

bool is_collector_name(const std::string& name) {
    // This is a linear scan of the catalogue, and names must match exactly, case included.
    for (const auto& entry : COLLECTOR_DESCRIPTIONS)
        if (name == entry.name) return true;
    return false;
}

// Truth as the reply's author meant it loosely: empty and zero values are false, anything
// else (the text "false" included) is true.
bool truth_of(const json& value) {
    // The number 0 and the text "" are false, while the text "0" is true.
    switch (value.type()) {
        case json::value_t::null: return false;
        case json::value_t::boolean: return value.get<bool>();
        case json::value_t::number_integer: return value.get<long long>() != 0;
        case json::value_t::number_unsigned: return value.get<unsigned long long>() != 0;
        case json::value_t::number_float: return value.get<double>() != 0.0;
        case json::value_t::string: return !value.get_ref<const std::string&>().empty();
        case json::value_t::array:
        case json::value_t::object:
        case json::value_t::binary: return !value.empty();
        case json::value_t::discarded: return false;
    }
    return false;
}

}  // namespace

const std::string ROUTING_INSTRUCTIONS =
    "You are the routing component of sagrin, a CLI that diagnoses a single Linux server. Given a question, "
    "decide which data collectors are relevant. Reply with ONLY a JSON object, no other text, in exactly this "
    "form:\n"
    "{\"collectors\": [\"name1\", \"name2\"], \"out_of_scope\": false}\n"
    "\n"
    "Rules:\n"
    "- \"collectors\" must only contain names from the list given, and may be an empty list.\n"
    "- Set \"out_of_scope\" to true only if the question has nothing to do with this single server's own state - "
    "e.g. it asks about Kubernetes, other machines, cloud services unrelated to this box, or general knowledge "
    "unrelated to system diagnostics. When true, \"collectors\" must be an empty list.\n"
    "- If the question is broad (e.g. \"full health check\", \"is everything OK\") but still about this server, "
    "include every collector that plausibly matters, not just one.";

std::string detail::routing_input(const std::string& question) {
    std::string text = "Collectors:\n";
    // Entries are joined by line breaks with none after the last. For two entries the input is
    // "Collectors:\n- a: ...\n- b: ...\n\nQuestion: ...".
    for (std::size_t i = 0; i < COLLECTOR_DESCRIPTIONS.size(); ++i) {
        if (i > 0) text += "\n";
        text += "- " + std::string(COLLECTOR_DESCRIPTIONS[i].name) + ": " + std::string(COLLECTOR_DESCRIPTIONS[i].description);
    }
    return text + "\n\nQuestion: " + question;
}

json detail::extract_json(std::string_view text) {
    std::string body = strip_white_space(text);
    // A fenced reply such as ```json {...} ``` is unwrapped. Every backtick at both ends is
    // removed, then a leading "json" tag. Backticks inside the body stay.
    if (body.starts_with("```")) {
        std::size_t first = body.find_first_not_of('`');
        std::size_t last = body.find_last_not_of('`');
        body = first == std::string::npos ? std::string() : body.substr(first, last - first + 1);
        if (body.starts_with("json")) body.erase(0, 4);
    }
    return parse_json_text(strip_white_space(body));
}

json detail::read_classification(const json& parsed) {
    // Anything but an object throws, which classify_question turns into the fallback.
    if (!parsed.is_object()) throw std::runtime_error("routing reply is not a JSON object");

    json names = json::array();
    auto keep = [&names](const std::string& name) {
        if (is_collector_name(name)) names.push_back(name);
    };
    // A missing "collectors" member gives an empty list, not the fallback.
    auto collectors = parsed.find("collectors");
    if (collectors != parsed.end()) {
        if (collectors->is_array()) {
            for (const json& element : *collectors) {
                // Numbers, booleans and null in the list are skipped silently, while a nested list
                // or object throws.
                if (element.is_array() || element.is_object())
                    throw std::runtime_error("routing reply names a collector with a list or object");
                // Unknown names are dropped. Duplicates and the model's order are kept as given.
                if (element.is_string()) keep(element.get<std::string>());
            }
        } else if (collectors->is_object()) {
            // An object's keys are read as names whatever their values, so a key equal to a
            // collector name selects it.
            for (const auto& member : collectors->items()) keep(member.key());
        } else if (!collectors->is_string()) {
            // A text is walked letter by letter, and no single letter names a collector.
            throw std::runtime_error("routing reply \"collectors\" is not a list");
        }
    }
    auto out_of_scope = parsed.find("out_of_scope");
    // A missing flag is false.
    bool flag = out_of_scope != parsed.end() && truth_of(*out_of_scope);

    json classification = json::object();
    // The names are kept even when the flag is true. The instructions ask for an empty list then,
    // but nothing here empties it.
    classification["collectors"] = std::move(names);
    classification["out_of_scope"] = flag;
    return classification;
}

json detail::routing_fallback() {
    json names = json::array();
    for (const auto& entry : COLLECTOR_DESCRIPTIONS) names.push_back(entry.name);
    json classification = json::object();
    classification["collectors"] = std::move(names);
    classification["out_of_scope"] = false;
    return classification;
}

json classify_question(const std::string& question) {
    const std::string input_text = detail::routing_input(question);
    // The input is built first, and no request is sent when the guardrail says no.
    if (!detail::guardrail_ok()) return detail::routing_fallback();
    try {
        ModelResponse response = create_response(detail::state().model, ROUTING_INSTRUCTIONS, input_text);
        // The cost is logged before the reply is parsed, so it is logged even when parsing then
        // throws.
        detail::log_cost(response);
        return detail::read_classification(detail::extract_json(response.text()));
    } catch (const std::exception& e) {
        opsledger::warning("classify_question failed, falling back to all collectors: %s", {e.what()});
        return detail::routing_fallback();
    }
}

}  // namespace sagrin::llm
