// MessagePack encoding of index contexts, typed values and the ZEL-source
// envelope, and their bounded decoding. The payloads decoded here come from
// servers, so decoding caps every declared size and depth and checks UTF-8.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lib/live_cluster/client/node/cdt_context.h"
#include "lib/utils/errors.h"
#include "lib/utils/value.h"

#include "lib/utils/utf8.h"

namespace zv {

// A value that cannot be packed, or bytes that are not one well-formed,
// bounded MessagePack value of the expected shape.
class ZVMsgpackError : public OwnMessageError {
public:
    using OwnMessageError::OwnMessageError;
};

// Appends to one growing buffer: several objects packed in turn lie one
// after another. Integers always take their shortest form, floats are always
// 64-bit, and texts always go in the string family.
class ZVPacker {
public:
    // A typed value by the value rule: texts and byte strings prefixed with
    // their particle-type byte; bytes that are not UTF-8 are refused.
    ZVPacker& pack(const ZVValue& v);
    // A context as one flat array of (wire code, value) pairs.
    ZVPacker& pack(const CDTContext& ctx);

    ZVPacker& pack(bool b);
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    ZVPacker& pack(I i) {
        return pack_integer(static_cast<Int>(i));
    }
    ZVPacker& pack(double d);
    ZVPacker& pack(std::string_view text);
    ZVPacker& pack(const char* text) { return pack(std::string_view(text)); }
    ZVPacker& pack(const std::string& text) { return pack(std::string_view(text)); }
    // Plain MessagePack of a Value: none as nil, lists and tuples as arrays,
    // maps as maps. An error value or an integer outside 64 bits is refused.
    ZVPacker& pack(const Value& v);
    ZVPacker& pack_nil();
    ZVPacker& pack_array_header(size_t n);
    ZVPacker& pack_map_header(size_t n);

    const std::string& bytes() const noexcept { return buffer_; }

private:
    ZVPacker& pack_integer(Int i);
    std::string buffer_;
};

// The context packed and in standard Base64: the "context" parameter.
std::string cdt_context_to_base64(const CDTContext& ctx);

// Decoding back; the bytes must hold exactly one value.
CDTContext unpack_cdt_context(std::string_view bytes);
ZVValue unpack_zv_value(std::string_view bytes);

// The standard Base64 of [EXP_ZEL_COMPILE, zel_src].
std::string pack_zel_expression(std::string_view zel_src);
// The ZEL source carried by such an envelope; nothing for anything else
// (compiled expressions, bad Base64, bad MessagePack). Never throws.
std::optional<std::string> unpack_zel_expression(std::string_view exp_base64) noexcept;

}  // namespace zv
