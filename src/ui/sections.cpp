/*
 * Cuts a model answer at its section title lines and renders it: the part before the first title
 * through render_flat, each titled section through box. Title lines themselves are consumed and
 * never appear as content.
 */
#include "ui/sections.hpp"

#include "common/regex.hpp"
#include "common/text_lines.hpp"
#include "common/unicode.hpp"
#include "ui/box.hpp"
#include "ui/inline.hpp"
#include "ui/safe_text.hpp"

namespace sagrin::ui {

namespace {

const Regex& section_title_pattern() {
    // The optional colon sits outside the lazy group, so "**Disk:**" and "**Disk**" both give
    // "Disk".
    static const Regex pattern("^\\*\\*(.+?):?\\*\\*$", Regex::NO_MATCH_ON_LIMIT);
    return pattern;
}

std::string join(const std::vector<std::string>& pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        if (i > 0) out += separator;
        out += pieces[i];
    }
    return out;
}

}  // namespace

std::optional<std::string> section_title(std::string_view line) {
    const std::string stripped = strip_white_space(line);
    auto match = section_title_pattern().find(stripped);
    if (!match) return std::nullopt;
    return std::string(match->group(stripped, 1));
}

std::vector<Section> split_sections(std::string_view text) {
    std::vector<Section> sections;
    Section current;
    for (std::string& line : split_at_line_feeds(text)) {
        if (auto title = section_title(line)) {
            // Every title closes the section so far, so the untitled preamble is pushed first even
            // when empty.
            sections.push_back(std::move(current));
            current = Section{std::move(title), {}};
        } else {
            current.lines.push_back(std::move(line));
        }
    }
    sections.push_back(std::move(current));
    return sections;
}

std::string render_markdown(std::string_view raw_text) {
    const std::string text = drop_control_characters(raw_text);
    std::vector<Section> sections = split_sections(text);
    // One section means no title line was found.
    if (sections.size() == 1) return render_flat(text);

    std::vector<std::string> blocks;
    // The preamble is stripped after rendering and left out when nothing remains, so a text
    // opening with a title starts with its first box.
    std::string plain = strip_white_space(render_flat(join(sections.front().lines, "\n")));
    if (!plain.empty()) blocks.push_back(std::move(plain));
    for (std::size_t i = 1; i < sections.size(); ++i)
        blocks.push_back(box(*sections[i].title, sections[i].lines));
    return join(blocks, "\n\n");
}

}  // namespace sagrin::ui
