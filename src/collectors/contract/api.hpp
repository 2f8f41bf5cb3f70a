#pragma once
// The function table each collector library exports for the program to open on demand:
// extern "C" const sagrin::collectors::CollectorApi* sagrin_<name>_api();

#include "common/json_text.hpp"
#include "common/loader.hpp"

#include <string>

namespace sagrin::collectors {

struct CollectorApi {
    const char* name;
    json (*collect)();
};

// The table of the collector `name`, its library opened through the loader on first use.
// Throws sagrin::LoadError when the library or its table is missing.
inline const CollectorApi& load_collector(const std::string& name) {
    return load_api<CollectorApi>("sagrin_" + name, "sagrin_" + name + "_api");
}

}  // namespace sagrin::collectors

// Defines the exported table of a collector whose collect() is `collect_fn`.
#define SAGRIN_EXPORT_COLLECTOR(name_, collect_fn)                                   \
    extern "C" const sagrin::collectors::CollectorApi* sagrin_##name_##_api() {     \
        static const sagrin::collectors::CollectorApi api{#name_, &(collect_fn)};    \
        return &api;                                                                 \
    }
