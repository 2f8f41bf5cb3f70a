#define PCRE2_CODE_UNIT_WIDTH 8
#include "redact/regex.hpp"

#include <pcre2.h>

#include <memory>

namespace sagrin::redact {

namespace {

std::string error_text(int code) {
    PCRE2_UCHAR buffer[256];
    pcre2_get_error_message(code, buffer, sizeof buffer);
    return reinterpret_cast<const char*>(buffer);
}

// One match block per thread, reused by every search: allocating one per call costs more
// than the search itself on short texts.
pcre2_match_data* match_block() {
    struct Free {
        void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
    };
    thread_local std::unique_ptr<pcre2_match_data, Free> block(pcre2_match_data_create(8, nullptr));
    if (!block) throw std::bad_alloc();
    return block.get();
}

}  // namespace

Regex::Regex(std::string_view pattern) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                          PCRE2_UTF | PCRE2_UCP, &error, &offset, nullptr);
    if (code_ == nullptr) {
        throw std::invalid_argument("regular expression " + std::string(pattern) + " at offset " +
                                    std::to_string(offset) + ": " + error_text(error));
    }
    // Without JIT support the interpreter runs the same pattern, only slower.
    jit_ = pcre2_jit_compile(code_, PCRE2_JIT_COMPLETE) == 0;
}

Regex::~Regex() { pcre2_code_free(code_); }

std::optional<RegexMatch> Regex::find(std::string_view subject, std::size_t start) const {
    pcre2_match_data* data = match_block();
    const auto* bytes = reinterpret_cast<PCRE2_SPTR>(subject.data());
    // The JIT entry skips the interpreter's per-call set-up, which dominates on short texts.
    int rc = jit_ ? pcre2_jit_match(code_, bytes, subject.size(), start, 0, data, nullptr)
                  : pcre2_match(code_, bytes, subject.size(), start, PCRE2_NO_UTF_CHECK, data, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) throw RegexLimitError(error_text(rc));
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    RegexMatch match;
    match.begin = ovector[0];
    match.end = ovector[1];
    if (rc == 0 || rc > 1) {
        if (ovector[2] != PCRE2_UNSET) {
            match.group1_begin = ovector[2];
            match.group1_end = ovector[3];
        }
    }
    return match;
}

}  // namespace sagrin::redact
