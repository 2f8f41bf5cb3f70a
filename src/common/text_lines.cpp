/*
 * Cuts texts into lines as views into the text, without copying. line_feed_pieces splits at every
 * LF. file_lines steps through next_line_end, so a final line end adds no empty line.
 * output_line_views trims first, and the string versions copy the views.
 */
#include "common/text_lines.hpp"

#include "common/unicode.hpp"

#include <utility>

namespace sagrin {

std::vector<std::string_view> line_feed_pieces(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    // The final push takes whatever follows the last feed, so "a\nb\n" gives "a", "b" and "".
    for (std::size_t feed; (feed = text.find('\n', start)) != std::string_view::npos; start = feed + 1)
        lines.push_back(text.substr(start, feed - start));
    lines.push_back(text.substr(start));
    return lines;
}

std::vector<std::string> split_at_line_feeds(std::string_view text) {
    std::vector<std::string_view> pieces = line_feed_pieces(text);
    return std::vector<std::string>(pieces.begin(), pieces.end());
}

namespace {

// Where the first line end at or after `from` starts, and how many bytes it takes; npos when
// there is none.
std::pair<std::size_t, std::size_t> next_line_end(std::string_view text, std::size_t from, LineEnds ends) {
    // A missing LF comes back as npos, which the caller treats as the end of the text.
    if (ends == LineEnds::line_feed) return {text.find('\n', from), 1};
    const bool any = ends == LineEnds::any_break;
    for (std::size_t i = from; i < text.size(); ++i) {
        const unsigned char byte = static_cast<unsigned char>(text[i]);
        const std::string_view rest = text.substr(i);
        // CR is tested before LF, so CR LF is one end of two bytes rather than two ends.
        if (byte == '\r') return {i, rest.starts_with("\r\n") ? 2 : 1};
        if (byte == '\n' || (any && (byte == 0x0B || byte == 0x0C || (byte >= 0x1C && byte <= 0x1E)))) return {i, 1};
        if (any && rest.starts_with("\xC2\x85")) return {i, 2};  // NEL
        if (any && (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9"))) return {i, 3};  // LS, PS
    }
    return {std::string_view::npos, 0};
}

}  // namespace

std::vector<std::string_view> file_lines(std::string_view text, LineEnds ends) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto [end, length] = next_line_end(text, start, ends);
        // With no end found, substr(start, npos) takes the rest. The loop stops once start reaches
        // the size, so "a\n" gives only "a" and "" gives nothing.
        lines.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
        if (end == std::string_view::npos) break;
        start = end + length;
    }
    return lines;
}

std::vector<std::string_view> output_line_views(std::string_view out) {
    // A blank output returns nothing, rather than the single empty piece line_feed_pieces would
    // give.
    const std::string_view text = strip_white_space_view(out);
    if (text.empty()) return {};
    return line_feed_pieces(text);
}

std::vector<std::string> output_lines(std::string_view out) {
    std::vector<std::string_view> views = output_line_views(out);
    return std::vector<std::string>(views.begin(), views.end());
}

}  // namespace sagrin
