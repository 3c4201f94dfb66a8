// The SFTP version 3 wire format: the requests the client sends and a
// decoder of the server's replies. The replies come from a remote host, so
// the decoder takes any bytes: every length is checked against what is
// there, and malformed input is an SFTPProtocolError, never a read past
// the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zv::sftp {

enum PacketType : uint8_t {
    kInit = 1,
    kVersion = 2,
    kOpen = 3,
    kClose = 4,
    kRead = 5,
    kLstat = 7,
    kOpendir = 11,
    kReaddir = 12,
    kRemove = 13,
    kMkdir = 14,
    kRmdir = 15,
    kStat = 17,
    kStatus = 101,
    kHandle = 102,
    kData = 103,
    kName = 104,
    kAttrs = 105,
};

enum StatusCode : uint32_t {
    kOk = 0,
    kEof = 1,
    kNoSuchFile = 2,
    kPermissionDenied = 3,
    kFailure = 4,
    kBadMessage = 5,
    kNoConnection = 6,
    kConnectionLost = 7,
    kOpUnsupported = 8,
};

constexpr uint32_t kOpenRead = 0x01;
constexpr uint32_t kProtocolVersion = 3;
// Larger packets are refused: a well-behaved server sends at most 256 KiB
// (OpenSSH's limit), and the length comes from the remote side.
constexpr uint32_t kMaxPacket = 1024 * 1024;

class SFTPProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct Attributes {
    static constexpr uint32_t kSize = 0x1, kUidGid = 0x2, kPermissions = 0x4, kAcModTime = 0x8,
                              kExtended = 0x80000000u;
    uint32_t flags = 0;
    uint64_t size = 0;
    uint32_t uid = 0, gid = 0;
    uint32_t permissions = 0;
    uint32_t atime = 0, mtime = 0;

    bool has(uint32_t flag) const { return (flags & flag) != 0; }
    // The file type from the permission bits (S_IFMT), 0 when not sent.
    uint32_t type() const { return has(kPermissions) ? (permissions & 0170000u) : 0; }
    bool is_directory() const { return type() == 0040000u; }
    bool is_regular() const { return type() == 0100000u; }
    bool is_symlink() const { return type() == 0120000u; }
};

struct NameEntry {
    std::string_view name;
    std::string_view longname;
    Attributes attrs;
};

// One decoded reply. Views point into the decoded bytes.
struct Reply {
    uint8_t type = 0;
    uint32_t id = 0;        // the request id; the version for kVersion
    uint32_t status = 0;    // kStatus
    std::string_view text;  // kStatus: message; kHandle: handle; kData: data
    Attributes attrs;       // kAttrs
    std::vector<NameEntry> names;  // kName
};

// The length of the first whole packet in `bytes` (its 4-byte length
// prefix included), or none while it is incomplete. Throws on a length
// that no valid reply has.
std::optional<size_t> packet_size(std::span<const uint8_t> bytes);

// Decodes one packet without its length prefix.
Reply decode_reply(std::span<const uint8_t> body);

// A request under construction; `bytes()` gives it framed.
class Packet {
public:
    explicit Packet(uint8_t type);
    Packet& u32(uint32_t v);
    Packet& u64(uint64_t v);
    Packet& str(std::string_view s);
    Packet& attrs(const Attributes& a);
    const std::vector<uint8_t>& bytes();

private:
    std::vector<uint8_t> buf_;
};

// "No such file" for kNoSuchFile, and so on; "SFTP status <n>" when unknown.
std::string status_text(uint32_t code);

// Encodes attributes (for the round-trip check of the fuzz target and tests).
std::vector<uint8_t> encode_attrs(const Attributes& a);
Attributes decode_attrs(std::span<const uint8_t> bytes);

}  // namespace zv::sftp
