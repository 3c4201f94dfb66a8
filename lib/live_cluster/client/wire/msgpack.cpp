/*
 * Turns typed values, contexts and expression sources into MessagePack bytes and back. On the way
 * out, the pack overloads append to the packer's one buffer and call one another, so a container
 * is a header followed by its elements. On the way in, the unpack functions start with decode_one,
 * which applies the size, depth and UTF-8 limits before a shape is looked at; as_int64 and
 * zv_value_from then convert single objects. Those objects point into memory owned by the
 * object_handle, so the handle must stay alive while they are read. Refused input surfaces as
 * ZVMsgpackError, except in unpack_zel_expression, which returns nothing instead.
 */
#include "lib/live_cluster/client/wire/msgpack.h"

// Only the header-only C++ part of msgpack-c is used, without its Boost
// adaptors (the project does not build on Boost).
#define MSGPACK_NO_BOOST 1
#include <msgpack.hpp>

#include <fmt/format.h>

#include <limits>

#include "lib/utils/base64.h"
#include "lib/utils/logger.h"

namespace zv {

namespace {

Logger& logger() { return get_logger("lib.live_cluster.client.msgpack"); }

// Adapter for msgpack::packer, which needs just a write(pointer, size) method. It borrows the
// string, so packed bytes land directly in the packer's buffer.
struct StringSink {
    std::string* out;
    void write(const char* p, size_t n) { out->append(p, n); }
};

// Context and expression payloads are small; these bounds keep a hostile
// one from making the unpacker allocate by its declared counts.
constexpr size_t kMaxElements = 4096;
constexpr size_t kMaxBytes = 1 << 20;
constexpr size_t kMaxDepth = 32;
constexpr size_t kMaxPayload = 4 << 20;

// The arguments are, in order, the limits for array elements, map entries, string bytes, binary
// bytes, extension bytes and nesting depth. They apply to each object on its own; the whole input
// is bounded by kMaxPayload in decode_one.
const msgpack::unpack_limit kLimits(kMaxElements, kMaxElements, kMaxBytes, kMaxBytes, kMaxBytes, kMaxDepth);

// Walks the decoded tree, map keys as well as values, with the root at depth 0. The depth test
// bounds this function's own recursion: depth 32 is still visited, depth 33 throws.
void check_utf8_everywhere(const msgpack::object& o, size_t depth) {
    if (depth > kMaxDepth) throw ZVMsgpackError("nesting too deep");
    switch (o.type) {
        case msgpack::type::STR:
            if (!is_valid_utf8(std::string_view(o.via.str.ptr, o.via.str.size)))
                throw ZVMsgpackError("string is not valid UTF-8");
            break;
        case msgpack::type::ARRAY:
            for (uint32_t i = 0; i < o.via.array.size; ++i) check_utf8_everywhere(o.via.array.ptr[i], depth + 1);
            break;
        case msgpack::type::MAP:
            for (uint32_t i = 0; i < o.via.map.size; ++i) {
                check_utf8_everywhere(o.via.map.ptr[i].key, depth + 1);
                check_utf8_everywhere(o.via.map.ptr[i].val, depth + 1);
            }
            break;
        // Numbers, booleans and nil hold no text; binary and extension data are not examined.
        default: break;
    }
}

// Exactly one bounded, well-formed value; its texts valid UTF-8.
msgpack::object_handle decode_one(std::string_view bytes) {
    if (bytes.size() > kMaxPayload) throw ZVMsgpackError(fmt::format("payload of {} bytes is too large", bytes.size()));
    if (bytes.empty()) throw ZVMsgpackError("no data");
    msgpack::object_handle handle;
    size_t offset = 0;
    try {
        // With a null reference function msgpack copies strings into the handle's own zone, so the
        // result outlives bytes. unpack_zel_expression relies on this, as it passes a temporary.
        handle = msgpack::unpack(bytes.data(), bytes.size(), offset, nullptr, nullptr, kLimits);
    } catch (const msgpack::insufficient_bytes&) {
        // insufficient_bytes is itself a std::exception, so its handler has to stand before the
        // general one.
        throw ZVMsgpackError("truncated data");
    } catch (const std::exception& e) {
        throw ZVMsgpackError(e.what());
    }
    // unpack stops after the first complete value, so trailing data shows up only here: the two
    // bytes 01 02 leave offset at 1 and are refused with 1 byte left over.
    if (offset != bytes.size()) throw ZVMsgpackError(fmt::format("{} bytes left over", bytes.size() - offset));
    check_utf8_everywhere(handle.get(), 0);
    return handle;
}

// msgpack keeps non-negative integers unsigned and negative ones signed, so only the unsigned side
// can exceed the range: 9223372036854775807 is returned, 9223372036854775808 gives nullopt.
std::optional<std::int64_t> as_int64(const msgpack::object& o) {
    if (o.type == msgpack::type::NEGATIVE_INTEGER) return o.via.i64;
    if (o.type == msgpack::type::POSITIVE_INTEGER &&
        o.via.u64 <= static_cast<uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(o.via.u64);
    return std::nullopt;
}

// The inverse of packing a ZVValue. Nil, binary data, arrays and maps have no typed counterpart
// here and are refused.
ZVValue zv_value_from(const msgpack::object& o) {
    switch (o.type) {
        case msgpack::type::BOOLEAN: return ZVBool(o.via.boolean);
        case msgpack::type::POSITIVE_INTEGER:
        case msgpack::type::NEGATIVE_INTEGER:
            if (auto i = as_int64(o)) return ZVInt(*i);
            throw ZVMsgpackError("integer out of range");
        case msgpack::type::FLOAT32:
        // msgpack widens a 32-bit float while unpacking, so both float types are read from f64.
        case msgpack::type::FLOAT64: return ZVDouble(o.via.f64);
        case msgpack::type::STR: {
            std::string_view s(o.via.str.ptr, o.via.str.size);
            // The first byte selects text or blob and is dropped. A string holding just that byte
            // gives an empty value, while a zero-length string carries no type and is refused.
            if (!s.empty() && static_cast<unsigned char>(s[0]) == ZV_BYTES_STRING) return ZVString(std::string(s.substr(1)));
            if (!s.empty() && static_cast<unsigned char>(s[0]) == ZV_BYTES_BLOB) return ZVBytes(std::string(s.substr(1)));
            throw ZVMsgpackError("string without a particle type");
        }
        default: throw ZVMsgpackError("not a typed value");
    }
}

// Accepts the tag as an integer or as a float of equal value, so either encoding of the number is
// recognised.
bool equals_zel_tag(const msgpack::object& o) {
    if (o.type == msgpack::type::POSITIVE_INTEGER) return o.via.u64 == static_cast<uint64_t>(EXP_ZEL_COMPILE);
    if (o.type == msgpack::type::FLOAT32 || o.type == msgpack::type::FLOAT64) return o.via.f64 == EXP_ZEL_COMPILE;
    return false;
}

}  // namespace

ZVPacker& ZVPacker::pack(const ZVValue& v) {
    switch (v.kind()) {
        case ZVValue::Kind::Bool: return pack(v.as_bool());
        case ZVValue::Kind::Int: return pack(v.as_int());
        case ZVValue::Kind::Double: return pack(v.as_double());
        case ZVValue::Kind::String:
        case ZVValue::Kind::Bytes: {
            const std::string& body = v.as_text();
            // Tested before anything is appended, so a refusal leaves the buffer as it was.
            if (!is_valid_utf8(body))
                throw ZVMsgpackError(fmt::format("Unable to pack {}: not valid UTF-8",
                                                 v.kind() == ZVValue::Kind::Bytes ? "bytes" : "text"));
            // The type byte counts towards the string length: the body "ab" is packed as header
            // 0xa3, the type byte, then the two letters.
            std::string prefixed(1, static_cast<char>(v.kind() == ZVValue::Kind::String ? ZV_BYTES_STRING : ZV_BYTES_BLOB));
            prefixed += body;
            return pack(std::string_view(prefixed));
        }
    }
    return *this;
}

ZVPacker& ZVPacker::pack(const CDTContext& ctx) {
    // Packing into a scratch buffer first keeps this buffer whole when a
    // step's value cannot be packed.
    ZVPacker scratch;
    // Each step fills two slots, so two steps declare 4 elements and an empty context becomes an
    // empty array.
    scratch.pack_array_header(ctx.size() * 2);
    for (const CTXItem& item : ctx) {
        scratch.pack(static_cast<int>(item.wire_type()));
        if (item.holds_int()) scratch.pack(item.int_value());
        else scratch.pack(item.particle());
    }
    buffer_ += scratch.buffer_;
    return *this;
}

ZVPacker& ZVPacker::pack(bool b) {
    StringSink sink{&buffer_};
    msgpack::packer<StringSink> p(sink);
    if (b) p.pack_true();
    else p.pack_false();
    return *this;
}

// Accepts -2^63 up to 2^64-1; the sign picks the signed or unsigned packer, which then chooses the
// shortest form, so 5 takes one byte and 200 takes two (0xcc 0xc8). Values above 2^63-1 can be
// packed, but as_int64 refuses them when decoding.
ZVPacker& ZVPacker::pack_integer(Int i) {
    StringSink sink{&buffer_};
    msgpack::packer<StringSink> p(sink);
    if (i < 0) {
        if (i < std::numeric_limits<std::int64_t>::min()) throw ZVMsgpackError("Integer value out of range");
        p.pack_int64(static_cast<std::int64_t>(i));
    } else {
        if (i > std::numeric_limits<uint64_t>::max()) throw ZVMsgpackError("Integer value out of range");
        p.pack_uint64(static_cast<uint64_t>(i));
    }
    return *this;
}

ZVPacker& ZVPacker::pack(double d) {
    StringSink sink{&buffer_};
    msgpack::packer<StringSink>(sink).pack_double(d);
    return *this;
}

ZVPacker& ZVPacker::pack(std::string_view text) {
    // Checked before the narrowing below, so that the length in the header and the body always
    // agree. UTF-8 is not checked in this overload; the ZVValue one does that before calling it.
    if (text.size() > std::numeric_limits<uint32_t>::max()) throw ZVMsgpackError("String too large");
    StringSink sink{&buffer_};
    msgpack::packer<StringSink> p(sink);
    const auto n = static_cast<uint32_t>(text.size());
    p.pack_str(n);
    p.pack_str_body(text.data(), n);
    return *this;
}

ZVPacker& ZVPacker::pack_nil() {
    StringSink sink{&buffer_};
    msgpack::packer<StringSink>(sink).pack_nil();
    return *this;
}

// Writes the element count alone. The caller must then pack exactly n values, a nested container
// counting as one, or the bytes that follow are misread.
ZVPacker& ZVPacker::pack_array_header(size_t n) {
    if (n > std::numeric_limits<uint32_t>::max()) throw ZVMsgpackError("Array too large");
    StringSink sink{&buffer_};
    msgpack::packer<StringSink>(sink).pack_array(static_cast<uint32_t>(n));
    return *this;
}

// Here n counts entries, so 2n values must follow, each key directly before its value.
ZVPacker& ZVPacker::pack_map_header(size_t n) {
    if (n > std::numeric_limits<uint32_t>::max()) throw ZVMsgpackError("Map too large");
    StringSink sink{&buffer_};
    msgpack::packer<StringSink>(sink).pack_map(static_cast<uint32_t>(n));
    return *this;
}

// Recurses depth first, writing a container's header before its elements. Lists and tuples share
// one encoding, so a reader cannot tell them apart.
ZVPacker& ZVPacker::pack(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::None: return pack_nil();
        case Value::Kind::Bool: return pack(v.as_bool());
        case Value::Kind::Int: return pack_integer(v.as_int());
        case Value::Kind::Double: return pack(v.as_double());
        case Value::Kind::Text: return pack(std::string_view(v.as_text()));
        case Value::Kind::List:
        case Value::Kind::Tuple:
            pack_array_header(v.as_list().size());
            for (const Value& item : v.as_list()) pack(item);
            return *this;
        case Value::Kind::Map:
            pack_map_header(v.as_map().size());
            for (const auto& [key, value] : v.as_map()) {
                pack(key);
                pack(value);
            }
            return *this;
        case Value::Kind::Error: break;
    }
    // Only an error value gets here, since the other cases return; nested in a container, it is
    // found after the header has been appended.
    throw ZVMsgpackError("Unable to pack an error value: " + v.as_error().message);
}

std::string cdt_context_to_base64(const CDTContext& ctx) {
    ZVPacker packer;
    packer.pack(ctx);
    return base64_encode(packer.bytes());
}

// Reads the flat array two slots at a time, the step code first and its value second; an empty
// array gives an empty context.
CDTContext unpack_cdt_context(std::string_view bytes) {
    auto handle = decode_one(bytes);
    const msgpack::object& o = handle.get();
    if (o.type != msgpack::type::ARRAY) throw ZVMsgpackError("context is not an array");
    if (o.via.array.size % 2 != 0) throw ZVMsgpackError("context array has an odd number of elements");
    CDTContext ctx;
    for (uint32_t i = 0; i < o.via.array.size; i += 2) {
        const auto code = as_int64(o.via.array.ptr[i]);
        // The code is checked as a plain number before the cast, so the enum never holds an
        // unknown step type.
        if (!code || !is_ctx_wire_type(*code)) throw ZVMsgpackError("unknown context step type");
        const auto type = static_cast<CTXItemWireType>(*code);
        const msgpack::object& value = o.via.array.ptr[i + 1];
        try {
            // The step type, not the value's own encoding, decides how the value is read: integer
            // steps take a bare integer, the others a typed value with its prefix byte.
            if (is_int_ctx_wire_type(type)) {
                const auto n = as_int64(value);
                if (!n) throw ZVMsgpackError("CTX value must of type int");
                ctx.push_back(CTXItem::from_wire(type, *n));
            } else {
                ctx.push_back(CTXItem::from_wire(type, zv_value_from(value)));
            }
        } catch (const CTXTypeError& e) {
            throw ZVMsgpackError(e.what());
        }
    }
    return ctx;
}

ZVValue unpack_zv_value(std::string_view bytes) {
    auto handle = decode_one(bytes);
    return zv_value_from(handle.get());
}

std::string pack_zel_expression(std::string_view zel_src) {
    ZVPacker packer;
    packer.pack_array_header(2).pack(EXP_ZEL_COMPILE).pack(zel_src);
    return base64_encode(packer.bytes());
}

// Undecodable input is logged at debug level, while well-formed data of another shape returns
// quietly, as compiled expressions are expected here.
std::optional<std::string> unpack_zel_expression(std::string_view exp_base64) noexcept {
    try {
        msgpack::object_handle handle;
        try {
            handle = decode_one(base64_decode(exp_base64));
        } catch (const std::exception& e) {
            logger().debug(fmt::format("Unable to unpack expression {}: {}", exp_base64, e.what()));
            return std::nullopt;
        }
        const msgpack::object& o = handle.get();
        if (o.type != msgpack::type::ARRAY || o.via.array.size != 2) return std::nullopt;
        const msgpack::object& tag = o.via.array.ptr[0];
        const msgpack::object& src = o.via.array.ptr[1];
        if (!equals_zel_tag(tag) || src.type != msgpack::type::STR || src.via.str.size == 0) return std::nullopt;
        return std::string(src.via.str.ptr, src.via.str.size);
    } catch (...) {
        // Logging, formatting and the string copy can throw too, and an exception leaving a
        // noexcept function would end the process.
        return std::nullopt;
    }
}

}  // namespace zv
