#include "common/loader.hpp"

#include <cstdlib>
#include <dlfcn.h>
#include <map>

namespace sagrin {

namespace {

// The model client's libcurl links, through its LDAP support, a TLS library that starts itself
// as it loads and draws random bytes from /dev/urandom then, blocking for ever when that is not
// the kernel's device and getrandom is missing. sagrin never uses it, and it starts itself when
// LDAP asks, so its start at load is skipped; the setting is gone again before any command runs.
class TlsStartSkipped {
public:
    TlsStartSkipped() : set_(std::getenv(VARIABLE) == nullptr && ::setenv(VARIABLE, "1", 0) == 0) {}
    ~TlsStartSkipped() {
        if (set_) ::unsetenv(VARIABLE);
    }
    TlsStartSkipped(const TlsStartSkipped&) = delete;
    TlsStartSkipped& operator=(const TlsStartSkipped&) = delete;

private:
    static constexpr const char* VARIABLE = "GNUTLS_NO_IMPLICIT_INIT";
    bool set_;
};

}  // namespace

std::string library_folder() {
    Dl_info info{};
    // Never the working folder: a library found by a bare name would be whoever's stands there.
    if (dladdr(reinterpret_cast<const void*>(&library_folder), &info) == 0 || info.dli_fname == nullptr)
        throw LoadError("cannot tell where sagrin's libraries are");
    std::string path = info.dli_fname;
    const auto slash = path.rfind('/');
    if (slash == std::string::npos || path.front() != '/') throw LoadError("cannot tell where sagrin's libraries are: " + path);
    return slash == 0 ? "/" : path.substr(0, slash);
}

const void* load_library_api(const std::string& library, const std::string& symbol) {
    static std::map<std::string, const void*> opened;
    std::string key = library + "\n" + symbol;
    if (auto found = opened.find(key); found != opened.end()) return found->second;

    std::string path = library_folder() + "/lib" + library + ".so";
    // Never closed: the tables handed out stay valid for the life of the process.
    void* handle = [&] {
        const TlsStartSkipped skipped;
        return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    }();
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
