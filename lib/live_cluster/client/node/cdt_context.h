// The typed values and the context steps with which a secondary index
// addresses an element inside a list or map bin; msgpack.h packs them.
//
// Every kind keeps its data in its base class, so a step or a value can be
// held by value as its base without losing anything.
#pragma once

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "lib/utils/errors.h"
#include "lib/utils/value.h"

namespace zv {

// Particle-type bytes that prefix packed texts and byte strings.
inline constexpr unsigned char ZV_BYTES_STRING = 3;
inline constexpr unsigned char ZV_BYTES_BLOB = 4;
// The expression envelope's tag: ZEL source for the server to compile.
inline constexpr int EXP_ZEL_COMPILE = 128;

// A context step or value built from an argument of the wrong kind.
class CTXTypeError : public OwnMessageError {
public:
    using OwnMessageError::OwnMessageError;
};

class ZVValue {
public:
    enum class Kind : uint8_t { Bool, Int, String, Bytes, Double };
    // The held value, whichever kind it is.
    using Payload = std::variant<bool, std::int64_t, std::string, double>;

    Kind kind() const noexcept { return kind_; }
    Payload value() const;
    bool as_bool() const { return int_ != 0; }
    std::int64_t as_int() const { return int_; }
    // The text of a ZVString or the bytes of a ZVBytes.
    const std::string& as_text() const noexcept { return text_; }
    double as_double() const { return double_; }

    // "ZVString('a')", "ZVInt(5)", "ZVBytes(b'\x00\x01')": for diagnostics.
    std::string str() const;

    friend bool operator==(const ZVValue& a, const ZVValue& b) noexcept;

protected:
    // Plain members rather than a variant: the kind says which one holds the
    // value, the others keep their defaults (and compare equal).
    ZVValue(Kind kind, std::int64_t i) : kind_(kind), int_(i) {}
    ZVValue(Kind kind, double d) : kind_(kind), double_(d) {}
    ZVValue(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

private:
    friend class CTXItem;
    Kind kind_;
    std::int64_t int_ = 0;
    double double_ = 0;
    std::string text_;
};

// Any of the kinds below, held as its base.
using ZVValues = ZVValue;

class ZVBool : public ZVValue {
public:
    explicit ZVBool(bool v) : ZVValue(Kind::Bool, std::int64_t(v)) {}
    ZVBool(const char*) = delete;  // a pointer would silently become true
};

class ZVInt : public ZVValue {
public:
    template <std::integral I>
        requires(!std::same_as<I, bool>)
    explicit ZVInt(I v) : ZVValue(Kind::Int, checked(v)) {}

private:
    template <class I>
    static std::int64_t checked(I v) {
        if constexpr (std::is_unsigned_v<I> && sizeof(I) >= sizeof(std::int64_t)) {
            if (v > static_cast<std::make_unsigned_t<std::int64_t>>(std::numeric_limits<std::int64_t>::max()))
                throw std::out_of_range("ZVInt value out of range");
        }
        return static_cast<std::int64_t>(v);
    }
};

class ZVString : public ZVValue {
public:
    explicit ZVString(std::string text) : ZVValue(Kind::String, std::move(text)) {}
};

class ZVBytes : public ZVValue {
public:
    explicit ZVBytes(std::string bytes) : ZVValue(Kind::Bytes, std::move(bytes)) {}
};

class ZVDouble : public ZVValue {
public:
    explicit ZVDouble(double v) : ZVValue(Kind::Double, v) {}
};

enum class CTXItemWireType : uint8_t {
    ZV_CDT_CTX_LIST_INDEX = 16,
    ZV_CDT_CTX_LIST_RANK = 17,
    ZV_CDT_CTX_LIST_VALUE = 19,
    ZV_CDT_CTX_MAP_INDEX = 32,
    ZV_CDT_CTX_MAP_RANK = 33,
    ZV_CDT_CTX_MAP_KEY = 34,
    ZV_CDT_CTX_MAP_VALUE = 35,
};

// True for the seven codes above.
bool is_ctx_wire_type(std::int64_t code) noexcept;
// True for the steps whose value is an index or rank rather than a ZVValue.
bool is_int_ctx_wire_type(CTXItemWireType type) noexcept;

class CTXItem {
public:
    // An index or rank, or a typed value: what a step holds on the wire.
    using Payload = std::variant<std::int64_t, ZVValue>;

    CTXItemWireType wire_type() const noexcept { return type_; }
    Payload value() const { return holds_int() ? Payload(int_) : Payload(particle_); }
    bool holds_int() const noexcept { return is_int_ctx_wire_type(type_); }
    std::int64_t int_value() const;
    const ZVValue& particle() const;
    // The step's kind name: "ListIndex", "MapKey", ...
    const char* name() const noexcept;
    // "ListIndex(-1)", "MapKey(ZVString('a'))".
    std::string str() const;

