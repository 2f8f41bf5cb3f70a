// Wraps one compiled PCRE2 pattern whose compile context makes the line feed the only newline.
// matches is the single search loop: search stops it after the first hit, find_all runs it to the
// end, and replace_all splices the callback's text between the unmatched gaps of find_all's
// results.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "ui/pattern.hpp"

#include <pcre2.h>

#include <memory>
#include <stdexcept>

namespace sagrin::ui {

namespace {

std::string compile_error_text(int code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(code, buffer, sizeof buffer);
    return reinterpret_cast<const char*>(buffer);
}

struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

struct ContextDeleter {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};

// Steps from one byte past pos over UTF-8 continuation bytes (10xxxxxx) to the next code point;
// example: an empty match before the two-byte "é" at offset 0 resumes at offset 2.
std::size_t next_code_point(std::string_view text, std::size_t pos) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    return pos;
}

}  // namespace

Pattern::Pattern(std::string_view source, bool unicode_classes) {
    std::unique_ptr<pcre2_compile_context, ContextDeleter> context(pcre2_compile_context_create(nullptr));
    // Only a line feed ends a line, so "." keeps matching a carriage return.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
    uint32_t options = PCRE2_UTF | (unicode_classes ? PCRE2_UCP : 0);
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options,
                          &error, &offset, context.get());
    if (code_ == nullptr)
        throw std::logic_error("bad pattern " + std::string(source) + ": " + compile_error_text(error));
}

Pattern::~Pattern() { pcre2_code_free(code_); }

std::vector<Match> Pattern::matches(std::string_view subject, bool first_only) const {
    std::unique_ptr<pcre2_match_data, MatchDataDeleter> data(
        pcre2_match_data_create_from_pattern(code_, nullptr));
    uint32_t group_count = 0;
    pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &group_count);
    std::vector<Match> found;
    // The first call checks the whole subject as UTF-8; checking it again for every later
    // match would make a long line quadratic.
    uint32_t options = 0;
    // Using <= lets a pattern that matches empty text match once at the very end.
    for (std::size_t start = 0; start <= subject.size();) {
        int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(),
                             start, options, data.get(), nullptr);
        // Any return of zero or below, whether no match, invalid UTF-8 or an engine limit, ends
        // the loop and the matches found so far are returned.
        if (rc <= 0) break;
        options = PCRE2_NO_UTF_CHECK;
        const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
        Match match{ovector[0], ovector[1], {}};
        for (uint32_t i = 0; i <= group_count; ++i) {
            PCRE2_SIZE b = ovector[2 * i], e = ovector[2 * i + 1];
            // Groups at or above rc, and groups that took no part, become empty views, so each
            // match has capture count + 1 entries in groups.
            if (static_cast<int>(i) < rc && b != PCRE2_UNSET)
                match.groups.push_back(subject.substr(b, e - b));
            else
                match.groups.emplace_back();
        }
        found.push_back(std::move(match));
        if (first_only) break;
        const Match& last = found.back();
        // An empty match would be found again at the same offset, so the search moves one code
        // point on; moving a single byte could start inside a character, which the skipped UTF
        // check would not catch.
        start = last.end > last.begin ? last.end : next_code_point(subject, last.end);
    }
    return found;
}

std::optional<Match> Pattern::search(std::string_view subject) const {
    auto found = matches(subject, true);
    if (found.empty()) return std::nullopt;
    return std::move(found.front());
}

std::vector<Match> Pattern::find_all(std::string_view subject) const { return matches(subject, false); }

std::string Pattern::replace_all(std::string_view subject,
                                 const std::function<std::string(const Match&)>& replacement) const {
    std::string out;
    std::size_t pos = 0;
    for (const Match& match : find_all(subject)) {
        // Matches arrive in ascending, non-overlapping order, so match.begin is never before pos.
        out.append(subject.substr(pos, match.begin - pos));
        out += replacement(match);
        pos = match.end;
    }
    out.append(subject.substr(pos));
    return out;
}

}  // namespace sagrin::ui
