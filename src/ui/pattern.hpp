#pragma once
// A compiled regular expression (PCRE2, UTF mode, line feed as the only newline) with the
// operations the renderer needs. An invalid UTF-8 subject never matches.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct pcre2_real_code_8;

namespace sagrin::ui {

// One match: groups[0] is the whole match, groups[i] group i (empty when it took no part).
struct Match {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::vector<std::string_view> groups;
};

class Pattern {
public:
    // `unicode_classes` makes \w and \d Unicode-aware. A pattern that does not compile is a
    // programming error: std::logic_error.
    explicit Pattern(std::string_view source, bool unicode_classes = false);
    ~Pattern();
    Pattern(const Pattern&) = delete;
    Pattern& operator=(const Pattern&) = delete;

    // The leftmost match.
    std::optional<Match> search(std::string_view subject) const;

    // Every non-overlapping match, from left to right.
    std::vector<Match> find_all(std::string_view subject) const;

    // Every match of find_all replaced by what `replacement` returns.
    std::string replace_all(std::string_view subject,
                            const std::function<std::string(const Match&)>& replacement) const;

private:
    std::vector<Match> matches(std::string_view subject, bool first_only) const;

    pcre2_real_code_8* code_;
};

}  // namespace sagrin::ui
