/*
 * Builds, sends and decodes the two kinds of message a node's socket carries: info requests, which
 * are lines of text behind an 8-byte header, and security-administration requests, which are
 * binary fields behind a further 16-byte header. A request is put together whole in memory before
 * it is written. The exchange then reads the reply's header, checks the size it declares and only
 * then takes the payload, inside `io_step` so that transport failures look alike. Replies are
 * matched to requests by order alone, so an exchange that ends normally has read its reply to the
 * last byte.
 */
#include "lib/live_cluster/client/wire/info.h"

#include "lib/utils/utf8.h"

#include <crypt.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <system_error>

#include "lib/live_cluster/client/wire/constants.h"
#include "lib/utils/async.h"
#include "lib/utils/logger.h"
#include "lib/utils/text.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.client.info"); }

// The text already starts with "Error: ", so `io_step` lets it pass and the prefix is not put on
// twice.
[[noreturn]] void malformed(const char* what) {
    throw ZVIOError(std::string("Error: Malformed message: ") + what);
}

// Guards the reading of received bytes. The offset is compared first, so the subtraction cannot go
// below zero, and nothing is added to `offset`, so a huge declared length cannot wrap the check.
// Size 10, offset 8 and n 4 leave 2 bytes, fewer than 4, and throw.
void need(std::span<const uint8_t> buf, size_t offset, size_t n, const char* what) {
    if (offset > buf.size() || buf.size() - offset < n) malformed(what);
}

// The same test for buffers that this side fills. A failure here is a wrong size chosen by the
// caller, not bad data from the node, and its exception type is one that `io_step` does not
// rewrite.
void need_room(std::span<uint8_t> buf, size_t offset, size_t n) {
    if (offset > buf.size() || buf.size() - offset < n) throw std::out_of_range("buffer too small");
}

// Runs one exchange step and gives every transport failure the one
// "Error: <cause>" form; decoding errors, protocol errors and the
// cancellation of the task pass unchanged.
template <class F>
auto io_step(F&& f) -> decltype(f()) {
    try {
        co_return co_await f();
    } catch (const std::system_error& e) {
        // Cancellation also arrives as a system_error; made into a ZVIOError, it would let a
        // cancelled task pass for a failed node.
        if (is_cancellation(e)) throw;
        throw ZVIOError("Error: " + e.code().message());
    } catch (const ZVIOError& e) {
        std::string_view w = e.what();
        if (w.starts_with("Error: ")) throw;
        throw ZVIOError("Error: " + std::string(w));
    }
}

