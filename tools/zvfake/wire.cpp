/*
 * Converts info and administration messages between byte strings and structs, with multi-byte
 * numbers sent high byte first. On the way in, decode_header gives the payload size and kind, and
 * the payload then goes to decode_info_request or decode_admin_payload. On the way out, the lines
 * or records are built first and the message encoders put a header sized to them in front. Counts
 * and name lengths take one byte each, and encoders throw std::length_error rather than cut them
 * short. The administration, role and privilege decoders return nullopt unless the announced
 * lengths use up the input exactly.
 */
#include "wire.h"

#include <stdexcept>

namespace zv::fake {

namespace {

void put_u16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v >> 8));
    out.push_back(static_cast<char>(v & 0xff));
}

// Reads two bytes without a bounds check; the caller must have them present.
std::uint16_t get_u16(const unsigned char* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Goes through an unsigned type so that a byte such as 200 is not read as a negative char. The
// index is not checked.
std::uint8_t byte_at(std::string_view s, std::size_t i) {
    return static_cast<std::uint8_t>(s[i]);
}

void put_short_text(std::string& out, const std::string& text) {
    // The length has a single byte, so 256 would be written as 0. The message quotes only the
    // first 40 bytes of the name.
    if (text.size() > 255) throw std::length_error("name longer than 255 bytes: " + text.substr(0, 40));
    out.push_back(static_cast<char>(text.size()));
    out += text;
}

// Reads a length byte and that many bytes at pos; false when they are not all there.
bool get_short_text(std::string_view bytes, std::size_t& pos, std::string& text) {
    if (pos >= bytes.size()) return false;
    std::size_t len = byte_at(bytes, pos++);
    // pos cannot exceed the size here, so the subtraction does not wrap. On failure pos already
    // stands past the length byte, so a caller has to give up, not retry.
    if (bytes.size() - pos < len) return false;
    text.assign(bytes.substr(pos, len));
    pos += len;
    return true;
}

}  // namespace

Header decode_header(const unsigned char* bytes) {
    Header h;
    h.version = bytes[0];
    h.type = bytes[1];
    // Joins three 16-bit parts into one 48-bit size: the bytes 00 00 00 01 00 02 give 65538.
    h.size = (static_cast<std::uint64_t>(get_u16(bytes + 2)) << 32) |
             (static_cast<std::uint64_t>(get_u16(bytes + 4)) << 16) | get_u16(bytes + 6);
    return h;
}

std::string encode_header(std::uint8_t version, std::uint8_t type, std::uint64_t size) {
    // The casts below keep 48 bits in all, so a larger size would lose its top bits and announce a
    // wrong length.
    if (size >> 48) throw std::length_error("message larger than 48 bits");
    std::string out;
    out.push_back(static_cast<char>(version));
    out.push_back(static_cast<char>(type));
    put_u16(out, static_cast<std::uint16_t>(size >> 32));
    put_u16(out, static_cast<std::uint16_t>(size >> 16));
    put_u16(out, static_cast<std::uint16_t>(size));
    return out;
}

std::vector<std::string> decode_info_request(std::string_view payload) {
    std::vector<std::string> commands;
    std::size_t start = 0;
    while (start < payload.size()) {
        std::size_t end = payload.find('\n', start);
        // The last command needs no line feed; it runs to the end of the payload, and start then
        // moves past the end and stops the loop.
        if (end == std::string_view::npos) end = payload.size();
        if (end > start) commands.emplace_back(payload.substr(start, end - start));
        start = end + 1;
    }
    return commands;
}

std::string encode_info_reply_payload(const std::vector<std::pair<std::string, std::string>>& lines) {
    std::string out;
    for (const auto& [name, value] : lines) {
        out += name;
        out.push_back('\t');
        out += value;
        out.push_back('\n');
    }
    return out;
}

std::string encode_info_message(std::string_view payload) {
    std::string out = encode_header(INFO_VERSION, INFO_TYPE, payload.size());
    out += payload;
    return out;
}

// Returns the first field of that type, or null. The pointer refers into fields, so it is valid
// only while the request lives and that vector is unchanged.
const AdminField* AdminRequest::find(std::uint8_t type) const {
    for (const auto& f : fields)
        if (f.type == type) return &f;
    return nullptr;
}

std::optional<AdminRequest> decode_admin_payload(std::string_view payload, std::string& error) {
    // Has to come first, since the command and count are read from fixed offsets in the header.
    if (payload.size() < ADMIN_HEADER_SIZE) {
        error = "administration message shorter than its header";
        return std::nullopt;
    }
    AdminRequest req;
    req.command = byte_at(payload, 2);
    std::size_t count = byte_at(payload, 3);
    std::size_t pos = ADMIN_HEADER_SIZE;
    for (std::size_t i = 0; i < count; ++i) {
        // pos never passes the end of the payload, so this subtraction cannot wrap. The check also
        // guarantees the four bytes that decode_u32 needs, so value() below does not throw.
        if (payload.size() - pos < FIELD_HEADER_SIZE) {
            error = "field header " + std::to_string(i) + " runs past the message";
            return std::nullopt;
        }
        auto len = decode_u32(payload.substr(pos, 4)).value();
        // The length includes the type byte: 6 means a type and five value bytes. Zero would make
        // len - 1 wrap around.
        if (len < 1) {
            error = "field " + std::to_string(i) + " has length 0";
            return std::nullopt;
        }
        std::uint8_t type = byte_at(payload, pos + 4);
        pos += FIELD_HEADER_SIZE;
        std::size_t value_len = len - 1;
        if (payload.size() - pos < value_len) {
            error = "field " + std::to_string(i) + " runs past the message";
            return std::nullopt;
        }
        req.fields.push_back({type, std::string(payload.substr(pos, value_len))});
        pos += value_len;
    }
    if (pos != payload.size()) {
        error = "bytes left after the announced fields";
        return std::nullopt;
    }
    return req;
}

