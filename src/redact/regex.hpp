#pragma once
// A PCRE2 pattern compiled once, with UTF and Unicode classes (UCP) and the JIT, for
// searching UTF-8 text. Shared by the redaction and the question routing.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

struct pcre2_real_code_8;

namespace sagrin::redact {

// Byte offsets of one match and of its first capturing group (npos when it took no part).
struct RegexMatch {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t group1_begin = std::string::npos;
    std::size_t group1_end = std::string::npos;
};

// The engine gave up on a subject (match or stack limit), as distinct from "no match".
struct RegexLimitError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class Regex {
public:
    // Throws std::invalid_argument with the engine's message when `pattern` does not compile.
    explicit Regex(std::string_view pattern);
    ~Regex();
    Regex(const Regex&) = delete;
    Regex& operator=(const Regex&) = delete;

    // The leftmost match at or after byte offset `start`. The subject must be valid UTF-8:
    // it is not checked again here. Throws RegexLimitError when the engine gives up.
    std::optional<RegexMatch> find(std::string_view subject, std::size_t start = 0) const;

private:
    pcre2_real_code_8* code_;
    bool jit_ = false;
};

}  // namespace sagrin::redact
