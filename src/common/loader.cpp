#include "common/loader.hpp"

#include <dlfcn.h>
#include <map>

namespace sagrin {

std::string library_folder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&library_folder), &info) == 0 || info.dli_fname == nullptr)
        return ".";
    std::string path = info.dli_fname;
    auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

const void* load_library_api(const std::string& library, const std::string& symbol) {
    static std::map<std::string, const void*> opened;
    std::string key = library + "\n" + symbol;
    if (auto found = opened.find(key); found != opened.end()) return found->second;

    std::string path = library_folder() + "/lib" + library + ".so";
    // Never closed: the tables handed out stay valid for the life of the process.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* message = dlerror();
        throw LoadError(message ? message : "cannot open " + path);
    }
    dlerror();
    void* entry = dlsym(handle, symbol.c_str());
    if (entry == nullptr) {
        const char* message = dlerror();
        throw LoadError(message ? message : path + ": no " + symbol);
    }
    using ApiFunction = const void* (*)();
    const void* api = reinterpret_cast<ApiFunction>(entry)();
    opened.emplace(key, api);
    return api;
}

}  // namespace sagrin
