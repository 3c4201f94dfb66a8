#include "lib/utils/libarchive.h"

#include <dlfcn.h>

#include <string>

namespace zv::libarchive {

namespace {

Api load() {
    // The soname of Debian's libarchive13; never unloaded.
    void* handle = ::dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        throw Unavailable(std::string("libarchive is not available: ") + (why ? why : "cannot be loaded"));
    }
    Api a;
#define ZV_LIBARCHIVE_RESOLVE(name)                                                         \
    a.name = reinterpret_cast<decltype(a.name)>(::dlsym(handle, "archive_" #name));         \
    if (!a.name) throw Unavailable("libarchive is not available: no archive_" #name);
    ZV_LIBARCHIVE_FUNCTIONS(ZV_LIBARCHIVE_RESOLVE)
#undef ZV_LIBARCHIVE_RESOLVE
    return a;
}

}  // namespace

const Api& api() {
    // A load that threw leaves this unset, so the next archive tries again.
    static const Api loaded = load();
    return loaded;
}

}  // namespace zv::libarchive
