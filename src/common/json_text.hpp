#pragma once
// The JSON text form: how every value tree is printed, saved and put into model requests.

#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sagrin {

using json = nlohmann::ordered_json;

struct JsonTextError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Two-space indentation, ASCII only (\uXXXX escapes, lower-case hex, surrogate pairs),
// shortest round-trip decimals always with a point or exponent, NaN/Infinity/-Infinity,
// {} and [] when empty, insertion order kept, no trailing line break.
std::string to_json_text(const json& value);

// Reads exactly one JSON value, white space around it allowed; accepts everything
// to_json_text writes (NaN, Infinity and -Infinity included). Integers stay integers,
// numbers with a point or exponent become decimals. Throws JsonTextError otherwise.
json parse_json_text(std::string_view text);

// One line of JSON-lines output: the line as printed, pointing into the output, and its value.
struct JsonLine {
    std::string_view text;
    json value;
};

// The lines of a command's JSON-lines output, split as output_line_views splits it; blank
// lines and lines that are not JSON are passed over without a word.
std::vector<JsonLine> read_json_lines(std::string_view output);

}  // namespace sagrin
