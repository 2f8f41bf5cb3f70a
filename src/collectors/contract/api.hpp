#pragma once
// The function table each collector library exports for the program to open on demand:
// extern "C" const sagrin::collectors::CollectorApi* sagrin_<name>_api();

#include "common/json_text.hpp"

namespace sagrin::collectors {

struct CollectorApi {
    const char* name;
    json (*collect)();
};

}  // namespace sagrin::collectors

// Defines the exported table of a collector whose collect() is `collect_fn`.
#define SAGRIN_EXPORT_COLLECTOR(name_, collect_fn)                                   \
    extern "C" const sagrin::collectors::CollectorApi* sagrin_##name_##_api() {     \
        static const sagrin::collectors::CollectorApi api{#name_, &(collect_fn)};    \
        return &api;                                                                 \
    }
