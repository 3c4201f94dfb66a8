/*
 * Renders a value tree as indented text and puts it in place as a whole: the text is built in
 * memory, written to a temporary file and renamed over the target only if the writes, the mode
 * change and the close succeeded.
 */
#include "lib/health/input_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/utils/logger.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.health.input_dump"); }

// A map child puts its key on a line and its entries one level deeper, so an empty one shows as a
// bare key and colon.
void indented(std::string& out, const Value& v, int depth) {
    std::string pad(static_cast<size_t>(depth) * 2, ' ');
    if (!v.is_map()) {
        out += pad + v.repr() + "\n";
        return;
    }
    for (const auto& [key, child] : v.as_map()) {
        if (child.is_map()) {
            out += pad + key.repr() + ":\n";
            indented(out, child, depth + 1);
        } else {
            out += pad + key.repr() + ": " + child.repr() + "\n";
        }
    }
}

}  // namespace

bool write_health_input_dump(const std::string& path, const Value& tree) {
    std::string text;
    indented(text, tree, 0);
    // Being in the target's directory keeps the rename within one file system.
    std::string temp = path + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        log().error("Cannot write " + path + ": " + std::strerror(errno));
        return false;
    }
    bool ok = true;
    for (size_t done = 0; ok && done < text.size();) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += static_cast<size_t>(n);
    }
    // mkstemp opens the file to its owner alone. The calls stand before `ok` so that close runs
    // after a failed write too.
    ok = ::fchmod(fd, 0644) == 0 && ok;
    ok = ::close(fd) == 0 && ok;
    // rename replaces whatever holds the name, a link included, without following it.
    if (ok) ok = std::rename(temp.c_str(), path.c_str()) == 0;
    if (!ok) {
        log().error("Cannot write " + path + ": " + std::strerror(errno));
        ::unlink(temp.c_str());
    }
    return ok;
}

}  // namespace zv
