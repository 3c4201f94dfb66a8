/*
 * Reads, compares, prints and checks the typed values and context steps that address an element
 * inside a list or map. A step's wire type decides whether its integer or its ZVValue is
 * meaningful, and the accessors, the printing and the decoding all go by that one test. Arguments
 * of the wrong kind or range are refused by throwing before a step exists, so a built step's type
 * and content agree.
 */
#include "lib/live_cluster/client/node/cdt_context.h"

#include <fmt/format.h>

namespace zv {

namespace {

// Bytes as a b'...' literal, printable ASCII kept and the rest escaped.
std::string bytes_literal(const std::string& bytes) {
    std::string out = "b'";
    // Read as unsigned so that bytes from 0x80 up fail the printable test and format as two hex
    // digits. The bytes 00 41 27 come out as b'\x00A\''.
    for (unsigned char c : bytes) {
        if (c == '\\' || c == '\'') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c >= 0x20 && c < 0x7f) {
            out += static_cast<char>(c);
        } else {
            out += fmt::format("\\x{:02x}", c);
        }
    }
    return out + "'";
}

}  // namespace

ZVValue::Payload ZVValue::value() const {
    switch (kind_) {
        // Goes through as_bool() so the payload holds its bool alternative; returning int_ would
        // make it an integer.
        case Kind::Bool: return as_bool();
        case Kind::Int: return int_;
        case Kind::Double: return double_;
        case Kind::String:
        case Kind::Bytes: break;
    }
    // Texts and bytes both end here as a std::string, so only kind() tells them apart.
    return text_;
}

// Comparing the kind keeps ZVInt(1) apart from ZVBool(true), which both store 1 in int_. A double
// holding NaN is unequal even to itself.
bool operator==(const ZVValue& a, const ZVValue& b) noexcept {
    return a.kind_ == b.kind_ && a.int_ == b.int_ && a.double_ == b.double_ && a.text_ == b.text_;
}

std::string ZVValue::str() const {
    switch (kind_) {
        case Kind::Bool: return as_bool() ? "ZVBool(True)" : "ZVBool(False)";
        case Kind::Int: return fmt::format("ZVInt({})", as_int());
        case Kind::String: return "ZVString(" + quote_text(as_text()) + ")";
        case Kind::Bytes: return "ZVBytes(" + bytes_literal(as_text()) + ")";
        case Kind::Double: return "ZVDouble(" + format_float(as_double()) + ")";
    }
    return "ZVValue()";
}

// Takes the wide integer so that a code can be tested before it is narrowed to the enum's single
// byte, where 272 would turn into 16. The list must match CTXItemWireType; 18 is not in it.
bool is_ctx_wire_type(std::int64_t code) noexcept {
    switch (code) {
        case 16: case 17: case 19: case 32: case 33: case 34: case 35: return true;
        default: return false;
    }
}

bool is_int_ctx_wire_type(CTXItemWireType type) noexcept {
    switch (type) {
        case CTXItemWireType::ZV_CDT_CTX_LIST_INDEX:
        case CTXItemWireType::ZV_CDT_CTX_LIST_RANK:
        case CTXItemWireType::ZV_CDT_CTX_MAP_INDEX:
        case CTXItemWireType::ZV_CDT_CTX_MAP_RANK: return true;
        default: return false;
    }
}

const char* CTXItem::name() const noexcept {
    switch (type_) {
        case CTXItemWireType::ZV_CDT_CTX_LIST_INDEX: return "ListIndex";
        case CTXItemWireType::ZV_CDT_CTX_LIST_RANK: return "ListRank";
        case CTXItemWireType::ZV_CDT_CTX_LIST_VALUE: return "ListValue";
        case CTXItemWireType::ZV_CDT_CTX_MAP_INDEX: return "MapIndex";
        case CTXItemWireType::ZV_CDT_CTX_MAP_RANK: return "MapRank";
        case CTXItemWireType::ZV_CDT_CTX_MAP_KEY: return "MapKey";
        case CTXItemWireType::ZV_CDT_CTX_MAP_VALUE: return "MapValue";
    }
    return "CTXItem";
}

std::string CTXItem::str() const {
    return fmt::format("{}({})", name(), holds_int() ? std::to_string(int_value()) : particle().str());
}

// Without the check a MapKey would yield the unused member's default 0, which looks like a real
// index.
std::int64_t CTXItem::int_value() const {
    if (!holds_int()) throw std::logic_error(std::string(name()) + " holds a ZVValue, not an int");
    return int_;
}

const ZVValue& CTXItem::particle() const {
    if (holds_int()) throw std::logic_error(std::string(name()) + " holds an int, not a ZVValue");
    return particle_;
}

CTXItem CTXItem::from_wire(CTXItemWireType type, const Payload& value) {
    // Both sides are booleans, so either mismatch throws: an integer for MapKey or a ZVValue for
    // ListIndex.
    if (is_int_ctx_wire_type(type) != std::holds_alternative<std::int64_t>(value))
        throw CTXTypeError(is_int_ctx_wire_type(type) ? "CTX value must of type int" : "CTX value must of type ZVValue");
    if (const auto* i = std::get_if<std::int64_t>(&value)) return CTXItem(type, *i);
    return CTXItem(type, std::get<ZVValue>(value));
}

std::int64_t CTXIntItem::checked(const Value& v) {
    if (!v.is_int() && !v.is_bool()) throw CTXTypeError("CTX value must of type int");
    // A boolean counts as an integer here, true giving 1. The range is tested before the cast,
    // which could otherwise yield a different index.
    const Int i = v.is_bool() ? Int(v.as_bool()) : v.as_int();
    if (i < std::numeric_limits<std::int64_t>::min() || i > std::numeric_limits<std::int64_t>::max())
        throw std::out_of_range("CTX value out of range: " + int_to_string(i));
    return static_cast<std::int64_t>(i);
}

// Returns a ZVValue in name only, so that the constructor can use the call as its base's argument.
ZVValue CTXParticleItem::refused(const Value&) { throw CTXTypeError("CTX value must of type ZVValue"); }

std::string CDTContext::str() const {
    std::string out = "[";
    for (size_t i = 0; i < items_.size(); ++i) {
        if (i) out += ", ";
        out += items_[i].str();
    }
    return out + "]";
}

}  // namespace zv
