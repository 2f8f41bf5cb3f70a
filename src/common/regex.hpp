#pragma once
// A PCRE2 pattern compiled once, in UTF mode with the line feed as the only newline, for
// searching UTF-8 text. Matches are reported as byte offsets into the subject.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;

namespace sagrin {

struct RegexMatch {
    // Byte offsets of one group; both npos when the group took no part in the match.
    struct Span {
        std::size_t begin = std::string_view::npos;
        std::size_t end = std::string_view::npos;
    };

    std::size_t begin = 0;
    std::size_t end = 0;
    // groups[0] is the whole match, groups[i] capturing group i.
    std::vector<Span> groups;

    // The text of group `number` in the subject that was searched (or in any text of the same
    // length); empty when the group took no part.
    std::string_view group(std::string_view subject, std::size_t number) const;
};

// The engine gave up on a subject (match, depth or heap limit, or out of memory), as
// distinct from "no match".
struct RegexLimitError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Regex {
public:
    enum Flags : unsigned {
        NONE = 0,
        // \w, \d, \b and the POSIX classes follow Unicode properties instead of ASCII only.
        UNICODE_CLASSES = 1u << 0,
        // Compiled to machine code where the platform has the JIT: a slower start, faster
        // searches. Without it the interpreter runs the same pattern.
        JIT = 1u << 1,
        // A search the engine gives up on counts as no (further) match instead of throwing
        // RegexLimitError, for callers whose result only looks better with a match.
        NO_MATCH_ON_LIMIT = 1u << 2,
    };

    // Throws std::invalid_argument with the engine's message when `pattern` does not compile.
    explicit Regex(std::string_view pattern, unsigned flags = NONE);
    ~Regex();
    Regex(Regex&& other) noexcept;
    Regex& operator=(Regex&& other) noexcept;
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // The leftmost match at or after byte offset `start` (nothing when `start` is past the
    // end). A subject that is not valid UTF-8 never matches. Throws RegexLimitError when the
    // engine gives up, unless NO_MATCH_ON_LIMIT.
    std::optional<RegexMatch> find(std::string_view subject, std::size_t start = 0) const;

    // The same for a subject the caller has already found to be valid UTF-8: it is not
    // checked again, which matters when one text is searched many times. `start` must be at
    // the start of a character. Invalid UTF-8 here is undefined behaviour.
    std::optional<RegexMatch> find_in_valid_utf8(std::string_view subject, std::size_t start = 0) const;

    // Every non-overlapping match from left to right; after an empty match the search goes
    // on one character later.
    std::vector<RegexMatch> find_all(std::string_view subject) const;

    // The subject with every match of find_all replaced by what `replacement` returns for it.
    std::string replace_all(std::string_view subject,
                            const std::function<std::string(const RegexMatch&)>& replacement) const;

    // The number of the group called `name`; std::invalid_argument when there is none.
    std::size_t group_number(std::string_view name) const;

private:
    pcre2_real_code_8* code_ = nullptr;
    std::uint32_t group_count_ = 0;
    bool jit_ = false;
    bool no_match_on_limit_ = false;
};

}  // namespace sagrin
