#pragma once
// Names for the cases of a table test: a label made of letters, digits and underscores, so a
// case reads the same in GoogleTest's output and in `ctest -N` and can be selected by name.

#include <string>
#include <string_view>

namespace sagrin::testing {

// The label's ASCII letters and digits; every run of anything else becomes one underscore,
// none leads or trails. A label with neither letters nor digits is named "empty".
inline std::string case_name(std::string_view label) {
    std::string name;
    bool gap = false;
    for (char c : label) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!kept) {
            gap = true;
            continue;
        }
        if (gap && !name.empty()) name += '_';
        name += c;
        gap = false;
    }
    return name.empty() ? "empty" : name;
}

// The name generator of INSTANTIATE_TEST_SUITE_P for a table whose cases carry a `what` label.
struct NameFromWhat {
    template <class Info>
    std::string operator()(const Info& info) const {
        return case_name(info.param.what);
    }
};

}  // namespace sagrin::testing
