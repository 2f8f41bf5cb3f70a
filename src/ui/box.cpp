/*
 * Draws a titled frame around lines of text, sized to the terminal. Each line is cleaned of
 * control characters, classified by row_of, word-wrapped by wrap_row to one shared content width,
 * styled piece by piece and padded by visible width, which ignores escape sequences.
 */
#include "ui/box.hpp"

#include "common/unicode.hpp"
#include "ui/inline.hpp"
#include "ui/safe_text.hpp"
#include "ui/styles.hpp"
#include "ui/wrap.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <optional>

namespace sagrin::ui {

namespace {

constexpr std::size_t DEFAULT_COLUMNS = 80;
constexpr std::size_t MIN_CONTENT_WIDTH = 10;
constexpr std::size_t MIN_CAP = 20;
const char* const BULLET_SIGN = "\u2022";

// Surrounding white space and one leading '+' are accepted; an empty text, a minus sign, trailing
// characters or zero give none, and a number too large to parse gives INT_MAX. Example: " +132 "
// gives 132.
std::optional<std::size_t> positive_whole_number(const char* value) {
    if (value == nullptr) return std::nullopt;
    std::string text = strip_white_space(value);
    std::string_view digits = text;
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    unsigned long long number = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (end != digits.data() + digits.size()) return std::nullopt;
    if (error == std::errc::result_out_of_range) return INT_MAX;
    if (error != std::errc() || number == 0) return std::nullopt;
    return std::min<unsigned long long>(number, INT_MAX);
}

// prefix() is the plain bullet sign with its indentation, used for the width measure and, in
// wrap_row, for the blank indentation of continuation lines.
struct Row {
    bool header = false;
    bool bullet = false;
    std::string indent;
    std::string content;

    std::string prefix() const { return bullet ? indent + BULLET_SIGN + " " : std::string(); }
};

// Blank lines give no row; the header test runs first, so a line of both shapes is a header.
std::optional<Row> row_of(const std::string& line) {
    if (strip_white_space(line).empty()) return std::nullopt;
    if (auto header = header_text(line)) return Row{true, false, "", *header};
    if (auto bullet = bullet_parts(line)) return Row{false, true, bullet->indent, bullet->item};
    return Row{false, false, "", line};
}

std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    out.reserve(piece.size() * count);
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

std::string styled_piece(const Row& row, const std::string& row_prefix, const std::string& chunk,
                         bool first_piece) {
    std::string styled = style_spans(chunk);
    if (row.header) return bold(styled);
    // Only the first piece of a bullet gets the coloured sign; continuation pieces keep the blank
    // prefix from wrap_row.
    if (row.bullet && first_piece) return row.indent + info(BULLET_SIGN) + " " + styled;
    return row_prefix + styled;
}

}  // namespace

std::size_t terminal_columns() {
    if (auto columns = positive_whole_number(std::getenv("COLUMNS"))) return *columns;
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
    return DEFAULT_COLUMNS;
}

std::string box(std::string_view raw_title, const std::vector<std::string>& raw_lines) {
    const std::string title = drop_control_characters(raw_title);
    std::vector<Row> rows;
    for (const std::string& raw : raw_lines)
        if (auto row = row_of(drop_control_characters(raw))) rows.push_back(std::move(*row));

    const std::size_t columns = terminal_columns();
    // Example: 80 columns give a cap of 74; 4 columns give 0 from the guarded subtraction, so 20.
    const std::size_t cap = std::max(MIN_CAP, columns > 6 ? columns - 6 : 0);
    const std::size_t title_width = visible_len(title);
    // Raw content is measured, markers such as ** included, so a styled piece may be narrower and
    // gets padded below.
    std::size_t natural = std::max(MIN_CONTENT_WIDTH, title_width + 1);
    for (const Row& row : rows)
        natural = std::max(natural, code_point_count(row.prefix()) + code_point_count(row.content));
    const std::size_t content_width = std::min(natural, cap);
    // Example: title "Disk" and a widest row of 30 code points in 80 columns give width 30 and 25
    // dashes, so the top edge, each row and the bottom edge are all 34 columns.
    const std::size_t dash_count = content_width > title_width + 1 ? content_width - title_width - 1 : 0;

    // Appended rather than " " + repeat(...), which GCC 12 at -O3 wrongly reports as an overlapping copy.
    std::string top_right = " ";
    top_right += repeat("\u2500", dash_count);
    top_right += "\u2510";
    std::string out = info("\u250c\u2500 ") + bold(title) + info(top_right);
    for (const Row& row : rows) {
        auto pieces = wrap_row(row.prefix(), row.content, content_width);
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            std::string styled = styled_piece(row, pieces[i].first, pieces[i].second, i == 0);
            std::size_t width = visible_len(styled);
            if (width < content_width) styled.append(content_width - width, ' ');
            out += '\n' + info("\u2502 ") + styled + info(" \u2502");
        }
    }
    out += '\n' + info("\u2514" + repeat("\u2500", content_width + 2) + "\u2518");
    return out;
}

}  // namespace sagrin::ui
