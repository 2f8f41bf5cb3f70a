/*
 * Recognises header and bullet lines and styles code and bold spans, with one lazily compiled
 * pattern per construct; render_flat applies them line by line, a header taking precedence over a
 * bullet.
 */
#include "ui/inline.hpp"

#include "common/regex.hpp"
#include "common/text_lines.hpp"
#include "common/unicode.hpp"
#include "ui/styles.hpp"

namespace sagrin::ui {

namespace {

// Compiled on first use, so a run that renders nothing pays nothing.
const Regex& header_pattern() {
    // At least one white-space character must follow the hashes, so "#tag" is not a header.
    static const Regex pattern(std::string("^#{1,6}[") + WHITE_SPACE_CLASS + "]+(.*)$", Regex::NO_MATCH_ON_LIMIT);
    return pattern;
}

const Regex& bullet_pattern() {
    static const Regex pattern(std::string("^([") + WHITE_SPACE_CLASS + "]*)[-*][" + WHITE_SPACE_CLASS + "]+(.*)$",
                               Regex::NO_MATCH_ON_LIMIT);
    return pattern;
}

const Regex& code_pattern() {
    static const Regex pattern("`([^`]+)`", Regex::NO_MATCH_ON_LIMIT);
    return pattern;
}

const Regex& bold_pattern() {
    static const Regex pattern("\\*\\*(.+?)\\*\\*", Regex::NO_MATCH_ON_LIMIT);
    return pattern;
}

}  // namespace

std::optional<std::string> header_text(std::string_view line) {
    auto match = header_pattern().find(line);
    if (!match) return std::nullopt;
    return std::string(match->group(line, 1));
}

std::optional<BulletParts> bullet_parts(std::string_view line) {
    auto match = bullet_pattern().find(line);
    if (!match) return std::nullopt;
    return BulletParts{std::string(match->group(line, 1)), std::string(match->group(line, 2))};
}

std::string style_spans(std::string_view text) {
    // Code spans are styled first; the second callback reads its group from coded, because the
    // offsets it receives refer to that string and not to text.
    std::string coded = code_pattern().replace_all(text, [&](const RegexMatch& m) { return info(m.group(text, 1)); });
    return bold_pattern().replace_all(coded, [&](const RegexMatch& m) { return bold(m.group(coded, 1)); });
}

std::string style_line(std::string_view line) {
    if (auto bullet = bullet_parts(line))
        return style_spans(bullet->indent + info("\u2022") + " " + bullet->item);
    return style_spans(line);
}

std::string render_flat(std::string_view text) {
    std::string out;
    bool first = true;
    for (const std::string& line : split_at_line_feeds(text)) {
        // A separator goes only between lines, so no line feed follows the last.
        if (!first) out += '\n';
        first = false;
        if (auto header = header_text(line))
            out += bold(*header);
        else
            out += style_line(line);
    }
    return out;
}

}  // namespace sagrin::ui
