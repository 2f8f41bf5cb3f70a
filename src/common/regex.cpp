// Wraps PCRE2's 8-bit API so that callers get matches as byte offsets. The constructor compiles
// the pattern in UTF mode with the line feed as the only newline, stores the capture count and may
// add JIT code. find checks the subject as UTF-8 and treats invalid text as no match.
// find_in_valid_utf8 skips that check and uses the JIT entry when there is one. Both reuse one
// match block per thread and pass the engine's return code to outcome. find_all chains these
// searches, and replace_all splices replacements into the gaps between matches. The define must
// come before including pcre2.h, which uses it to choose the 8-bit names.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "common/regex.hpp"

#include <pcre2.h>

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

namespace sagrin {

namespace {

// The engine writes at most 256 code units, ended by a terminator, so the buffer can be read as a
// C string.
std::string error_text(int code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(code, buffer, sizeof buffer);
    return reinterpret_cast<const char*>(buffer);
}

// The UTF-8 error codes are negative and run from ERR1 down to ERR21, so the range test covers all
// of them; a bad offset means `start` falls inside a character.
bool is_utf_error(int rc) {
    return (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) || rc == PCRE2_ERROR_BADUTFOFFSET;
}

// One match block per thread, reused by every search and grown for the pattern with the
// most groups: allocating one per call costs more than the search itself on short texts.
pcre2_match_data* match_block(std::uint32_t pairs) {
    struct Block {
        pcre2_match_data* data = nullptr;
        std::uint32_t pairs = 0;
        ~Block() { pcre2_match_data_free(data); }
    };
    thread_local Block block;
    if (block.pairs < pairs) {
        // At least 8 pairs, so patterns with few groups do not each force a new block: a first
        // need of 3 gets 8, and a later need of 12 gets exactly 12.
        const std::uint32_t wanted = std::max<std::uint32_t>(pairs, 8);
        pcre2_match_data* grown = pcre2_match_data_create(wanted, nullptr);
        if (grown == nullptr) throw std::bad_alloc();
        // The old block is freed only after the new one exists, so a failed allocation throws and
        // leaves the previous block in use.
        pcre2_match_data_free(block.data);
        block.data = grown;
        block.pairs = wanted;
    }
    return block.data;
}

const PCRE2_UCHAR* bytes(std::string_view subject) { return reinterpret_cast<PCRE2_SPTR>(subject.data()); }

// What a search that returned `rc` other than "no match" found: the match left in `data`, or
// the engine giving up.
std::optional<RegexMatch> outcome(int rc, pcre2_match_data* data, std::uint32_t group_count,
                                  bool no_match_on_limit) {
    // Any negative code that reaches here means the engine gave up; "no match" and, in find, UTF
    // errors are filtered out before this.
    if (rc < 0) {
        if (no_match_on_limit) return std::nullopt;
        throw RegexLimitError(error_text(rc));
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    RegexMatch match;
    match.begin = ovector[0];
    match.end = ovector[1];
    // Groups past `rc` keep their npos default. For (a)|(b) on "b", rc is 3, and group 1 is
    // PCRE2_UNSET, so it stays npos as well.
    match.groups.resize(group_count + 1);
    for (std::size_t i = 0; i < match.groups.size() && i < static_cast<std::size_t>(rc); ++i) {
        if (ovector[2 * i] != PCRE2_UNSET) match.groups[i] = {ovector[2 * i], ovector[2 * i + 1]};
    }
    return match;
}

// Skips continuation bytes (10xxxxxx) so the next search starts on a character. At the end of a
// 5-byte text it returns 6, which ends find_all's loop.
std::size_t next_code_point(std::string_view text, std::size_t pos) {
    ++pos;
    while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    return pos;
}

}  // namespace

std::string_view RegexMatch::group(std::string_view subject, std::size_t number) const {
    if (number >= groups.size() || groups[number].begin == std::string_view::npos) return {};
    return subject.substr(groups[number].begin, groups[number].end - groups[number].begin);
}

Regex::Regex(std::string_view pattern, unsigned flags) : no_match_on_limit_((flags & NO_MATCH_ON_LIMIT) != 0) {
    struct FreeContext {
        void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
    };
    std::unique_ptr<pcre2_compile_context, FreeContext> context(pcre2_compile_context_create(nullptr));
    if (!context) throw std::bad_alloc();
    // Only a line feed ends a line, so "." keeps matching a carriage return.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
    // UTF mode is always on; Unicode properties for the classes are added only on request.
    const uint32_t options = PCRE2_UTF | ((flags & UNICODE_CLASSES) != 0 ? PCRE2_UCP : 0);
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &error, &offset,
                          context.get());
    if (code_ == nullptr) {
        throw std::invalid_argument("regular expression " + std::string(pattern) + " at offset " +
                                    std::to_string(offset) + ": " + error_text(error));
    }
    // The capture count decides how many pairs match_block must provide for every search.
    pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &group_count_);
    // If JIT compilation fails, jit_ stays false and the interpreter is used.
    if ((flags & JIT) != 0) jit_ = pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE) == 0;
}

