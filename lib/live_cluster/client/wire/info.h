// The message codec of both wire protocols: the 8-byte frame header, the
// info request and its reply, the security-administration records, and the
// password hash they carry. Pure builders and parsers over byte buffers,
// plus exchanges over one ByteStream, which is the only seam to a transport
// (a socket, or an in-memory script in tests).
#pragma once

#include <asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/live_cluster/client/types.h"
#include "lib/utils/value.h"
#include "lib/utils/secret.h"

#include "lib/utils/utf8.h"

namespace zv {

using Bytes = std::vector<uint8_t>;

// Vector elements made by a default construction, so that a byte buffer
// grown for a receive is not zero-filled first: the receive writes every
// byte before anything reads it.
template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}
    template <class U>
    void construct(U* p) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};
// Bytes read off a stream.
using Received = std::vector<uint8_t, DefaultInitAllocator<uint8_t>>;

// One duplex byte stream. read_some returns 0 when the peer closed it;
// either call throws std::system_error on a transport failure.
class ByteStream {
public:
    virtual ~ByteStream() = default;
    virtual asio::awaitable<size_t> read_some(std::span<uint8_t> buffer) = 0;
    virtual asio::awaitable<void> write_all(std::span<const uint8_t> data) = 0;
};

// A reply payload that is not UTF-8.
class ZVDecodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ---- byte helpers: each returns the offset after what it wrote or read;
// reads beyond the buffer throw ZVIOError ("Error: Malformed message ...").
size_t pack_u8(std::span<uint8_t> buf, size_t offset, uint8_t value);
size_t pack_u32(std::span<uint8_t> buf, size_t offset, uint32_t value);
size_t pack_text(std::span<uint8_t> buf, size_t offset, std::string_view text);
size_t pack_proto_header(std::span<uint8_t> buf, size_t offset, uint8_t version, uint8_t type, uint64_t size);
std::pair<uint8_t, size_t> unpack_u8(std::span<const uint8_t> buf, size_t offset);
std::pair<uint32_t, size_t> unpack_u32(std::span<const uint8_t> buf, size_t offset);
std::pair<std::string, size_t> unpack_text(std::span<const uint8_t> buf, size_t offset, size_t length);

struct ProtoHeader {
    uint8_t version = 0;
    uint8_t type = 0;
    uint64_t size = 0;
};
// From the first 8 bytes; the end offset is always 8.
ProtoHeader unpack_proto_header(std::span<const uint8_t> buf);

// True: the bcrypt facility (libcrypt) is linked in.
inline constexpr bool hasbcrypt = true;
// "$2a$10$<salt><hash>" (60 bytes) under the fixed salt; none = empty.
std::string hash_password(std::optional<std::string_view> password);
// Throws when the hash cannot take the password (512 bytes or more), with
// that cause; start-up checks it before connecting, in every mode.
void check_password_hashable(std::string_view password);


// Exactly n bytes. A stream that ends first: ZVIOError("Connection closed by server.").
asio::awaitable<Received> read_exact(ByteStream& stream, size_t n);

// ---- info messages ---------------------------------------------------------

Bytes build_info_request();                                     // header only
Bytes build_info_request(std::string_view command);             // "<command>\n"
Bytes build_info_request(const std::vector<std::string>& commands);

// The value of the first reply line for `command` (see info()).
std::string parse_info_reply(std::string_view payload, std::string_view command);
// name -> value of every reply line, in first-seen order.
Value parse_info_reply_map(std::string_view payload);

// One info exchange. A header-only reply gives none; one command gives its
// value text; the empty request and a list give a map. Failures of the
// exchange are ZVIOError("Error: <cause>"); a "not authenticated" reply is
// ZVInfoNotAuthenticatedError; a null stream "Error: Could not connect to node".
asio::awaitable<Value> info(ByteStream* stream);
asio::awaitable<Value> info(ByteStream* stream, std::string_view command);
asio::awaitable<Value> info(ByteStream* stream, const std::vector<std::string>& commands);
// The same request behind a "node" check in one message: none when the
// check failed (no payload, or a first line that is not the "node" answer);
// otherwise what info() gives for the commands alone (`single`: the value
// text of commands[0]). `reply_started` turns true once the reply's header
// is in: a failure before it is the check's, a failure after it the request's.
asio::awaitable<std::optional<Value>> info_behind_node_check(ByteStream* stream, const std::vector<std::string>& commands,
                                                             bool single, bool& reply_started);