    friend bool operator==(const CTXItem& a, const CTXItem& b) noexcept {
        return a.type_ == b.type_ && a.int_ == b.int_ && a.particle_ == b.particle_;
    }

    // Rebuilds a step from its wire form (decoding); refuses a value of the
    // wrong kind for the code like the constructors do.
    static CTXItem from_wire(CTXItemWireType type, const Payload& value);

protected:
    // Two plain members rather than a variant: the step's kind already says
    // which one is meaningful, and the unused one stays at its fixed default.
    CTXItem(CTXItemWireType type, std::int64_t v) : type_(type), int_(v) {}
    CTXItem(CTXItemWireType type, ZVValue v) : type_(type), particle_(std::move(v)) {}

private:
    CTXItemWireType type_;
    std::int64_t int_ = 0;
    ZVValue particle_ = ZVValue(ZVValue::Kind::Int, std::int64_t(0));
};

// Any of the steps below, held as its base.
using CTXItems = CTXItem;

// A step that takes an index or rank. The `Value` form is for arguments whose
// kind is only known at run time: anything but an integer is refused.
class CTXIntItem : public CTXItem {
protected:
    CTXIntItem(CTXItemWireType type, std::int64_t v) : CTXItem(type, v) {}
    CTXIntItem(CTXItemWireType type, const Value& v) : CTXItem(type, checked(v)) {}

private:
    static std::int64_t checked(const Value& v);
};

// A step that compares with a typed value. A plain `Value` is never one.
class CTXParticleItem : public CTXItem {
protected:
    CTXParticleItem(CTXItemWireType type, ZVValue v) : CTXItem(type, std::move(v)) {}
    CTXParticleItem(CTXItemWireType type, const Value& v) : CTXItem(type, refused(v)) {}

private:
    [[noreturn]] static ZVValue refused(const Value& v);
};

#define ZV_CTX_INT_STEP(Name, Code)                                                   \
    class Name : public CTXIntItem {                                                  \
    public:                                                                           \
        explicit Name(std::int64_t v) : CTXIntItem(CTXItemWireType::Code, v) {}       \
        explicit Name(const Value& v) : CTXIntItem(CTXItemWireType::Code, v) {}       \
    };
#define ZV_CTX_PARTICLE_STEP(Name, Code)                                              \
    class Name : public CTXParticleItem {                                             \
    public:                                                                           \
        explicit Name(ZVValue v) : CTXParticleItem(CTXItemWireType::Code, std::move(v)) {} \
        explicit Name(const Value& v) : CTXParticleItem(CTXItemWireType::Code, v) {}  \
    };

ZV_CTX_INT_STEP(ListIndex, ZV_CDT_CTX_LIST_INDEX)
ZV_CTX_INT_STEP(ListRank, ZV_CDT_CTX_LIST_RANK)
ZV_CTX_PARTICLE_STEP(ListValue, ZV_CDT_CTX_LIST_VALUE)
ZV_CTX_INT_STEP(MapIndex, ZV_CDT_CTX_MAP_INDEX)
ZV_CTX_INT_STEP(MapRank, ZV_CDT_CTX_MAP_RANK)
ZV_CTX_PARTICLE_STEP(MapKey, ZV_CDT_CTX_MAP_KEY)
ZV_CTX_PARTICLE_STEP(MapValue, ZV_CDT_CTX_MAP_VALUE)

#undef ZV_CTX_INT_STEP
#undef ZV_CTX_PARTICLE_STEP

// A path of steps, outermost first.
class CDTContext {
public:
    using const_iterator = std::vector<CTXItem>::const_iterator;

    CDTContext() = default;
    CDTContext(std::initializer_list<CTXItem> items) : items_(items) {}
    explicit CDTContext(std::vector<CTXItem> items) : items_(std::move(items)) {}

    void push_back(CTXItem item) { items_.push_back(std::move(item)); }
    size_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    const CTXItem& operator[](size_t i) const { return items_[i]; }
    const_iterator begin() const { return items_.begin(); }
    const_iterator end() const { return items_.end(); }
    const std::vector<CTXItem>& items() const noexcept { return items_; }

    // "[ListIndex(0), MapKey(ZVString('a'))]".
    std::string str() const;

    friend bool operator==(const CDTContext& a, const CDTContext& b) noexcept { return a.items_ == b.items_; }

private:
    std::vector<CTXItem> items_;
};

}  // namespace zv
