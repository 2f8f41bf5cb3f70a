#include "ui/wrap.hpp"

#include "common/regex.hpp"
#include "common/unicode.hpp"

#include <algorithm>

namespace sagrin::ui {

namespace {

constexpr std::size_t TAB_SIZE = 8;

// Tabs expanded, then every wrapping white-space character made a blank. Only these six
// count as white space here; a no-break space stays part of its word.
std::u32string munge_white_space(std::u32string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c == U'\t') {
            out.append(TAB_SIZE - out.size() % TAB_SIZE, U' ');
        } else if (c == U'\n' || c == U'\v' || c == U'\f' || c == U'\r') {
            out.push_back(U' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// A run of blanks; a dash of two or more hyphens between words; or a word, ended after a
// hyphen that joins two letters-only parts, before a blank or the end, or before a dash.
const Regex& chunk_pattern() {
    static const Regex pattern(
        "([\\t\\n\\x0b\\x0c\\r ]+"
        "|(?<=[\\w!\"'&.,?])-{2,}(?=\\w)"
        "|[^\\t\\n\\x0b\\x0c\\r ]+?"
        "(?:-(?:(?<=[^\\d\\W]{2}-)|(?<=[^\\d\\W]-[^\\d\\W]-))(?=[^\\d\\W]-?[^\\d\\W])"
        "|(?=[\\t\\n\\x0b\\x0c\\r ]|\\z)"
        "|(?<=[\\w!\"'&.,?])(?=-{2,}\\w)))",
        Regex::UNICODE_CLASSES | Regex::NO_MATCH_ON_LIMIT);
    return pattern;
}

std::vector<std::u32string> split_chunks(const std::string& text) {
    std::vector<std::u32string> chunks;
    auto keep = [&](std::string_view piece) {
        if (!piece.empty()) chunks.push_back(utf8_to_u32(piece));
    };
    std::size_t pos = 0;
    for (const RegexMatch& match : chunk_pattern().find_all(text)) {
        keep(std::string_view(text).substr(pos, match.begin - pos));
        keep(match.group(text, 0));
        pos = match.end;
    }
    keep(std::string_view(text).substr(pos));
    return chunks;
}

// After munging, the blank is the only white space left that wrapping knows.
bool is_blank(std::u32string_view chunk) {
    return chunk.find_first_not_of(U' ') == std::u32string_view::npos;
}

// Fills the room left on the line with the head of a chunk longer than a line, breaking
// after its last hyphen in that room when something other than hyphens stands before it.
// Only the room is looked at, so a long run is cut in time proportional to its length.
void cut_long_chunk(std::u32string_view& chunk, std::vector<std::u32string_view>& line, std::size_t room) {
    std::size_t end = room;
    std::size_t hyphen = room == 0 ? std::u32string_view::npos : chunk.rfind(U'-', room - 1);
    if (hyphen != std::u32string_view::npos && hyphen > 0 &&
        chunk.substr(0, hyphen).find_first_not_of(U'-') != std::u32string_view::npos)
        end = hyphen + 1;
    line.push_back(chunk.substr(0, end));
    chunk.remove_prefix(end);
}

}  // namespace

std::vector<std::string> wrap_text(std::string_view text, std::size_t width) {
    width = std::max<std::size_t>(width, 1);
    const std::vector<std::u32string> storage = split_chunks(u32_to_utf8(munge_white_space(utf8_to_u32(text))));
    // Views, so that cutting a long word line by line does not copy what is left of it.
    std::vector<std::u32string_view> chunks(storage.begin(), storage.end());
    std::vector<std::string> lines;
    std::size_t next = 0;
    while (next < chunks.size()) {
        if (!lines.empty() && is_blank(chunks[next])) ++next;
        std::vector<std::u32string_view> line;
        std::size_t length = 0;
        while (next < chunks.size() && length + chunks[next].size() <= width) {
            length += chunks[next].size();
            line.push_back(chunks[next++]);
        }
        if (next < chunks.size() && chunks[next].size() > width)
            cut_long_chunk(chunks[next], line, width - length);
        while (!line.empty() && is_blank(line.back())) line.pop_back();
        if (line.empty()) continue;
        std::u32string joined;
        for (std::u32string_view piece : line) joined += piece;
        lines.push_back(u32_to_utf8(joined));
    }
    return lines;
}

std::vector<std::pair<std::string, std::string>> wrap_row(std::string_view prefix,
                                                          std::string_view content,
                                                          std::size_t width) {
    std::size_t prefix_length = code_point_count(prefix);
    std::size_t wrap_width = std::max<std::size_t>(10, width > prefix_length ? width - prefix_length : 0);
    std::vector<std::string> pieces = wrap_text(content, wrap_width);
    if (pieces.empty()) pieces.emplace_back();
    std::vector<std::pair<std::string, std::string>> rows;
    std::string continuation(prefix_length, ' ');
    for (std::size_t i = 0; i < pieces.size(); ++i)
        rows.emplace_back(i == 0 ? std::string(prefix) : continuation, std::move(pieces[i]));
    return rows;
}

}  // namespace sagrin::ui