// Whether a reply line says "not authenticated", in any letter case, without
// copying the line (a peers line runs to tens of kilobytes).
bool says_not_authenticated(std::string_view line) {
    constexpr std::string_view needle = "not authenticated";
    if (line.size() < needle.size()) return false;
    auto folded = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Only an "n" or "N" can start the text: memchr finds them, so a long
    // line (a peers list) costs little more than its length.
    const size_t last = line.size() - needle.size();
    // `last` is the final index at which the whole needle still fits, so `line[i + k]` stays
    // inside the line. A search that starts beyond it reports npos.
    auto next = [&](char c, size_t from) -> size_t {
        if (from > last) return std::string_view::npos;
        const void* hit = std::memchr(line.data() + from, c, last - from + 1);
        return hit ? static_cast<size_t>(static_cast<const char*>(hit) - line.data()) : std::string_view::npos;
    };
    // Both letter cases are searched side by side; the nearer hit is tested, and only the search
    // it came from moves on. npos is the largest value, so `min` picks the real hit once the other
    // letter has run out.
    size_t lower = next('n', 0), upper = next('N', 0);
    while (lower != std::string_view::npos || upper != std::string_view::npos) {
        const size_t i = std::min(lower, upper);
        size_t k = 1;
        while (k < needle.size() && folded(line[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return true;
        if (i == lower)
            lower = next('n', i + 1);
        else
            upper = next('N', i + 1);
    }
    return false;
}

std::string_view as_text(std::span<const uint8_t> b) { return {reinterpret_cast<const char*>(b.data()), b.size()}; }

Bytes field_value(std::string_view s) { return Bytes(s.begin(), s.end()); }

}  // namespace

// ---- byte helpers -----------------------------------------------------------

size_t pack_u8(std::span<uint8_t> buf, size_t offset, uint8_t value) {
    need_room(buf, offset, 1);
    buf[offset] = value;
    return offset + 1;
}

// Writes the high byte first: 260 becomes 0, 0, 1, 4. Like the other pack functions it returns the
// offset just behind its own bytes, so the next call can go on from there.
size_t pack_u32(std::span<uint8_t> buf, size_t offset, uint32_t value) {
    need_room(buf, offset, 4);
    for (int i = 0; i < 4; ++i) buf[offset + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
    return offset + 4;
}

size_t pack_text(std::span<uint8_t> buf, size_t offset, std::string_view text) {
    need_room(buf, offset, text.size());
    if (!text.empty()) std::memcpy(buf.data() + offset, text.data(), text.size());
    return offset + text.size();
}

// One byte of version, one of type, then six of size, high byte first: a size of 24 is written as
// 0, 0, 0, 0, 0, 24. The size counts what follows this header, not the header itself.
size_t pack_proto_header(std::span<uint8_t> buf, size_t offset, uint8_t version, uint8_t type, uint64_t size) {
    need_room(buf, offset, PROTO_HEADER_SIZE);
    buf[offset] = version;
    buf[offset + 1] = type;
    for (int i = 0; i < 6; ++i) buf[offset + 2 + i] = static_cast<uint8_t>(size >> (40 - 8 * i));
    return offset + PROTO_HEADER_SIZE;
}

std::pair<uint8_t, size_t> unpack_u8(std::span<const uint8_t> buf, size_t offset) {
    need(buf, offset, 1, "short byte");
    return {buf[offset], offset + 1};
}

std::pair<uint32_t, size_t> unpack_u32(std::span<const uint8_t> buf, size_t offset) {
    need(buf, offset, 4, "short integer");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | buf[offset + i];
    return {v, offset + 4};
}

// The length is checked before the copy is made and the text before it is returned, so a caller
// never gets a string that is cut short or is not UTF-8.
std::pair<std::string, size_t> unpack_text(std::span<const uint8_t> buf, size_t offset, size_t length) {
    need(buf, offset, length, "short text");
    std::string s(reinterpret_cast<const char*>(buf.data() + offset), length);
    if (!is_valid_utf8(s)) throw ZVDecodeError("A text field of the reply is not valid UTF-8");
    return {std::move(s), offset + length};
}

// Six size bytes can declare almost 2^48 bytes, so whoever reads a payload by this header must
// first hold the size against MAX_REPLY_SIZE.
ProtoHeader unpack_proto_header(std::span<const uint8_t> buf) {
    need(buf, 0, PROTO_HEADER_SIZE, "short header");
    ProtoHeader h;
    h.version = buf[0];
    h.type = buf[1];
    for (int i = 0; i < 6; ++i) h.size = (h.size << 8) | buf[2 + i];
    return h;
}

void check_password_hashable(std::string_view password) {
    // The hash refuses longer input; say so rather than blame the library.
    if (password.size() >= CRYPT_MAX_PASSPHRASE_SIZE)
        throw std::runtime_error("Authentication failed: the password is " + std::to_string(password.size()) +
                                 " bytes long; the password hash takes at most " +
                                 std::to_string(CRYPT_MAX_PASSPHRASE_SIZE - 1) + " bytes.");
}

// A missing password is hashed like an empty one. `crypt_r` works inside `data`, which must be
// zeroed before its first use, and the result may point into it, so the hash is copied out before
// `data` is wiped.
std::string hash_password(std::optional<std::string_view> password) {
    check_password_hashable(password.value_or(""));
    std::string clear(password.value_or(""));
    struct crypt_data data;
    std::memset(&data, 0, sizeof data);
    const char* out = crypt_r(clear.c_str(), std::string(BCRYPT_SALT).c_str(), &data);
    // Wipe the clear text copy before it is freed.
    std::memset(clear.data(), 0, clear.size());
    // Libraries report a failed hash either as null or as a text that starts with "*"; neither may
    // go out as a credential.
    if (!out || out[0] == '*') throw std::runtime_error("Authentication failed: bcrypt not installed.");
    std::string hash(out);
    std::memset(&data, 0, sizeof data);
    return hash;
}

double wall_clock_seconds() {
    using namespace std::chrono;
    return duration<double>(system_clock::now().time_since_epoch()).count();
}

// The buffer grows with the bytes that arrived, never to the size a header
// merely declares: a node that announces a gigabyte and sends ten bytes costs
// ten bytes (and a reply's own size at most twice over while it grows).
asio::awaitable<Received> read_exact(ByteStream& stream, size_t n) {
    constexpr size_t first_step = 64 * 1024;
    Received out;
    size_t got = 0;
    while (got < n) {
        // Grows only when the buffer is full, by the larger of 64 KiB and what has already
        // arrived, cut to what is still missing. For n = 200000 the sizes are 65536, 131072 and
        // 200000. With n = 0 the loop never runs and the stream is not touched.
        if (got == out.size()) out.resize(got + std::min(n - got, std::max(first_step, got)));
        size_t k = co_await stream.read_some(std::span<uint8_t>(out.data() + got, out.size() - got));
        if (k == 0) throw ZVIOError("Connection closed by server.");
        got += k;
    }
    co_return out;
}

namespace {

// Header, then the payload it announces, with the size checked before any
// buffer is made for it.
asio::awaitable<Received> read_message_payload(ByteStream& stream) {
    Received header = co_await read_exact(stream, PROTO_HEADER_SIZE);
    ProtoHeader h = unpack_proto_header(header);
    if (h.size > MAX_REPLY_SIZE)
        throw ZVIOError("Error: Reply of " + std::to_string(h.size) + " bytes is larger than the limit");
    if (h.size == 0) co_return Received{};
    co_return co_await read_exact(stream, static_cast<size_t>(h.size));
}

// Like read_message_payload but tells a header-only reply apart.
asio::awaitable<std::optional<Received>> info_round_trip(ByteStream* stream, const Bytes& request,
                                                         bool* reply_started = nullptr) {
    // A null stream means there is no connection. It is refused before `io_step` is entered, so
    // the text carries the "Error: " prefix itself.
    if (!stream) throw ZVIOError("Error: Could not connect to node");
    co_return co_await io_step([&]() -> asio::awaitable<std::optional<Received>> {
        co_await stream->write_all(request);
        Received header = co_await read_exact(*stream, PROTO_HEADER_SIZE);
        // Set once the whole header is in and before its size is judged, so the caller can tell a
        // node whose reply went wrong from one that sent no complete header.
        if (reply_started) *reply_started = true;
        ProtoHeader h = unpack_proto_header(header);
        if (h.size > MAX_REPLY_SIZE)
            throw ZVIOError("Error: Reply of " + std::to_string(h.size) + " bytes is larger than the limit");
        if (h.size == 0) co_return std::nullopt;
        co_return co_await read_exact(*stream, static_cast<size_t>(h.size));
    });
}

// Checks the whole reply once, so the parsers can cut it at tabs and newlines without checking the
// pieces again. The view points into `payload`, which must stay alive while the text is in use.
std::string_view decoded(const Received& payload) {
    std::string_view text = as_text(payload);
    if (!is_valid_utf8(text)) throw ZVDecodeError("The info reply is not valid UTF-8");
    return text;
}

Bytes build_info_payload(std::string_view payload) {
    Bytes buf(PROTO_HEADER_SIZE + payload.size());
    pack_proto_header(buf, 0, INFO_MSG_VERSION, INFO_MSG_TYPE, payload.size());
    pack_text(buf, PROTO_HEADER_SIZE, payload);
    return buf;
}

}  // namespace

// ---- info messages ------------------------------------------------------------

Bytes build_info_request() { return build_info_payload({}); }

// The newline is part of the counted payload: "node" gives 13 bytes, the 8-byte header with a size
// of 5 and then "node" and its newline.
Bytes build_info_request(std::string_view command) {
    std::string payload(command);
    payload += '\n';
    return build_info_payload(payload);
}

// Every command ends in a newline, the last one too. An empty list gives the same bytes as the
// request without arguments.
Bytes build_info_request(const std::vector<std::string>& commands) {
    std::string payload;
    for (const auto& c : commands) {
        payload += c;
        payload += '\n';
    }
    return build_info_payload(payload);
}

// Only the first line counts, cut at its first tab: a line of "status", a tab and "ok" gives "ok",
// and a line without a tab gives an empty value. A name other than the command is either the
// node's refusal for lack of authentication, which throws, or is just logged, and the value is
// returned all the same.
std::string parse_info_reply(std::string_view payload, std::string_view command) {
    std::string_view line = payload.substr(0, payload.find('\n'));
    size_t tab = line.find('\t');
    std::string_view name = line.substr(0, tab);
    std::string_view value = tab == std::string_view::npos ? std::string_view{} : line.substr(tab + 1);
    if (name != command) {
        if (says_not_authenticated(name))
            throw ZVInfoNotAuthenticatedError("Connection failed", std::string(name));
        log().debug("Unexpected key " + std::string(name) + " in info reply lines " + quote_text(payload) +
                    ", expected key " + std::string(command));
    }
    return std::string(value);
}

Value parse_info_reply_map(std::string_view payload) {
    Value out = Value::empty_map();
    size_t start = 0;
    // The `<=` allows one pass at the very end of the payload; `end` is then the payload's size,
    // `start` becomes size + 1 and the loop stops. A closing newline leaves an empty last line,
    // which is skipped.
    while (start <= payload.size()) {
        size_t end = payload.find('\n', start);
        if (end == std::string_view::npos) end = payload.size();
        std::string_view line = payload.substr(start, end - start);
        start = end + 1;
        // The whole line is searched here, its value included, while `parse_info_reply` looks at
        // the name alone.
        if (says_not_authenticated(line))
            throw ZVInfoNotAuthenticatedError("Connection failed", std::string(line));
        if (line.empty()) continue;
        size_t tab = line.find('\t');
        std::string_view name = line.substr(0, tab);
        std::string_view value = tab == std::string_view::npos ? std::string_view{} : line.substr(tab + 1);
        out.as_map().set(Value(name), Value(value));
    }
    return out;
}

// A reply that is a header alone gives a default Value, not an empty map; the other two `info`
// forms do the same.
asio::awaitable<Value> info(ByteStream* stream) {
    auto payload = co_await info_round_trip(stream, build_info_request());
    if (!payload) co_return Value();
    co_return parse_info_reply_map(decoded(*payload));
}

asio::awaitable<Value> info(ByteStream* stream, std::string_view command) {
    std::string cmd(command);  // the caller's view may not outlive the suspension
    auto payload = co_await info_round_trip(stream, build_info_request(cmd));
    if (!payload) co_return Value();
    co_return Value(parse_info_reply(decoded(*payload), cmd));
}

asio::awaitable<Value> info(ByteStream* stream, const std::vector<std::string>& commands) {
    auto payload = co_await info_round_trip(stream, build_info_request(commands));
    if (!payload) co_return Value();
    co_return parse_info_reply_map(decoded(*payload));
}

// Puts "node" ahead of the caller's commands, so one round trip both checks that a node is
// answering and brings the answers. Nothing is returned when the payload is missing or its first
// line is not the node's; a default Value means the node line came with nothing behind it. With
// `single`, `commands` must not be empty, as its first entry names the expected line. `commands`
// is read again after the reply, so it must live until the exchange is done.
asio::awaitable<std::optional<Value>> info_behind_node_check(ByteStream* stream, const std::vector<std::string>& commands,
                                                             bool single, bool& reply_started) {
    std::vector<std::string> all;
    all.reserve(commands.size() + 1);
    all.emplace_back("node");
    all.insert(all.end(), commands.begin(), commands.end());
    auto payload = co_await info_round_trip(stream, build_info_request(all), &reply_started);
    if (!payload) co_return std::nullopt;
    std::string_view text = decoded(*payload);
    size_t end = text.find('\n');
    std::string_view first = text.substr(0, end);
    if (!first.starts_with("node\t")) co_return std::nullopt;
    std::string_view rest = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (rest.empty()) co_return Value();
    if (single) co_return Value(parse_info_reply(rest, commands.front()));
    co_return parse_info_reply_map(rest);
}

// ---- security-administration messages ---------------------------------------

AdminRequest& AdminRequest::text(ZVField field, std::string_view value) {
    fields_.emplace_back(field, field_value(value));
    return *this;
}

AdminRequest& AdminRequest::u32(ZVField field, uint32_t value) {
    Bytes v(4);
    pack_u32(v, 0, value);
    fields_.emplace_back(field, std::move(v));
    return *this;
}

namespace {

// A name travels behind a length of one byte, which can tell at most 255. The message quotes just
// the first 40 bytes of the name.
void check_name(std::string_view what, std::string_view name) {
    if (name.size() > 255)
        throw std::invalid_argument(std::string(what) + " is longer than 255 bytes: " + std::string(name.substr(0, 40)) +
                                    "...");
}

}  // namespace

AdminRequest& AdminRequest::roles(const std::vector<std::string>& roles) {
    if (roles.size() > 255) throw std::invalid_argument("Too many roles: at most 255 fit in one message");
    // The braces make a vector of one byte that holds the count; with parentheses the count would
    // become the vector's length. Each role follows as a length byte and its characters, so a
    // single role "read" gives 1, 4, "read".
    Bytes v{static_cast<uint8_t>(roles.size())};
    for (const auto& r : roles) {
        check_name("Role name", r);
        v.push_back(static_cast<uint8_t>(r.size()));
        v.insert(v.end(), r.begin(), r.end());
    }
    fields_.emplace_back(ZVField::ROLES, std::move(v));
    return *this;
}

// After a count byte, each text is cut at its dots into privilege, namespace and set:
// "read.test.demo" goes out as 10, 4, "test", 4, "demo". A missing namespace or set is still
// written, as a length of 0, so both lengths are there for every scoped privilege.
AdminRequest& AdminRequest::privileges(const std::vector<std::string>& privileges) {
    if (privileges.size() > 255) throw std::invalid_argument("Too many privileges: at most 255 fit in one message");
    Bytes v{static_cast<uint8_t>(privileges.size())};
    for (const auto& text : privileges) {
        std::vector<std::string_view> pieces;
        std::string_view rest = text;
        while (true) {
            size_t p = rest.find('.');
            pieces.push_back(rest.substr(0, p));
            if (p == std::string_view::npos) break;
            rest.remove_prefix(p + 1);
        }
        ZVPrivilege code = privilege_str_to_enum(pieces[0]);
        v.push_back(static_cast<uint8_t>(code));
        // A global privilege is its code alone. Two lengths written after it would be read as the
        // next privileges.
        if (is_global_only_scope(code)) continue;
        std::string_view ns = pieces.size() > 1 ? pieces[1] : std::string_view{};
        std::string_view set = pieces.size() > 2 ? pieces[2] : std::string_view{};
        check_name("Namespace name", ns);
        check_name("Set name", set);
        v.push_back(static_cast<uint8_t>(ns.size()));
        v.insert(v.end(), ns.begin(), ns.end());
        v.push_back(static_cast<uint8_t>(set.size()));
        v.insert(v.end(), set.begin(), set.end());
    }
    fields_.emplace_back(ZVField::PRIVILEGES, std::move(v));
    return *this;
}

// Adds up the sizes first, then fills a buffer made to measure. `size` covers the administration
// header and the fields but not the first 8 bytes: dropping the user "bob" has one field of 5 + 3
// bytes, so `size` is 16 + 8 = 24 and the message is 32 bytes long.
Bytes AdminRequest::bytes() const {
    size_t size = ADMIN_HEADER_SIZE;
    for (const auto& [type, value] : fields_) size += FIELD_HEADER_SIZE + value.size();
    Bytes buf(PROTO_HEADER_SIZE + size, 0);
    size_t off = pack_proto_header(buf, 0, ADMIN_MSG_VERSION, ADMIN_MSG_TYPE, size);
    // Only these two of the header's 16 bytes are set; the rest must stay zero, which the buffer's
    // zero fill provides.
    buf[off + 2] = static_cast<uint8_t>(command_);
    buf[off + 3] = static_cast<uint8_t>(fields_.size());
    off += ADMIN_HEADER_SIZE;
    for (const auto& [type, value] : fields_) {
        // The length on the wire counts the type byte as well, hence the + 1; `next_field` takes
        // it off again when reading.
        off = pack_u32(buf, off, static_cast<uint32_t>(value.size() + 1));
        off = pack_u8(buf, off, static_cast<uint8_t>(type));
        if (!value.empty()) std::memcpy(buf.data() + off, value.data(), value.size());
        off += value.size();
    }
    return buf;
}

uint32_t checked_quota(int64_t quota) {
    if (quota < 0 || quota > 4294967295LL)
        throw std::invalid_argument("Quota " + std::to_string(quota) + " is outside 0-4294967295");
    return static_cast<uint32_t>(quota);
}

// `stoll` accepts leading blanks and a sign and stops at the first character that does not fit, so
// the remainder must be looked at: "12 " passes and "12x" is refused. A number too large for long
// long fails like a text that is no number, while "-5" parses and is refused by `checked_quota`.
uint32_t quota_from_text(std::string_view text) {
    std::string t(text);
    size_t used = 0;
    long long v = 0;
    try {
        v = std::stoll(t, &used, 10);
    } catch (const std::exception&) {
        throw std::invalid_argument("Quota must be a whole number: " + quote_text(text));
    }
    while (used < t.size() && std::isspace(static_cast<unsigned char>(t[used]))) ++used;
    if (used != t.size()) throw std::invalid_argument("Quota must be a whole number: " + quote_text(text));
    return checked_quota(v);
}

namespace admin {

Bytes create_user(std::string_view user, std::string_view password, const std::vector<std::string>& roles) {
    return AdminRequest(ZVCommand::CREATE_USER)
        .text(ZVField::USER, user)
        .text(ZVField::PASSWORD, hash_password(password))
        .roles(roles)
        .bytes();
}

Bytes drop_user(std::string_view user) { return AdminRequest(ZVCommand::DROP_USER).text(ZVField::USER, user).bytes(); }

Bytes set_password(std::string_view user, std::string_view password) {
    return AdminRequest(ZVCommand::SET_PASSWORD)
        .text(ZVField::USER, user)
        .text(ZVField::PASSWORD, hash_password(password))
        .bytes();
}

Bytes change_password(std::string_view user, std::string_view old_password, std::string_view new_password) {
    return AdminRequest(ZVCommand::CHANGE_PASSWORD)
        .text(ZVField::USER, user)
        .text(ZVField::OLD_PASSWORD, hash_password(old_password))
        .text(ZVField::PASSWORD, hash_password(new_password))
        .bytes();
}

Bytes grant_roles(std::string_view user, const std::vector<std::string>& roles) {
    return AdminRequest(ZVCommand::GRANT_ROLES).text(ZVField::USER, user).roles(roles).bytes();
}

Bytes revoke_roles(std::string_view user, const std::vector<std::string>& roles) {
    return AdminRequest(ZVCommand::REVOKE_ROLES).text(ZVField::USER, user).roles(roles).bytes();
}

Bytes query_users() { return AdminRequest(ZVCommand::QUERY_USERS).bytes(); }

Bytes query_user(std::string_view user) {
    return AdminRequest(ZVCommand::QUERY_USERS).text(ZVField::USER, user).bytes();
}

// The role name is sent in any case, the other fields only when given. An empty privilege list or
// whitelist leaves its field out, but a quota of 0 is sent, as it is not the same as no quota
// argument.
Bytes create_role(std::string_view role, const std::optional<std::vector<std::string>>& privileges,
                  const std::optional<std::vector<std::string>>& whitelist, std::optional<int64_t> read_quota,
                  std::optional<int64_t> write_quota) {
    AdminRequest r(ZVCommand::CREATE_ROLE);
    r.text(ZVField::ROLE, role);
    if (privileges && !privileges->empty()) r.privileges(*privileges);
    if (whitelist && !whitelist->empty()) {
        std::string joined;
        for (const auto& a : *whitelist) joined += (joined.empty() ? "" : ",") + a;
        r.text(ZVField::WHITELIST, joined);
    }
    if (read_quota) r.u32(ZVField::READ_QUOTA, checked_quota(*read_quota));
    if (write_quota) r.u32(ZVField::WRITE_QUOTA, checked_quota(*write_quota));
    return r.bytes();
}

Bytes delete_role(std::string_view role) {
    return AdminRequest(ZVCommand::DELETE_ROLE).text(ZVField::ROLE, role).bytes();
}

Bytes add_privileges(std::string_view role, const std::vector<std::string>& privileges) {
    return AdminRequest(ZVCommand::ADD_PRIVLEGES).text(ZVField::ROLE, role).privileges(privileges).bytes();
}

Bytes delete_privileges(std::string_view role, const std::vector<std::string>& privileges) {
    return AdminRequest(ZVCommand::DELETE_PRIVLEGES).text(ZVField::ROLE, role).privileges(privileges).bytes();
}

Bytes set_whitelist(std::string_view role, const std::vector<std::string>& whitelist) {
    return AdminRequest(ZVCommand::SET_WHITELIST)
        .text(ZVField::ROLE, role)
        .text(ZVField::WHITELIST, join(whitelist, ","))
        .bytes();
}

// Uses the same command as `set_whitelist`; the absent whitelist field is what sets the two apart,
// since `set_whitelist` sends the field even for an empty list.
Bytes delete_whitelist(std::string_view role) {
    return AdminRequest(ZVCommand::SET_WHITELIST).text(ZVField::ROLE, role).bytes();
}

Bytes set_quotas(std::string_view role, std::optional<int64_t> read_quota, std::optional<int64_t> write_quota) {
    AdminRequest r(ZVCommand::SET_RATE_QUOTAS);
    r.text(ZVField::ROLE, role);
    if (read_quota) r.u32(ZVField::READ_QUOTA, checked_quota(*read_quota));
    if (write_quota) r.u32(ZVField::WRITE_QUOTA, checked_quota(*write_quota));
    return r.bytes();
}

Bytes query_roles() { return AdminRequest(ZVCommand::QUERY_ROLES).bytes(); }

Bytes query_role(std::string_view role) {
    return AdminRequest(ZVCommand::QUERY_ROLES).text(ZVField::ROLE, role).bytes();
}

// INTERNAL sends the user and the hash, PKI sends no field at all, and any other mode adds the
// clear password. For those modes the caller must have made sure that the connection is encrypted
// before it sends the result.
Bytes login(std::string_view user, std::string_view password, std::string_view auth_mode) {
    std::string credential = hash_password(password);
    AdminRequest r(ZVCommand::LOGIN);
    if (auth_mode == "INTERNAL") {
        r.text(ZVField::USER, user).text(ZVField::CREDENTIAL, credential);
    } else if (auth_mode != "PKI") {
        r.text(ZVField::USER, user).text(ZVField::CREDENTIAL, credential).text(ZVField::CLEAR_PASSWORD, password);
    }
    return r.bytes();
}

Bytes authenticate_new(std::string_view user, std::string_view session_token, std::string_view auth_mode) {
    AdminRequest r(ZVCommand::AUTHENTICATE);
    if (auth_mode != "PKI") r.text(ZVField::USER, user);
    r.text(ZVField::SESSION_TOKEN, session_token);
    return r.bytes();
}

// The form `login_exchange` falls back to when the server does not know LOGIN: the hash goes in
// place of a session token, and PKI leaves out just the user.
Bytes authenticate_old(std::string_view user, std::string_view password, std::string_view auth_mode) {
    AdminRequest r(ZVCommand::AUTHENTICATE);
    if (auth_mode != "PKI") r.text(ZVField::USER, user);
    r.text(ZVField::CREDENTIAL, hash_password(password));
    return r.bytes();
}

}  // namespace admin

namespace {

// `size` counts the administration header too, so once the head is read, size - 16 bytes are still
// to come.
struct AdminReplyHead {
    uint64_t size;
    uint8_t result;
    uint8_t field_count;
};

asio::awaitable<AdminReplyHead> read_admin_head(ByteStream& stream) {
    Received head = co_await read_exact(stream, PROTO_HEADER_SIZE + ADMIN_HEADER_SIZE);
    ProtoHeader h = unpack_proto_header(head);
    // The lower bound keeps the later `size - ADMIN_HEADER_SIZE` from wrapping round to a huge
    // count; the upper bound limits what is read or drained for one reply.
    if (h.size < ADMIN_HEADER_SIZE || h.size > MAX_REPLY_SIZE)
        throw ZVIOError("Error: Malformed message: administration reply of size " + std::to_string(h.size));
    co_return AdminReplyHead{h.size, head[PROTO_HEADER_SIZE + 1], head[PROTO_HEADER_SIZE + 3]};
}

// Reads and drops what a reply carries beyond its headers.
asio::awaitable<void> drain(ByteStream& stream, uint64_t n) {
    // Each read asks for no more than is left, so the first bytes of a following message stay in
    // the stream. For 5000 bytes the first read asks for 4096, and later ones for what remains.
    uint8_t sink[4096];
    while (n > 0) {
        size_t want = n < sizeof sink ? static_cast<size_t>(n) : sizeof sink;
        size_t k = co_await stream.read_some(std::span<uint8_t>(sink, want));
        if (k == 0) throw ZVIOError("Connection closed by server.");
        n -= k;
    }
}

// The rest is drained for an error code as well; otherwise it would be taken for the head of the
// next reply on this stream.
asio::awaitable<int> plain_exchange(ByteStream& stream, const Bytes& request) {
    co_await stream.write_all(request);
    AdminReplyHead head = co_await read_admin_head(stream);
    co_await drain(stream, head.size - ADMIN_HEADER_SIZE);
    co_return head.result;
}

// `value` is a view into the block it was read from and is good only while that block lives.
struct Field {
    uint8_t type;
    std::span<const uint8_t> value;
};

// The next field at `off` of a block, bounds-checked.
Field next_field(std::span<const uint8_t> block, size_t& off) {
    auto [len, o] = unpack_u32(block, off);
    // The length includes the type byte, so 0 cannot be right and would make `len - 1` wrap. A
    // length of 4 means the type and 3 bytes of value. `off` moves only after the checks have
    // passed.
    if (len < 1) malformed("field of length 0");
    auto [type, o2] = unpack_u8(block, o);
    need(block, o2, len - 1, "field beyond its message");
    off = o2 + (len - 1);
    return Field{type, block.subspan(o2, len - 1)};
}

std::string text_of(std::span<const uint8_t> v) { return unpack_text(v, 0, v.size()).first; }

uint32_t u32_of(std::span<const uint8_t> v) { return unpack_u32(v, 0).first; }

}  // namespace

asio::awaitable<int> admin_exchange(ByteStream& stream, const Bytes& request) {
    co_return co_await io_step([&]() { return plain_exchange(stream, request); });
}

Session parse_login_fields(std::span<const uint8_t> fields, int field_count, double now) {
    Session s;
    std::optional<uint32_t> ttl;
    size_t off = 0;
    for (int i = 0; i < field_count; ++i) {
        Field f = next_field(fields, off);
        // The token is taken as raw bytes; `text_of` would throw on one that is not UTF-8.
        if (f.type == static_cast<uint8_t>(ZVField::SESSION_TOKEN))
            s.token = Secret(std::string_view(reinterpret_cast<const char*>(f.value.data()), f.value.size()));
        else if (f.type == static_cast<uint8_t>(ZVField::SESSION_TTL))
            ttl = u32_of(f.value);
    }
    if (!s.token) throw ZVIOError("Login failed to retrieve session token");
    // The expiry is set 60 seconds early: with now = 1000 and a lifetime of 3600 it is 4540.
    // Without a lifetime from the server it is 0, which then stands for no stated expiry.
    s.expiration = ttl ? now + *ttl - 60 : 0;
    return s;
}

asio::awaitable<LoginResult> login_exchange(ByteStream& stream, std::string_view user_in,
                                            std::string_view password_in, std::string_view mode_in) {
    std::string user(user_in), password(password_in), mode(mode_in);
    // Building the request hashes the password, so one that is too long fails here, before a byte
    // is sent.
    Bytes request = admin::login(user, password, mode);
    co_return co_await io_step([&]() -> asio::awaitable<LoginResult> {
        co_await stream.write_all(request);
        AdminReplyHead head = co_await read_admin_head(stream);
        // A server that does not know LOGIN answers with this code. Its reply is drained first, so
        // that the stream stands at the start of a message, and then the other form of
        // authentication is tried on the same connection. Its code is returned with an empty
        // session, as no token comes from that exchange.
        if (head.result == static_cast<int>(ZVResponse::INVALID_COMMAND)) {
            co_await drain(stream, head.size - ADMIN_HEADER_SIZE);
            int code = co_await plain_exchange(stream, admin::authenticate_old(user, password, mode));
            co_return LoginResult{code, {}};
        }
        if (head.result != 0) {
            co_await drain(stream, head.size - ADMIN_HEADER_SIZE);
            co_return LoginResult{head.result, {}};
        }
        if (head.field_count < 1) throw ZVIOError("Login failed to retrieve session token");
        Received fields = co_await read_exact(stream, static_cast<size_t>(head.size - ADMIN_HEADER_SIZE));
        co_return LoginResult{0, parse_login_fields(fields, head.field_count, wall_clock_seconds())};
    });
}

namespace {

// Walks the records of one block; calls `record(fields_span, count)` for
// each record whose result is OK. Returns the ending code, if any.
template <class OnRecord>
std::optional<int> walk_block(std::span<const uint8_t> block, OnRecord&& record) {
    // A block is a run of records, each with a 16-byte header of its own. The fields handed to
    // `record` point into `block`, so they must not be kept beyond it.
    size_t off = 0;
    while (off < block.size()) {
        need(block, off, ADMIN_HEADER_SIZE, "short record header");
        uint8_t result = block[off + 1];
        uint8_t count = block[off + 3];
        off += ADMIN_HEADER_SIZE;
        // Any result but 0 ends the whole query, and what follows in the block is not read.
        // QUERY_END (50) is the normal end and is turned into 0; another code is passed on as the
        // failure. Running out of records without such an ending returns nothing, which tells the
        // caller to read another block.
        if (result != 0) return result == static_cast<int>(ZVResponse::QUERY_END) ? 0 : result;
        std::vector<Field> fields;
        for (int i = 0; i < count; ++i) fields.push_back(next_field(block, off));
        record(fields);
    }
    return std::nullopt;
}

// Reads the layout that `AdminRequest::roles` writes. The names are added to the list passed in,
// so a second roles field in one record extends the first.
Value role_list(std::span<const uint8_t> v, Value list) {
    auto [count, off] = unpack_u8(v, 0);
    for (int i = 0; i < count; ++i) {
        auto [len, o] = unpack_u8(v, off);
        auto [name, o2] = unpack_text(v, o, len);
        list.push_back(Value(std::move(name)));
        off = o2;
    }
    return list;
}

Value usage_map(std::span<const uint8_t> v) {
    Value out = Value::empty_map();
    auto [count, off] = unpack_u8(v, 0);
    for (int i = 0; i < count; ++i) {
        auto [n, o] = unpack_u32(v, off);
        off = o;
        // Values past the known names are read and dropped, so a server that sends more of them
        // does not fail the query.
        if (i < static_cast<int>(READ_WRITE_INFO_VALUES.size()))
            out.as_map().set(Value(READ_WRITE_INFO_VALUES[i]), Value(static_cast<Int>(n)));
    }
    return out;
}

// The reverse of `AdminRequest::privileges`: 10, 4, "test", 4, "demo" becomes "read.test.demo",
// and a scoped privilege with two lengths of 0 becomes "read". A code without a row in the
// privilege table throws and ends the query.
void privilege_list(std::span<const uint8_t> v, Value& list) {
    auto [count, off] = unpack_u8(v, 0);
    for (int i = 0; i < count; ++i) {
        auto [code, o] = unpack_u8(v, off);
        off = o;
        ZVPrivilege p = privilege_from_code(code);
        std::string text(privilege_text(p));
        if (!is_global_only_scope(p)) {
            auto [nlen, o1] = unpack_u8(v, off);
            auto [ns, o2] = unpack_text(v, o1, nlen);
            auto [slen, o3] = unpack_u8(v, o2);
            auto [set, o4] = unpack_text(v, o3, slen);
            off = o4;
            if (!ns.empty()) {
                text += "." + ns;
                if (!set.empty()) text += "." + set;
            }
        }
        list.push_back(Value(std::move(text)));
    }
}

// Sends one request and reads blocks until `decode` returns an ending code. `into` is kept across
// the blocks, so one user's records may be spread over several. A failure code comes back together
// with what was decoded before it, so the code must be looked at first. An empty block adds
// nothing and the loop reads on.
template <class Decode>
asio::awaitable<std::pair<int, Value>> query_exchange(ByteStream& stream, const Bytes& request, Decode decode) {
    // The wait must stay in this statement: an asio coroutine starts only when awaited, and the
    // lambda that `io_step` refers to is gone once the statement ends.
    co_return co_await io_step([&]() -> asio::awaitable<std::pair<int, Value>> {
        co_await stream.write_all(request);
        Value into = Value::empty_map();
        while (true) {
            Received block = co_await read_message_payload(stream);
            if (auto end = decode(block, into)) co_return std::pair<int, Value>{*end, std::move(into)};
        }
    });
}

}  // namespace

std::optional<int> decode_user_block(std::span<const uint8_t> block, Value& into) {
    return walk_block(block, [&](const std::vector<Field>& fields) {
        std::optional<std::string> name;
        Value roles = Value::empty_list();
        std::string auth_mode;
        Value read_info, write_info;
        uint32_t connections = 0;
        for (const Field& f : fields) {
            switch (static_cast<ZVField>(f.type)) {
                case ZVField::USER: name = text_of(f.value); break;
                case ZVField::ROLES: roles = role_list(f.value, std::move(roles)); break;
                case ZVField::AUTH_MODE: auth_mode = text_of(f.value); break;
                case ZVField::READ_INFO: read_info = usage_map(f.value); break;
                case ZVField::WRITE_INFO: write_info = usage_map(f.value); break;
                case ZVField::CONNECTIONS: connections = u32_of(f.value); break;
                default: break;
            }
        }
        if (!name) return;
        Value& entry = into[Value(*name)];
        if (!entry.is_map()) entry = Value::empty_map();
        Value& existing = entry["roles"];
        // A user can come in more than one record, so roles are appended: a record with "a" and
        // then one with "b" give both. On the first record there is no list yet and this one is
        // taken over, even when empty, so "roles" is present for each named user.
        if (existing.is_list()) {
            for (const Value& r : roles.as_list()) existing.push_back(r);
        } else {
            existing = std::move(roles);
        }
        // Empty or zero values are left out, so a missing key covers both "none" and "not sent",
        // and a later record without a value does not wipe out an earlier one.
        if (read_info.is_map() && !read_info.empty()) entry["read-info"] = std::move(read_info);
        if (write_info.is_map() && !write_info.empty()) entry["write-info"] = std::move(write_info);
        if (!auth_mode.empty()) entry["auth-mode"] = Value(auth_mode);
        if (connections != 0) entry["connections"] = Value(static_cast<Int>(connections));
    });
}

std::optional<int> decode_role_block(std::span<const uint8_t> block, Value& into) {
    return walk_block(block, [&](const std::vector<Field>& fields) {
        std::optional<std::string> name;
        Value privileges = Value::empty_list();
        Value whitelist = Value::empty_list();
        uint32_t read_quota = 0, write_quota = 0;
        for (const Field& f : fields) {
            switch (static_cast<ZVField>(f.type)) {
                case ZVField::ROLE: name = text_of(f.value); break;
                case ZVField::PRIVILEGES: privilege_list(f.value, privileges); break;
                case ZVField::WHITELIST: {
                    whitelist = Value::empty_list();
                    for (std::string& item : split(text_of(f.value), ",")) whitelist.push_back(Value(std::move(item)));
                    break;
                }
                case ZVField::READ_QUOTA: read_quota = u32_of(f.value); break;
                case ZVField::WRITE_QUOTA: write_quota = u32_of(f.value); break;
                default: break;
            }
        }
        if (!name) return;
        // Built afresh and stored whole; unlike users, the records of one role are not merged.
        // "privileges" and "whitelist" are always present, a quota of 0 is left out, and other
        // quotas are stored as text.
        Value entry = Value::empty_map();
        entry["privileges"] = std::move(privileges);
        entry["whitelist"] = std::move(whitelist);
        if (read_quota) entry["read-quota"] = Value(std::to_string(read_quota));
        if (write_quota) entry["write-quota"] = Value(std::to_string(write_quota));
        into.as_map().set(Value(*name), std::move(entry));
    });
}

// Not a coroutine itself: it hands on the awaitable of `query_exchange`, which refers to `stream`
// and `request`, so both must live until that has finished. The same holds for
// `query_roles_exchange`.
asio::awaitable<std::pair<int, Value>> query_users_exchange(ByteStream& stream, const Bytes& request) {
    return query_exchange(stream, request, decode_user_block);
}

asio::awaitable<std::pair<int, Value>> query_roles_exchange(ByteStream& stream, const Bytes& request) {
    return query_exchange(stream, request, decode_role_block);
}

}  // namespace zv
