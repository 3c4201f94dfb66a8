// Byte-level framing of the info and security-administration protocols as the fake
// server reads and writes them; kept free of sockets so every size check sits in one place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::fake {

constexpr std::size_t HEADER_SIZE = 8;
constexpr std::size_t ADMIN_HEADER_SIZE = 16;
constexpr std::size_t FIELD_HEADER_SIZE = 5;
// No client request comes anywhere near this; a bigger announced size is a broken frame.
constexpr std::uint64_t MAX_REQUEST_SIZE = 16ull * 1024 * 1024;

constexpr std::uint8_t INFO_VERSION = 2;
constexpr std::uint8_t INFO_TYPE = 1;
constexpr std::uint8_t ADMIN_VERSION = 0;
constexpr std::uint8_t ADMIN_TYPE = 2;

struct Header {
    std::uint8_t version = 0;
    std::uint8_t type = 0;
    std::uint64_t size = 0;  // 48 bits on the wire
};

Header decode_header(const unsigned char* bytes);  // reads HEADER_SIZE bytes
std::string encode_header(std::uint8_t version, std::uint8_t type, std::uint64_t size);

// Info requests: command texts separated by line feeds; empty lines carry no command.
std::vector<std::string> decode_info_request(std::string_view payload);
// One "name<TAB>value<LF>" line per answered command, in request order.
std::string encode_info_reply_payload(const std::vector<std::pair<std::string, std::string>>& lines);
std::string encode_info_message(std::string_view payload);

struct AdminField {
    std::uint8_t type = 0;
    std::string value;
};

struct AdminRequest {
    std::uint8_t command = 0;
    std::vector<AdminField> fields;

    const AdminField* find(std::uint8_t type) const;
};

// Decodes the payload after the protocol header; nullopt (with the reason) when any
// announced length runs past the bytes present.
std::optional<AdminRequest> decode_admin_payload(std::string_view payload, std::string& error);

// One record: administration header (result, command, field count) and its fields.
std::string encode_admin_record(std::uint8_t result, std::uint8_t command, const std::vector<AdminField>& fields);
// A whole message: protocol header (version 0, type 2) in front of the given records.
std::string encode_admin_message(std::string_view records);

std::string encode_u32(std::uint32_t value);
std::optional<std::uint32_t> decode_u32(std::string_view bytes);

// Role list: count byte, then length byte and name per role.
std::string encode_roles(const std::vector<std::string>& roles);
std::optional<std::vector<std::string>> decode_roles(std::string_view bytes);

struct WirePrivilege {
    std::uint8_t code = 0;
    std::string ns;
    std::string set;
};

bool is_global_only_privilege(std::uint8_t code);
// Privilege list: count byte, then code, and for a scoped code namespace and set with length bytes.
std::string encode_privileges(const std::vector<WirePrivilege>& privileges);
std::optional<std::vector<WirePrivilege>> decode_privileges(std::string_view bytes);

// Usage list: count byte, then that many unsigned 32-bit values.
std::string encode_usage(const std::vector<std::uint32_t>& values);

}  // namespace zv::fake
