#include "lib/utils/secret.h"

#include <string.h>
#include <sys/prctl.h>
#include <sys/resource.h>

namespace zv {

void wipe(std::string& text) {
    if (text.capacity() > 0) ::explicit_bzero(text.data(), text.capacity());
    text.clear();
}

struct Secret::Buffer {
    std::string text;
    ~Buffer() { wipe(text); }
};

Secret::Secret(std::string&& text) {
    auto b = std::make_shared<Buffer>();
    b->text.reserve(text.size());
    b->text.assign(text);
    wipe(text);
    buffer_ = std::move(b);
}

Secret::Secret(std::string_view text) {
    auto b = std::make_shared<Buffer>();
    b->text.reserve(text.size());
    b->text.assign(text);
    buffer_ = std::move(b);
}

std::string_view Secret::view() const { return buffer_ ? std::string_view(buffer_->text) : std::string_view(); }

void protect_secrets_in_memory() {
    // Not dumpable: no core file and no ptrace or /proc/<pid>/mem reads by
    // other processes of the same user.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
    struct rlimit none {0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
}

}  // namespace zv
