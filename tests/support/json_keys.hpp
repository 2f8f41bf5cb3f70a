#pragma once

#include "common/json_text.hpp"

#include <string>
#include <vector>

namespace sagrin::testing {

// The keys of a JSON object, in their order.
inline std::vector<std::string> keys_of(const json& object) {
    std::vector<std::string> keys;
    for (const auto& item : object.items()) keys.push_back(item.key());
    return keys;
}

}  // namespace sagrin::testing
