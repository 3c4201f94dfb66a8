// SFTP replies as a remote server might send them: the stream cut into
// packets by their length prefixes and each packet decoded, and any bytes
// read as attributes, which encode back to the same attributes.
#include <cstdlib>
#include <span>

#include "fuzz/fuzz_support.h"
#include "lib/live_cluster/client/host/sftp_wire.h"

namespace {

bool same(const zv::sftp::Attributes& a, const zv::sftp::Attributes& b) {
    using A = zv::sftp::Attributes;
    uint32_t sent = a.flags & ~A::kExtended;
    return b.flags == sent && (!(sent & A::kSize) || a.size == b.size) &&
           (!(sent & A::kUidGid) || (a.uid == b.uid && a.gid == b.gid)) &&
           (!(sent & A::kPermissions) || a.permissions == b.permissions) &&
           (!(sent & A::kAcModTime) || (a.atime == b.atime && a.mtime == b.mtime));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::span<const uint8_t> rest(data, size);
    try {
        while (auto whole = zv::sftp::packet_size(rest)) {
            if (*whole > rest.size()) std::abort();
            zv::sftp::Reply r = zv::sftp::decode_reply(rest.subspan(4, *whole - 4));
            // Every view lies inside the packet.
            auto inside = [&](std::string_view v) {
                auto* p = reinterpret_cast<const uint8_t*>(v.data());
                return v.empty() || (p >= rest.data() && p + v.size() <= rest.data() + *whole);
            };
            if (!inside(r.text)) std::abort();
            for (const auto& n : r.names)
                if (!inside(n.name) || !inside(n.longname)) std::abort();
            rest = rest.subspan(*whole);
        }
    } catch (const zv::sftp::SFTPProtocolError&) {
    }
    try {
        zv::sftp::Attributes a = zv::sftp::decode_attrs(std::span<const uint8_t>(data, size));
        if (!same(a, zv::sftp::decode_attrs(zv::sftp::encode_attrs(a)))) std::abort();
    } catch (const zv::sftp::SFTPProtocolError&) {
    }
    return 0;
}