std::string encode_admin_record(std::uint8_t result, std::uint8_t command, const std::vector<AdminField>& fields) {
    if (fields.size() > 255) throw std::length_error("more than 255 fields");
    // Starts with a zeroed header, so the bytes not set below go out as 0.
    std::string out(ADMIN_HEADER_SIZE, '\0');
    out[1] = static_cast<char>(result);
    out[2] = static_cast<char>(command);
    out[3] = static_cast<char>(fields.size());
    for (const auto& f : fields) {
        // Adds one for the type byte, so a value of "abc" announces 4.
        out += encode_u32(static_cast<std::uint32_t>(f.value.size() + 1));
        out.push_back(static_cast<char>(f.type));
        out += f.value;
    }
    return out;
}

std::string encode_admin_message(std::string_view records) {
    // The size covers all the records passed in, so several can be joined into one message.
    std::string out = encode_header(ADMIN_VERSION, ADMIN_TYPE, records.size());
    out += records;
    return out;
}

std::string encode_u32(std::uint32_t value) {
    std::string out;
    out.push_back(static_cast<char>(value >> 24));
    out.push_back(static_cast<char>(value >> 16));
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value));
    return out;
}

std::optional<std::uint32_t> decode_u32(std::string_view bytes) {
    if (bytes.size() != 4) return std::nullopt;
    // Each byte is widened before its shift, because an unsigned char promotes to signed int and a
    // high byte shifted by 24 could reach the sign bit.
    return (static_cast<std::uint32_t>(byte_at(bytes, 0)) << 24) | (static_cast<std::uint32_t>(byte_at(bytes, 1)) << 16) |
           (static_cast<std::uint32_t>(byte_at(bytes, 2)) << 8) | byte_at(bytes, 3);
}

std::string encode_roles(const std::vector<std::string>& roles) {
    if (roles.size() > 255) throw std::length_error("more than 255 roles");
    std::string out;
    out.push_back(static_cast<char>(roles.size()));
    for (const auto& r : roles) put_short_text(out, r);
    return out;
}

std::optional<std::vector<std::string>> decode_roles(std::string_view bytes) {
    // An empty list is one zero byte, so no bytes at all is an error.
    if (bytes.empty()) return std::nullopt;
    std::size_t count = byte_at(bytes, 0);
    std::size_t pos = 1;
    std::vector<std::string> roles;
    for (std::size_t i = 0; i < count; ++i) {
        std::string name;
        if (!get_short_text(bytes, pos, name)) return std::nullopt;
        roles.push_back(std::move(name));
    }
    if (pos != bytes.size()) return std::nullopt;
    return roles;
}

// Codes 0 to 4 travel without a namespace and set. Encoder and decoder both ask this function,
// which keeps their layouts in step.
bool is_global_only_privilege(std::uint8_t code) {
    return code <= 4;
}

std::string encode_privileges(const std::vector<WirePrivilege>& privileges) {
    if (privileges.size() > 255) throw std::length_error("more than 255 privileges");
    std::string out;
    out.push_back(static_cast<char>(privileges.size()));
    for (const auto& p : privileges) {
        out.push_back(static_cast<char>(p.code));
        // Scoped entries always carry both names, even empty ones: code 10 on "test" without a set
        // is 10, 4, "test", 0. For a global code, ns and set are dropped.
        if (!is_global_only_privilege(p.code)) {
            put_short_text(out, p.ns);
            put_short_text(out, p.set);
        }
    }
    return out;
}

std::optional<std::vector<WirePrivilege>> decode_privileges(std::string_view bytes) {
    if (bytes.empty()) return std::nullopt;
    std::size_t count = byte_at(bytes, 0);
    std::size_t pos = 1;
    std::vector<WirePrivilege> out;
    for (std::size_t i = 0; i < count; ++i) {
        if (pos >= bytes.size()) return std::nullopt;
        WirePrivilege p;
        p.code = byte_at(bytes, pos++);
        if (!is_global_only_privilege(p.code)) {
            // The namespace is read before the set, as it was written; both reads advance pos.
            if (!get_short_text(bytes, pos, p.ns) || !get_short_text(bytes, pos, p.set)) return std::nullopt;
        }
        out.push_back(std::move(p));
    }
    if (pos != bytes.size()) return std::nullopt;
    return out;
}

std::string encode_usage(const std::vector<std::uint32_t>& values) {
    if (values.size() > 255) throw std::length_error("more than 255 usage values");
    std::string out;
    out.push_back(static_cast<char>(values.size()));
    for (auto v : values) out += encode_u32(v);
    return out;
}

}  // namespace zv::fake
