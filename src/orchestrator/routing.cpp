/*
 * Decides which collectors a question concerns. Each catalog entry's keywords become word-start
 * regexes matched against the Unicode lower-cased question. Keyword matches decide alone unless a
 * broad-intent phrase also appears. Otherwise the classifier is asked once: an out_of_scope value
 * of true ends routing with no collectors, and a missing or empty collector list falls back to
 * every catalog name.
 */
#include "orchestrator/routing.hpp"

#include "catalog/catalog.hpp"
#include "common/loader.hpp"
#include "common/regex.hpp"
#include "llm/api.hpp"
#include "opsledger/opsledger.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cctype>

namespace sagrin::orchestrator {

// Built during static initialisation, before ROUTE_PATTERNS in the same file, which reads it.
const KeywordTable ROUTES = [] {
    KeywordTable routes;
    for (const catalog::CatalogEntry& entry : catalog::CATALOG)
        routes.emplace_back(std::string(entry.name), catalog::keywords_of(entry));
    return routes;
}();

// These are matched as plain substrings, not at word starts: "is everything ok" contains both
// "everything" and "is everything".
const std::vector<std::string> BROAD_INTENT_PHRASES = {
    "health check", "overview",     "everything",  "general status", "anything wrong",
    "full check",   "summary",      "all systems", "is everything",
};

namespace {

using RoutePatterns = std::vector<std::pair<std::string, std::vector<Regex>>>;

// A backslash before any ASCII character other than a letter or digit makes it literal.
std::string escaped(std::string_view keyword) {
    std::string out;
    for (char c : keyword) {
        // "api-key" becomes "api\-key". Letters and digits stay bare because a backslash before
        // them would form escapes such as \d. Bytes of 0x80 and above are left alone, so multibyte
        // UTF-8 stays whole.
        if (static_cast<unsigned char>(c) < 0x80 && !std::isalnum(static_cast<unsigned char>(c))) out.push_back('\\');
        out.push_back(c);
    }
    return out;
}

// "\b" before the keyword and nothing after it: a keyword matches where a word begins,
// so "log" finds "logs" and "login" but not "syslog" or "my_log".
RoutePatterns build_route_patterns() {
    RoutePatterns patterns;
    for (const auto& [name, keywords] : ROUTES) {
        std::vector<Regex> compiled;
        for (const std::string& keyword : keywords) {
            compiled.emplace_back("\\b" + escaped(keyword), Regex::UNICODE_CLASSES | Regex::JIT);
        }
        patterns.emplace_back(name, std::move(compiled));
    }
    return patterns;
}

const RoutePatterns ROUTE_PATTERNS = build_route_patterns();

std::vector<std::string> classified_names(const json& classification) {
    std::vector<std::string> names;
    auto found = classification.find("collectors");
    if (found != classification.end() && found->is_array()) {
        for (const json& name : *found) {
            // Non-string entries are dropped without a log.
            if (name.is_string()) names.push_back(name.get<std::string>());
        }
    }
    return names;
}

}  // namespace

std::string lower_case(std::string_view text) {
    // Bytes that are not UTF-8 come in as U+FFFD.
    icu::UnicodeString unicode =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    // The root locale applies no language-specific rules, so the same question lowers the same way
    // wherever the program runs.
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

std::vector<std::string> select_collectors(std::string_view question) {
    // This function lowers its own input, so route_question passes the raw question.
    const std::string lowered = lower_case(question);
    std::vector<std::string> matched;
    for (const auto& [name, patterns] : ROUTE_PATTERNS) {
        bool found = std::any_of(patterns.begin(), patterns.end(), [&](const Regex& pattern) {
            // ICU wrote `lowered`, so it is valid UTF-8.
            return pattern.find_in_valid_utf8(lowered).has_value();
        });
        // A collector is listed once however many of its keywords match.
        if (found) matched.push_back(name);
    }
    return matched;
}

bool has_broad_intent(std::string_view question_lower) {
    return std::any_of(BROAD_INTENT_PHRASES.begin(), BROAD_INTENT_PHRASES.end(), [&](const std::string& phrase) {
        // The phrases are lower-case, so a question that has not been lowered would miss
        // "Overview".
        return question_lower.find(phrase) != std::string_view::npos;
    });
}

RoutingDecision route_question(const std::string& question, const Classifier& classify) {
    const std::string lowered = lower_case(question);
    std::vector<std::string> matched = select_collectors(question);
    const bool broad = has_broad_intent(lowered);

    // "disk usage" routes by keyword, while "health check of disk" escalates because of its
    // broad-intent phrase.
    if (!matched.empty() && !broad) {
        opsledger::debug("keyword routing matched %s for: %r", {matched, question});
        return {std::move(matched), false};
    }

    const char* reason = matched.empty() ? "no keyword match" : "broad-intent phrase";
    opsledger::info("escalating to AI classification (%s) for: %r", {reason, question});
    const json classification = classify(question);

    auto out_of_scope = classification.find("out_of_scope");
    // Only the boolean true counts.
    if (out_of_scope != classification.end() && *out_of_scope == true) {
        opsledger::info("AI classification: out of scope for: %r", {question});
        return {{}, true};
    }
    std::vector<std::string> names = classified_names(classification);
    // Names are not checked against the catalog, so an unknown name reaches run_collector, which
    // throws std::invalid_argument.
    if (names.empty()) names.assign(catalog::CATALOG_NAMES.begin(), catalog::CATALOG_NAMES.end());
    opsledger::info("AI classification result: collectors=%s for: %r", {names, question});
    return {std::move(names), false};
}

RoutingDecision route_question(const std::string& question) {
    // The LLM library is loaded even when keyword routing will decide alone.
    const auto& llm = load_api<llm::LlmApi>("sagrin_llm", "sagrin_llm_api");
    return route_question(question, llm.classify_question);
}

}  // namespace sagrin::orchestrator
