#include "collectors/auth/auth.hpp"
#include "common/text_lines.hpp"
#include "common/unicode.hpp"

#include <string>
#include <vector>

namespace sagrin::collectors::auth {
namespace {

// Only user and terminal are taken apart: the later columns of `last` shift with the host
// name's length and with whether the session is still open.
void append_login(json& records, const std::string& line) {
    std::vector<std::string> fields = split_white_space(line, 2);
    if (fields.size() < 2) return;
    records.push_back({{"user", fields[0]},
                       {"terminal", fields[1]},
                       {"detail", fields.size() == 3 ? fields[2] : std::string()}});
}

bool is_history_trailer(const std::string& line) {
    return line.ends_with("begins") || line.find("wtmp begins") != std::string::npos ||
           line.find("btmp begins") != std::string::npos;
}

template <typename Keep>
json parse_login_lines(std::string_view output, Keep keep) {
    json records = json::array();
    for (std::string_view raw : output_line_views(output)) {
        std::string line = strip_white_space(raw);
        if (!line.empty() && keep(line)) append_login(records, line);
    }
    return records;
}

}  // namespace

json parse_who(std::string_view output) {
    return parse_login_lines(output, [](const std::string&) { return true; });
}

json parse_last_style(std::string_view output) {
    return parse_login_lines(output, [](const std::string& line) { return !is_history_trailer(line); });
}

}  // namespace sagrin::collectors::auth
