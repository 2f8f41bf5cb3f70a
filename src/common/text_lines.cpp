#include "common/text_lines.hpp"

#include "common/unicode.hpp"

namespace sagrin {

std::vector<std::string_view> line_feed_pieces(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t feed; (feed = text.find('\n', start)) != std::string_view::npos; start = feed + 1)
        lines.push_back(text.substr(start, feed - start));
    lines.push_back(text.substr(start));
    return lines;
}

std::vector<std::string> split_at_line_feeds(std::string_view text) {
    std::vector<std::string_view> pieces = line_feed_pieces(text);
    return std::vector<std::string>(pieces.begin(), pieces.end());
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

std::vector<std::string_view> output_line_views(std::string_view out) {
    const std::string_view text = strip_white_space_view(out);
    if (text.empty()) return {};
    return line_feed_pieces(text);
}

std::vector<std::string> output_lines(std::string_view out) {
    std::vector<std::string_view> views = output_line_views(out);
    return std::vector<std::string>(views.begin(), views.end());
}

}  // namespace sagrin