Regex::~Regex() { pcre2_code_free(code_); }

Regex::Regex(Regex&& other) noexcept
    : code_(std::exchange(other.code_, nullptr)),
      group_count_(other.group_count_),
      jit_(other.jit_),
      no_match_on_limit_(other.no_match_on_limit_) {}

Regex& Regex::operator=(Regex&& other) noexcept {
    if (this != &other) {
        pcre2_code_free(code_);
        code_ = std::exchange(other.code_, nullptr);
        group_count_ = other.group_count_;
        jit_ = other.jit_;
        no_match_on_limit_ = other.no_match_on_limit_;
    }
    return *this;
}

std::optional<RegexMatch> Regex::find(std::string_view subject, std::size_t start) const {
    // `start` equal to the size is allowed, so an empty match can still be found at the end.
    if (start > subject.size()) return std::nullopt;
    pcre2_match_data* data = match_block(group_count_ + 1);
    int rc = pcre2_match(code_, bytes(subject), subject.size(), start, 0, data, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH || is_utf_error(rc)) return std::nullopt;
    return outcome(rc, data, group_count_, no_match_on_limit_);
}

std::optional<RegexMatch> Regex::find_in_valid_utf8(std::string_view subject, std::size_t start) const {
    if (start > subject.size()) return std::nullopt;
    pcre2_match_data* data = match_block(group_count_ + 1);
    // The JIT entry skips the interpreter's per-call set-up, which dominates on short texts,
    // but it checks nothing.
    int rc = jit_ ? pcre2_jit_match(code_, bytes(subject), subject.size(), start, 0, data, nullptr)
                  : pcre2_match(code_, bytes(subject), subject.size(), start, PCRE2_NO_UTF_CHECK, data, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    return outcome(rc, data, group_count_, no_match_on_limit_);
}

std::vector<RegexMatch> Regex::find_all(std::string_view subject) const {
    std::vector<RegexMatch> found;
    // Only the first search checks the subject as UTF-8; checking the whole of it again for
    // every later match would make a long line quadratic.
    for (std::size_t start = 0; start <= subject.size();) {
        std::optional<RegexMatch> match = found.empty() ? find(subject, start) : find_in_valid_utf8(subject, start);
        if (!match) break;
        // After an empty match, the search moves one character on; otherwise it would find the
        // same empty match forever.
        start = match->end > match->begin ? match->end : next_code_point(subject, match->end);
        found.push_back(std::move(*match));
    }
    return found;
}

std::string Regex::replace_all(std::string_view subject,
                               const std::function<std::string(const RegexMatch&)>& replacement) const {
    std::string out;
    std::size_t pos = 0;
    for (const RegexMatch& match : find_all(subject)) {
        // find_all returns ascending, non-overlapping matches, so match.begin is never before pos.
        out.append(subject.substr(pos, match.begin - pos));
        out += replacement(match);
        pos = match.end;
    }
    out.append(subject.substr(pos));
    return out;
}

std::size_t Regex::group_number(std::string_view name) const {
    // The copy supplies the terminator that the engine's name lookup needs.
    const std::string terminated(name);
    int number = pcre2_substring_number_from_name(code_, reinterpret_cast<PCRE2_SPTR>(terminated.c_str()));
    if (number < 0) throw std::invalid_argument("regular expression has no group named " + terminated);
    return static_cast<std::size_t>(number);
}

}  // namespace sagrin
