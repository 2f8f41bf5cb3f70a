#pragma once
// Opens one of the program's own shared libraries the first time it is needed, from the
// folder this library lives in, and hands back its table of functions. Each library is
// opened once per process and never closed.

#include <stdexcept>
#include <string>

namespace sagrin {

struct LoadError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The folder holding the program's libraries: where this library was loaded from, by its absolute
// path. Throws LoadError when that cannot be told (never the working folder).
std::string library_folder();

// Opens lib<library>.so from library_folder() and calls its extern "C" function `symbol`,
// which returns a pointer to the library's function table. Throws LoadError with the
// dynamic loader's message.
const void* load_library_api(const std::string& library, const std::string& symbol);

template <class Api>
const Api& load_api(const std::string& library, const std::string& symbol) {
    return *static_cast<const Api*>(load_library_api(library, symbol));
}

}  // namespace sagrin
