#pragma once
// Inline Markdown of model answers, one line at a time: header lines become bold, bullet
// lines get a bullet sign, code spans take the info style and bold spans the bold style;
// the markers of every matched construct disappear, colour or not. Internal to ui; the
// text given is already free of control characters.

#include <optional>
#include <string>
#include <string_view>

namespace sagrin::ui {

// "^#{1,6}\s+(.*)$": the header text, trailing white space included (may be empty).
std::optional<std::string> header_text(std::string_view line);

// "^(\s*)[-*]\s+(.*)$": the indentation and the item text.
struct BulletParts {
    std::string indent;
    std::string item;
};
std::optional<BulletParts> bullet_parts(std::string_view line);

// Code spans ("`([^`]+)`") styled with info, then bold spans ("\*\*(.+?)\*\*") with bold.
std::string style_spans(std::string_view text);

// One line that is not a header line: bullet sign, then span styling. Never stripped.
std::string style_line(std::string_view line);

// Every line of the text rendered; exactly as many lines come out as went in.
std::string render_flat(std::string_view text);

}  // namespace sagrin::ui
