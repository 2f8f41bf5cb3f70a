#pragma once
// Question routing: which collectors a question concerns, by keywords first and by the
// model's classification when keywords say nothing or the question asks broadly.

#include "common/json_text.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sagrin::orchestrator {

using KeywordTable = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Collector name to its keywords, in the collector order.
extern const KeywordTable ROUTES;
extern const std::vector<std::string> BROAD_INTENT_PHRASES;

struct RoutingDecision {
    std::vector<std::string> names;
    bool out_of_scope = false;
};

// The model's routing classification: {"collectors": [...], "out_of_scope": bool}.
using Classifier = std::function<json(const std::string& question)>;

// Full Unicode lower-casing (special and context-dependent mappings included).
std::string lower_case(std::string_view text);

// Collectors whose keywords begin a word of the lower-cased question, in collector order.
std::vector<std::string> select_collectors(std::string_view question);

bool has_broad_intent(std::string_view question_lower);

// Routing with the given classifier, asked at most once.
RoutingDecision route_question(const std::string& question, const Classifier& classify);

// Routing with the LLM integration's classifier, loaded before anything else is done.
RoutingDecision route_question(const std::string& question);

}  // namespace sagrin::orchestrator
