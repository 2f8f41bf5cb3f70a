#include "common/text_lines.hpp"

#include "common/unicode.hpp"

namespace sagrin {

std::vector<std::string> split_at_line_feeds(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t feed; (feed = text.find('\n', start)) != std::string_view::npos; start = feed + 1)
        lines.emplace_back(text.substr(start, feed - start));
    lines.emplace_back(text.substr(start));
    return lines;
}

std::vector<std::string_view> file_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t feed = text.find('\n');
        lines.push_back(text.substr(0, feed));
        if (feed == std::string_view::npos) break;
        text.remove_prefix(feed + 1);
    }
    return lines;
}

std::vector<std::string> output_lines(std::string_view out) {
    const std::string text = strip_white_space(out);
    if (text.empty()) return {};
    return split_at_line_feeds(text);
}

}  // namespace sagrin
