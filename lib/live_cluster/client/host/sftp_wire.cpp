/*
 * Turns the bytes of SFTP replies into Reply structs and builds request packets for the other
 * direction. A receiver calls packet_size to learn where a packet ends, then gives decode_reply
 * the bytes after the 4-byte length; decode_reply and decode_attrs both walk their input through
 * one Reader. Requests grow in a Packet by chained appends, and bytes() fills in the length last.
 * Integers are big-endian throughout. The string views in a Reply point into the caller's buffer,
 * which must outlive them and stay unchanged.
 */
#include "lib/live_cluster/client/host/sftp_wire.h"

#include <fmt/format.h>

namespace zv::sftp {

namespace {

// A cursor over borrowed bytes. Reads call need() before they move at_, so at_ never passes
// b_.size() and the subtractions in need() and remaining() cannot wrap.
class Reader {
public:
    explicit Reader(std::span<const uint8_t> b) : b_(b) {}

    uint8_t u8() {
        need(1);
        return b_[at_++];
    }
    uint32_t u32() {
        need(4);
        // The bytes 00 00 01 02 give 258. Each byte is widened first, because a plain byte would
        // be promoted to a signed int and a shift by 24 could reach its sign bit.
        uint32_t v = (uint32_t{b_[at_]} << 24) | (uint32_t{b_[at_ + 1]} << 16) | (uint32_t{b_[at_ + 2]} << 8) |
                     uint32_t{b_[at_ + 3]};
        at_ += 4;
        return v;
    }
    uint64_t u64() {
        // The high half gets its own statement: two u32() calls inside one expression could run in
        // either order.
        uint64_t hi = u32();
        return (hi << 32) | u32();
    }
    std::string_view str() {
        uint32_t n = u32();
        need(n);
        std::string_view s(reinterpret_cast<const char*>(b_.data() + at_), n);
        at_ += n;
        return s;
    }
    Attributes attrs() {
        Attributes a;
        a.flags = u32();
        // The flags decide which fields are on the wire, and the fields follow in this fixed
        // order. A read skipped or moved would shift every later value.
        if (a.has(Attributes::kSize)) a.size = u64();
        if (a.has(Attributes::kUidGid)) {
            a.uid = u32();
            a.gid = u32();
        }
        if (a.has(Attributes::kPermissions)) a.permissions = u32();
        if (a.has(Attributes::kAcModTime)) {
            a.atime = u32();
            a.mtime = u32();
        }
        if (a.has(Attributes::kExtended)) {
            uint32_t count = u32();
            // Each pair takes at least 8 bytes: a count past that is a lie.
            if (count > remaining() / 8) throw SFTPProtocolError("extended attribute count past the packet's end");
            for (uint32_t i = 0; i < count; ++i) {
                // The pairs are read only to step over them, so that the next name entry starts at
                // the right byte.
                str();
                str();
            }
        }
        return a;
    }
    size_t remaining() const { return b_.size() - at_; }

private:
    void need(size_t n) const {
        if (n > b_.size() - at_) throw SFTPProtocolError("reply shorter than its fields");
    }
    std::span<const uint8_t> b_;
    size_t at_ = 0;
};

}  // namespace

std::optional<size_t> packet_size(std::span<const uint8_t> bytes) {
    if (bytes.size() < 4) return std::nullopt;
    uint32_t len = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
                   uint32_t{bytes[3]};
    // The shortest reply is a type byte and a 4-byte id, both of which decode_reply reads whatever
    // the type.
    if (len < 5) throw SFTPProtocolError(fmt::format("reply of {} bytes is too short", len));
    if (len > kMaxPacket) throw SFTPProtocolError(fmt::format("reply of {} bytes is too long", len));
    // A length of 9 needs 13 bytes in all. With 12 present, 12 - 4 = 8 is less than 9, so the
    // caller must gather more and ask again.
    if (bytes.size() - 4 < len) return std::nullopt;
    return size_t{len} + 4;
}

Reply decode_reply(std::span<const uint8_t> body) {
    Reader r(body);
    Reply out;
    out.type = r.u8();
    out.id = r.u32();
    switch (out.type) {
        case kVersion:
            break;  // extensions are not used
        case kStatus:
            out.status = r.u32();
            // Version 3 servers may leave out the message and language.
            if (r.remaining() > 0) {
                out.text = r.str();
                if (r.remaining() > 0) r.str();
            }
            break;
        case kHandle:
            out.text = r.str();
            // A usable handle has 1 to 256 bytes.
            if (out.text.empty() || out.text.size() > 256) throw SFTPProtocolError("bad handle length");
            break;
        case kData:
            out.text = r.str();
            break;
        case kAttrs:
            out.attrs = r.attrs();
            break;
        case kName: {
            uint32_t count = r.u32();
            // An entry takes at least 12 bytes (two lengths and the flags).
            if (count > r.remaining() / 12) throw SFTPProtocolError("name count past the packet's end");
            // The check above bounds this allocation by the packet's real size: with 1200 bytes
            // left, at most 100 entries are reserved.
            out.names.reserve(count);
            for (uint32_t i = 0; i < count; ++i) {
                NameEntry e;
                e.name = r.str();
                e.longname = r.str();
                e.attrs = r.attrs();
                out.names.push_back(e);
            }
            break;
        }
        default:
            throw SFTPProtocolError(fmt::format("unexpected reply type {}", out.type));
    }
    return out;
}

// The four zeros keep the place of the length until bytes() writes it; the type sits at index 4.
Packet::Packet(uint8_t type) : buf_{0, 0, 0, 0, type} {}

Packet& Packet::u32(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) buf_.push_back(static_cast<uint8_t>(v >> shift));
    return *this;
}