// ---- security-administration messages ---------------------------------------

// A request under construction: the fields in the order they are added.
// Limits (255 roles or privileges, 255-byte names) throw std::invalid_argument.
class AdminRequest {
public:
    explicit AdminRequest(ZVCommand command) : command_(command) {}
    AdminRequest& text(ZVField field, std::string_view value);
    AdminRequest& u32(ZVField field, uint32_t value);
    AdminRequest& roles(const std::vector<std::string>& roles);
    AdminRequest& privileges(const std::vector<std::string>& privileges);
    Bytes bytes() const;

private:
    ZVCommand command_;
    std::vector<std::pair<ZVField, Bytes>> fields_;
};

// A quota text read as a decimal integer in 0..4294967295; else std::invalid_argument.
uint32_t quota_from_text(std::string_view text);
uint32_t checked_quota(int64_t quota);

namespace admin {
Bytes create_user(std::string_view user, std::string_view password, const std::vector<std::string>& roles);
Bytes drop_user(std::string_view user);
Bytes set_password(std::string_view user, std::string_view password);
Bytes change_password(std::string_view user, std::string_view old_password, std::string_view new_password);
Bytes grant_roles(std::string_view user, const std::vector<std::string>& roles);
Bytes revoke_roles(std::string_view user, const std::vector<std::string>& roles);
Bytes query_users();
Bytes query_user(std::string_view user);
Bytes create_role(std::string_view role, const std::optional<std::vector<std::string>>& privileges,
                  const std::optional<std::vector<std::string>>& whitelist, std::optional<int64_t> read_quota,
                  std::optional<int64_t> write_quota);
Bytes delete_role(std::string_view role);
Bytes add_privileges(std::string_view role, const std::vector<std::string>& privileges);
Bytes delete_privileges(std::string_view role, const std::vector<std::string>& privileges);
Bytes set_whitelist(std::string_view role, const std::vector<std::string>& whitelist);
Bytes delete_whitelist(std::string_view role);
Bytes set_quotas(std::string_view role, std::optional<int64_t> read_quota, std::optional<int64_t> write_quota);
Bytes query_roles();
Bytes query_role(std::string_view role);
// The mode decides the fields: INTERNAL user+credential, PKI none, others
// user+credential+clear password.
Bytes login(std::string_view user, std::string_view password, std::string_view auth_mode);
Bytes authenticate_new(std::string_view user, std::string_view session_token, std::string_view auth_mode);
Bytes authenticate_old(std::string_view user, std::string_view password, std::string_view auth_mode);
}  // namespace admin

// Session of a login: token bytes (or none) and expiry in wall-clock
// seconds, 0 meaning none.
struct Session {
    std::optional<Secret> token;  // one copy, shared by every holder
    double expiration = 0;
};

struct LoginResult {
    int code = 0;
    Session session;
};

// Token and lifetime out of a login reply's fields; `now` is wall-clock seconds.
Session parse_login_fields(std::span<const uint8_t> fields, int field_count, double now);

// Sends a plain request and returns the reply's result code; the rest of the
// reply message is read and dropped so the stream stays in step.
asio::awaitable<int> admin_exchange(ByteStream& stream, const Bytes& request);
asio::awaitable<LoginResult> login_exchange(ByteStream& stream, std::string_view user, std::string_view password,
                                            std::string_view auth_mode);
// (code, map): users keyed by name, roles keyed by name.
asio::awaitable<std::pair<int, Value>> query_users_exchange(ByteStream& stream, const Bytes& request);
asio::awaitable<std::pair<int, Value>> query_roles_exchange(ByteStream& stream, const Bytes& request);

// Decoding one block of a query stream into `into`; returns the code that
// ends the stream (QUERY_END given as OK), or none when more blocks follow.
std::optional<int> decode_user_block(std::span<const uint8_t> block, Value& into);
std::optional<int> decode_role_block(std::span<const uint8_t> block, Value& into);

double wall_clock_seconds();

}  // namespace zv
