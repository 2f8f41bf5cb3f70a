#pragma once
// The collector names of the catalogue, in the forms the program's texts show them.

#include "catalog/catalog.hpp"

#include <string>
#include <string_view>

namespace sagrin::testing {

// Every collector name in the collector order, each between `quote`s, joined by `separator`.
inline std::string collector_names_joined(std::string_view separator, std::string_view quote = "") {
    std::string joined;
    for (const catalog::CatalogEntry& entry : catalog::CATALOG) {
        if (!joined.empty()) joined += separator;
        joined.append(quote).append(entry.name).append(quote);
    }
    return joined;
}

}  // namespace sagrin::testing