Packet& Packet::u64(uint64_t v) {
    u32(static_cast<uint32_t>(v >> 32));
    return u32(static_cast<uint32_t>(v));
}

Packet& Packet::str(std::string_view s) {
    u32(static_cast<uint32_t>(s.size()));
    buf_.insert(buf_.end(), s.begin(), s.end());
    return *this;
}

Packet& Packet::attrs(const Attributes& a) {
    // Extended attributes are never sent.
    uint32_t flags = a.flags & ~Attributes::kExtended;
    // The masked flags are both sent and used to choose the fields, so the two cannot disagree.
    u32(flags);
    if (flags & Attributes::kSize) u64(a.size);
    if (flags & Attributes::kUidGid) u32(a.uid).u32(a.gid);
    if (flags & Attributes::kPermissions) u32(a.permissions);
    if (flags & Attributes::kAcModTime) u32(a.atime).u32(a.mtime);
    return *this;
}

const std::vector<uint8_t>& Packet::bytes() {
    // The length does not count its own 4 bytes: a type and one u32 make 9 bytes and a length of
    // 5. It is computed anew on each call, so a packet may still grow after an earlier call.
    uint32_t len = static_cast<uint32_t>(buf_.size() - 4);
    for (int i = 0; i < 4; ++i) buf_[i] = static_cast<uint8_t>(len >> (24 - 8 * i));
    return buf_;
}

std::string status_text(uint32_t code) {
    switch (code) {
        case kOk: return "Success";
        case kEof: return "End of file";
        case kNoSuchFile: return "No such file";
        case kPermissionDenied: return "Permission denied";
        case kFailure: return "Failure";
        case kBadMessage: return "Bad message";
        case kNoConnection: return "No connection";
        case kConnectionLost: return "Connection lost";
        case kOpUnsupported: return "Operation unsupported";
        default: return fmt::format("SFTP status {}", code);
    }
}

std::vector<uint8_t> encode_attrs(const Attributes& a) {
    Packet p(0);
    p.attrs(a);
    const auto& b = p.bytes();
    // Drops the length and the type byte, which are there only because Packet starts with them.
    return {b.begin() + 5, b.end()};
}

Attributes decode_attrs(std::span<const uint8_t> bytes) {
    Reader r(bytes);
    Attributes a = r.attrs();
    // Attributes stand alone here, so they must fill the input exactly.
    if (r.remaining() != 0) throw SFTPProtocolError("bytes after the attributes");
    return a;
}

}  // namespace zv::sftp
