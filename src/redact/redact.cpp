#include "redact/redact.hpp"

#include "common/regex.hpp"
#include "common/unicode.hpp"

#include <utf8proc.h>

#include <array>
#include <optional>
#include <vector>

namespace sagrin::redact {

namespace {

std::string white() { return std::string("[") + WHITE_SPACE_CLASS + "]"; }
std::string non_white() { return std::string("[^") + WHITE_SPACE_CLASS + "]"; }

// The letter i where case is ignored. (?i) alone leaves out the dotted capital I and the
// dotless i, although the lower case of the one and the upper case of the other is an i.
const char* const ANY_I = "[i\\x{130}\\x{131}]";

// Option-style secrets: "--password=x", "-token: x", "--api-key x". The lookahead and the
// possessive second run change no match; they only spare the engine from retrying every
// split of a long blank run that reaches the end of the text.
std::string kv_secret_pattern() {
    return "(?i)(--?(?:password|passwd|pwd|secret|token|ap" + std::string(ANY_I) + "[_-]?key|access[_-]?key)\\b"
           "(?=" + white() + "*+" + non_white() + ")" +
           white() + "*[=: ]" + white() + "*+)(" + non_white() + "+)";
}

std::string auth_header_pattern() {
    return "(?i)(author" + std::string(ANY_I) + "zat" + ANY_I + "on:" + white() + "*(?:bearer|bas" + ANY_I + "c)" +
           white() + "+)(" + non_white() + "+)";
}

// OpenAI secret keys, GitHub personal and OAuth tokens, AWS access key IDs.
const char* const KNOWN_KEY_PATTERN =
    "\\b(?:sk-[A-Za-z0-9_-]{10,}|ghp_[A-Za-z0-9]{20,}|gho_[A-Za-z0-9]{20,}|AKIA[0-9A-Z]{16})\\b";

constexpr unsigned SECRET_FLAGS = Regex::UNICODE_CLASSES | Regex::JIT;

struct SecretPattern {
    Regex regex;
    bool keeps_group1;
};

const std::array<SecretPattern, 3>& secret_patterns() {
    static const std::array<SecretPattern, 3> patterns{{
        {Regex(kv_secret_pattern(), SECRET_FLAGS), true},
        {Regex(auth_header_pattern(), SECRET_FLAGS), true},
        {Regex(KNOWN_KEY_PATTERN, SECRET_FLAGS), false},
    }};
    return patterns;
}

// Built when the library is loaded, not at the first text.
[[maybe_unused]] const auto& loaded_patterns = secret_patterns();

// A copy of `text` with each byte that is not part of a valid UTF-8 sequence replaced by
// U+0001: a character that is neither blank nor a word character and that no pattern names,
// so matching sees the invalid bytes as punctuation at the same offsets.
std::string with_invalid_bytes_neutralised(std::string_view text) {
    std::string out(text);
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto size = static_cast<utf8proc_ssize_t>(text.size());
    utf8proc_int32_t code_point = 0;
    for (utf8proc_ssize_t pos = 0; pos < size;) {
        utf8proc_ssize_t length = utf8proc_iterate(bytes + pos, size - pos, &code_point);
        if (length <= 0) {
            out[static_cast<std::size_t>(pos)] = '\x01';
            length = 1;
        }
        pos += length;
    }
    return out;
}

// Every match of `pattern` in `subject` replaced; `original` has the same length as
// `subject` and supplies the bytes that are kept. Nothing when there was no match.
std::optional<std::string> replace_matches(const SecretPattern& pattern, std::string_view subject,
                                           std::string_view original) {
    std::optional<RegexMatch> match = pattern.regex.find_in_valid_utf8(subject);
    if (!match) return std::nullopt;
    std::string out;
    out.reserve(original.size() + REDACTED.size());
    std::size_t kept_up_to = 0;
    while (match) {
        out.append(original, kept_up_to, match->begin - kept_up_to);
        if (pattern.keeps_group1) out.append(match->group(original, 1));
        out.append(REDACTED);
        kept_up_to = match->end;
        // Every pattern consumes at least one character, so the search always moves on.
        match = pattern.regex.find_in_valid_utf8(subject, kept_up_to);
    }
    out.append(original, kept_up_to);
    return out;
}

bool is_ascii(std::string_view text) {
    unsigned char seen = 0;
    for (char c : text) seen |= static_cast<unsigned char>(c);
    return seen < 0x80;
}

// The redacted text, or nothing when no pattern matched.
std::optional<std::string> redacted_if_changed(std::string_view text) {
    const bool valid = is_ascii(text) || is_valid_utf8(text);
    std::optional<std::string> current;
    try {
        for (const SecretPattern& pattern : secret_patterns()) {
            std::string_view original = current ? std::string_view(*current) : text;
            std::string neutral;
            std::string_view subject = original;
            if (!valid) {
                neutral = with_invalid_bytes_neutralised(original);
                subject = neutral;
            }
            if (auto replaced = replace_matches(pattern, subject, original)) current = std::move(replaced);
        }
    } catch (const RegexLimitError&) {
        // A text the engine cannot finish scanning may still hold a secret: keep none of it.
        return std::string(REDACTED);
    }
    return current;
}

}  // namespace

std::string redact_text(std::string_view text) {
    std::optional<std::string> changed = redacted_if_changed(text);
    return changed ? std::move(*changed) : std::string(text);
}

json redact_value(json value) {
    std::vector<json*> pending{&value};
    while (!pending.empty()) {
        json* node = pending.back();
        pending.pop_back();
        if (node->is_string()) {
            auto& text = node->get_ref<json::string_t&>();
            if (auto changed = redacted_if_changed(text)) text = std::move(*changed);
        } else if (node->is_object()) {
            for (auto& member : node->items()) pending.push_back(&member.value());
        } else if (node->is_array()) {
            for (auto& element : *node) pending.push_back(&element);
        }
    }
    return value;
}

}  // namespace sagrin::redact
