// OpenSSL, loaded when the program first calls it (a TLS connection, a
// digest), not at every start: the entry points that make_stubs.sh writes
// come here on their first call, and every call after that goes straight to
// the shared library.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <mutex>

extern "C" {
// Written by make_stubs.sh: a slot per entry point, and their names one
// after another, each ended by a NUL.
extern void* zv_openssl_slots[];
extern const char zv_openssl_names[];
extern const unsigned zv_openssl_slot_count;

void* zv_openssl_resolve(unsigned index);
void CONF_modules_unload(int all);
}

namespace {

// libcrypto.so.3 comes with it, as its dependency.
constexpr const char* kLibrary = "libssl.so.3";

void* g_library = nullptr;

[[noreturn]] void fail(const char* what, const char* detail) {
    std::fprintf(stderr, "zvsh: cannot load OpenSSL (%s): %s: %s\n", kLibrary, what, detail ? detail : "");
    _exit(70);
}

void load() {
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (!library) fail("not found", dlerror());
    const char* name = zv_openssl_names;
    for (unsigned i = 0; i < zv_openssl_slot_count; ++i, name += std::strlen(name) + 1) {
        void* function = dlsym(library, name);
        if (!function) fail("a function is missing", name);
        // Another thread may be reading the slot in its entry point already.
        __atomic_store_n(&zv_openssl_slots[i], function, __ATOMIC_RELEASE);
    }
    __atomic_store_n(&g_library, library, __ATOMIC_RELEASE);
}

}  // namespace

void* zv_openssl_resolve(unsigned index) {
    static std::once_flag once;
    std::call_once(once, load);
    return zv_openssl_slots[index];
}

// Called at exit by the TLS layer's global state whether or not TLS was
// used: a library never loaded has nothing to unload.
void CONF_modules_unload(int all) {
    void* library = __atomic_load_n(&g_library, __ATOMIC_ACQUIRE);
    if (!library) return;
    using Unload = void (*)(int);
    if (auto unload = reinterpret_cast<Unload>(dlsym(library, "CONF_modules_unload"))) unload(all);
}
