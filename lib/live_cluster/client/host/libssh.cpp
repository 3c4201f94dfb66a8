#include "lib/live_cluster/client/host/libssh.h"

#include <dlfcn.h>

#include <string>

#include "lib/live_cluster/client/host/ssh.h"

namespace zv::libssh {

namespace {

Api load() {
    // The soname of Debian's libssh-4; never unloaded.
    void* handle = ::dlopen("libssh.so.4", RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* why = ::dlerror();
        throw SSHConnectionError(std::string("libssh is not available: ") + (why ? why : "cannot be loaded"));
    }
    Api a;
#define ZV_LIBSSH_RESOLVE(name)                                                    \
    a.name = reinterpret_cast<decltype(a.name)>(::dlsym(handle, #name));           \
    if (!a.name) throw SSHConnectionError("libssh is not available: no " #name);
    ZV_LIBSSH_FUNCTIONS(ZV_LIBSSH_RESOLVE)
#undef ZV_LIBSSH_RESOLVE
    return a;
}

}  // namespace

const Api& api() {
    // A load that threw leaves this unset, so the next session tries again.
    static const Api loaded = load();
    return loaded;
}

}  // namespace zv::libssh
