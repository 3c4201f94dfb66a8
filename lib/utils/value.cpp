/*
 * Carries a dynamically typed value through its whole life: construction and ownership, typed
 * access, text and JSON output, hashing, comparison, and the insertion-ordered map it can hold. A
 * value's kind decides which payload is live, so nearly every operation is a switch on it, and
 * containers recurse into their elements. A map answers look-ups by a plain scan while small and
 * through a hash index, built on first need, once larger. It may also start from a shared,
 * read-only table of texts, which is turned into ordinary entries when they are first asked for
 * and let go before the first change. Hashing, equality and the index depend on one another: keys
 * that should find each other must both compare equal and hash alike.
 */
#include "lib/utils/value.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include "lib/utils/utf8.h"

namespace zv {

namespace {

// The names are picked by the kind's number, so their order must follow the enumerators of
// Value::Kind; a new kind needs its name at the same place.
[[noreturn]] void throw_type_error(const char* wanted, Value::Kind got) {
    static const char* names[] = {"none", "bool", "int", "float", "text", "list", "tuple", "map", "error"};
    throw ValueTypeError(std::string("value is ") + names[static_cast<int>(got)] + ", not " + wanted);
}

// Folds v into h so that the order of the calls counts: a list's hash depends on where its
// elements stand, not just on which they are.
size_t mix(size_t h, size_t v) { return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2)); }

void append_utf8_escaped_json(std::string& out, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    auto put_u = [&](unsigned cp) {
        out += "\\u";
        out += hex[(cp >> 12) & 0xF];
        out += hex[(cp >> 8) & 0xF];
        out += hex[(cp >> 4) & 0xF];
        out += hex[cp & 0xF];
    };
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            switch (c) {
                case '"': out += "\\\""; break;
                case '\\': out += "\\\\"; break;
                case '\n': out += "\\n"; break;
                case '\r': out += "\\r"; break;
                case '\t': out += "\\t"; break;
                case '\b': out += "\\b"; break;
                case '\f': out += "\\f"; break;
                default:
                    if (c < 0x20 || c == 0x7f) {
                        if (c == 0x7f) out += static_cast<char>(c);
                        else put_u(c);
                    } else {
                        out += static_cast<char>(c);
                    }
            }
            ++i;
            continue;
        }
        // Decode one UTF-8 sequence; a malformed byte stands for itself as
        // U+FFFD so the document stays valid JSON.
        unsigned cp = 0xFFFD;
        size_t len = 1;
        // The lead byte gives the length. A sequence cut off by the end of the text fails the
        // bounds test and keeps the defaults, one byte and U+FFFD; its remaining bytes then go the
        // same way, so a final E2 82 yields two U+FFFD.
        if ((c & 0xE0) == 0xC0 && i + 1 < s.size()) {
            cp = ((c & 0x1F) << 6) | (s[i + 1] & 0x3F);
            len = 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < s.size()) {
            cp = ((c & 0x0F) << 12) | ((s[i + 1] & 0x3F) << 6) | (s[i + 2] & 0x3F);
            len = 3;
        } else if ((c & 0xF8) == 0xF0 && i + 3 < s.size()) {
            cp = ((c & 0x07) << 18) | ((s[i + 1] & 0x3F) << 12) | ((s[i + 2] & 0x3F) << 6) | (s[i + 3] & 0x3F);
            len = 4;
        }
        if (cp >= 0x10000) {
            cp -= 0x10000;
            put_u(0xD800 + (cp >> 10));
            put_u(0xDC00 + (cp & 0x3FF));
        } else {
            put_u(cp);
        }
        i += len;
    }
}

// The bundle form differs from the default one in three ways: no blank
// after ":", non-finite floats as null, and text repaired to valid UTF-8
// before it is escaped.
struct JsonForm {
    bool bundle = false;
};

// The default form can be stated only once, so it stands here and the definition below leaves it
// out.
void write_json(std::string& out, const Value& v, int indent, int depth, JsonForm form = {});

// Callers check for a negative indent first; here it would turn into a huge unsigned count. An
// indent of 0 gives line breaks without blanks.
void newline_indent(std::string& out, int indent, int depth) {
    out += '\n';
    out.append(static_cast<size_t>(indent) * depth, ' ');
}

// JSON keys must be texts, so other kinds are put in quotes: 1 becomes "1", 1.0 becomes "1.0", and
// a list or tuple key becomes its str() form, escaped.
std::string json_key(const Value& k) {
    switch (k.kind()) {
        case Value::Kind::Text: return json_quote(k.as_text());
        case Value::Kind::None: return "\"null\"";
        case Value::Kind::Bool: return k.as_bool() ? "\"true\"" : "\"false\"";
        case Value::Kind::Int: return "\"" + int_to_string(k.as_int()) + "\"";
        case Value::Kind::Double: return "\"" + format_float(k.as_double()) + "\"";
        default: return json_quote(k.str());
    }
}

// NaN and the infinities have no form in standard JSON; these words are an extension that some
// parsers accept. The bundle form never gets here with them, as write_json writes null first.
void write_json_float(std::string& out, double d) {
    if (std::isnan(d)) out += "NaN";
    else if (std::isinf(d)) out += d > 0 ? "Infinity" : "-Infinity";
    else out += format_float(d);
}

void write_json_text(std::string& out, const std::string& text, JsonForm form) {
    out += '"';
    // Repair runs only on text that fails the check, so valid text is escaped straight from the
    // value.
    if (form.bundle && !is_valid_utf8(text)) append_utf8_escaped_json(out, to_valid_utf8(text));
    else append_utf8_escaped_json(out, text);
    out += '"';
}

// Recursive writer. A negative indent puts everything on one line, so [1, 2] stays "[1, 2]";
// otherwise each element gets its own line at depth + 1 and the closing bracket returns to depth.
// Empty containers stay "[]" or "{}" in both layouts.
void write_json(std::string& out, const Value& v, int indent, int depth, JsonForm form) {
    switch (v.kind()) {
        case Value::Kind::None: out += "null"; return;
        case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; return;
        case Value::Kind::Int: out += int_to_string(v.as_int()); return;
        case Value::Kind::Double:
            if (form.bundle && !std::isfinite(v.as_double())) out += "null";
            else write_json_float(out, v.as_double());
            return;
        case Value::Kind::Text: write_json_text(out, v.as_text(), form); return;
        // An error at any depth aborts the whole document: the exception passes through all
        // levels, and to_json or to_bundle_json drops its partial text.
        case Value::Kind::Error:
            throw ValueTypeError("Object of type error is not JSON serializable: " + v.as_error().message);
        case Value::Kind::List:
        case Value::Kind::Tuple: {
            const List& l = v.as_list();
            if (l.empty()) {
                out += "[]";
                return;
            }
            out += '[';
            bool first = true;
            for (const Value& item : l) {
                // With an indent a line break follows the comma, so the blank is left out to avoid
                // blanks at line ends.
                if (!first) out += indent < 0 ? ", " : ",";
                first = false;
                if (indent >= 0) newline_indent(out, indent, depth + 1);
                write_json(out, item, indent, depth + 1, form);
            }
            if (indent >= 0) newline_indent(out, indent, depth);
            out += ']';
            return;
        }
        case Value::Kind::Map: {
            const Map& m = v.as_map();
            if (m.empty()) {
                out += "{}";
                return;
            }
            out += '{';
            bool first = true;
            for (const auto& [k, item] : m) {
                if (!first) out += indent < 0 ? ", " : ",";
                first = false;
                if (indent >= 0) newline_indent(out, indent, depth + 1);
                // Text keys of a bundle need the same UTF-8 repair as text values, which json_key
                // does not do.
                if (form.bundle && k.is_text()) write_json_text(out, k.as_text(), form);
                else out += json_key(k);
                out += form.bundle ? ":" : ": ";
                write_json(out, item, indent, depth + 1, form);
            }
            if (indent >= 0) newline_indent(out, indent, depth);
            out += '}';
            return;
        }
    }
}

// Kinds with the same rank are compared by content, the others by rank alone. Booleans, integers
// and floats therefore sort together as numbers, lists with tuples, and none comes before
// everything else.
int kind_rank(Value::Kind k) {
    switch (k) {
        case Value::Kind::None: return 0;
        case Value::Kind::Bool:
        case Value::Kind::Int:
        case Value::Kind::Double: return 1;
        case Value::Kind::Text: return 2;
        case Value::Kind::List:
        case Value::Kind::Tuple: return 3;
        case Value::Kind::Map: return 4;
        case Value::Kind::Error: return 5;
    }
    return 6;
}

int compare_numbers(const Value& a, const Value& b) {
    auto as_exact = [](const Value& v, bool& is_int) -> Int {
        is_int = true;
        return v.is_bool() ? Int(v.as_bool()) : v.as_int();
    };
    bool ai = !a.is_double(), bi = !b.is_double();
    // Integers are compared exactly, without a detour through floating point, which would round
    // large ones and make neighbours look equal.
    if (ai && bi) {
        bool dummy;
        Int x = as_exact(a, dummy), y = as_exact(b, dummy);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    long double x = a.is_double() ? a.as_double() : static_cast<long double>(a.is_bool() ? Int(a.as_bool()) : a.as_int());
    long double y = b.is_double() ? b.as_double() : static_cast<long double>(b.is_bool() ? Int(b.as_bool()) : b.as_int());
    // NaN compares false with everything, which would break a sort. Here it ranks below every
    // number and level with another NaN, so the order stays consistent.
    if (std::isnan(x) || std::isnan(y)) return std::isnan(x) ? (std::isnan(y) ? 0 : -1) : 1;
    return x < y ? -1 : (x > y ? 1 : 0);
}

}  // namespace

// ---------------------------------------------------------------- formatting

std::string int_to_string(Int v) {
    bool neg = v < 0;
    // The sign is taken off in unsigned arithmetic, where negating wraps: the lowest Int has no
    // positive counterpart, and negating it as a signed number would overflow.
    unsigned __int128 u = neg ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
    char buf[48];
    int pos = 48;
    // Digits past 64 bits take 128-bit divisions; the rest, nearly every
    // counter, plain ones.
    while (u > UINT64_MAX) {
        buf[--pos] = static_cast<char>('0' + static_cast<int>(u % 10));
        u /= 10;
    }
    uint64_t low = static_cast<uint64_t>(u);
    // Runs at least once so that 0 prints as "0". After the 128-bit loop low is never 0, since a
    // number above 64 bits divided by ten is still large, so no stray leading zero appears.
    do {
        buf[--pos] = static_cast<char>('0' + low % 10);
        low /= 10;
    } while (low > 0);
    if (neg) buf[--pos] = '-';
    return std::string(buf + pos, buf + 48);
}

// Writes the shortest digits that read back as the same double, and always in a form that shows it
// is a float: a whole number gets ".0" or an exponent.
std::string format_float(double d) {
    if (std::isnan(d)) return "nan";
    if (std::isinf(d)) return d > 0 ? "inf" : "-inf";
    // The shortest round-trip digits, "[-]d[.ddd]e[+-]XX", laid out again in
    // place: no text is built on the way.
    char sci[64];
    char* end = std::to_chars(sci, sci + sizeof sci, d, std::chars_format::scientific).ptr;
    const char* at = sci;
    bool neg = *at == '-';
    if (neg) ++at;
    char digits[32];
    size_t n = 0;
    // Collects the digits without the point. The loop relies on an 'e' being there, which holds
    // because NaN and the infinities have already returned.
    for (; *at != 'e'; ++at)
        if (*at != '.') digits[n++] = *at;
    int exp = 0;
    // from_chars accepts a leading minus but not a plus, so a plus is stepped over.
    std::from_chars(at + 1 + (at[1] == '+'), end, exp);
    while (n > 1 && digits[n - 1] == '0') --n;
    std::string out;
    out.reserve(n + 24);
    if (neg) out += '-';
    // Exponents from -4 to 15 are written in plain notation, the rest with an exponent: 0.0001
    // stays "0.0001", 0.00001 becomes "1e-05", and 1e16 becomes "1e+16".
    if (exp < -4 || exp >= 16) {
        out += digits[0];
        if (n > 1) {
            out += '.';
            out.append(digits + 1, n - 1);
        }
        out += 'e';
        out += exp < 0 ? '-' : '+';
        int ax = exp < 0 ? -exp : exp;
        // The exponent has at least two digits: 5 is written "05", 100 stays "100".
        if (ax < 10) out += '0';
        char buf[8];
        out.append(buf, std::to_chars(buf, buf + sizeof buf, ax).ptr);
        return out;
    }
    int point = exp + 1;  // digits before the decimal point
    // Three layouts by where the point falls. 0.0001 has digits "1" and point -3, giving "0." +
    // "000" + "1"; 1500 has "15" and point 4, giving "15" + "00" + ".0"; 12.5 has "125" and point
    // 2, giving "12" + "." + "5".
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<size_t>(-point), '0');
        out.append(digits, n);
    } else if (static_cast<size_t>(point) >= n) {
        out.append(digits, n);
        out.append(static_cast<size_t>(point) - n, '0');
        out += ".0";
    } else {
        out.append(digits, static_cast<size_t>(point));
        out += '.';
        out.append(digits + point, n - static_cast<size_t>(point));
    }
    return out;
}

std::string quote_text(std::string_view s) {
    char q = '\'';
    // Double quotes are used only when they spare an escape: the text holds ' but no ". With both
    // present, single quotes stay and each ' is written \'.
    if (s.find('\'') != std::string_view::npos && s.find('"') == std::string_view::npos) q = '"';
    std::string out;
    out.reserve(s.size() + 2);
    out += q;
    static const char hex[] = "0123456789abcdef";
    for (char ch : s) {
        unsigned char c = static_cast<unsigned char>(ch);
        // Works byte by byte; bytes from 0x80 up pass unchanged, so UTF-8 text stays readable
        // here, unlike in the JSON output.
        if (c == '\\') out += "\\\\";
        else if (c == static_cast<unsigned char>(q)) { out += '\\'; out += q; }
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == '\t') out += "\\t";
        else if (c < 0x20 || c == 0x7f) { out += "\\x"; out += hex[c >> 4]; out += hex[c & 0xF]; }
        else out += ch;
    }
    out += q;
    return out;
}

std::string json_quote(std::string_view s) {
    std::string out;
    out.reserve(s.size() + 2);
    out += '"';
    append_utf8_escaped_json(out, s);
    out += '"';
    return out;
}

// ---------------------------------------------------------------- Value

Value::Value() noexcept : kind_(Kind::None), i_(0) {}
Value::Value(bool b) noexcept : kind_(Kind::Bool), i_(0) { b_ = b; }
Value::Value(Int i, IntTag) noexcept : kind_(Kind::Int), i_(i) {}
Value::Value(double d) noexcept : kind_(Kind::Double), i_(0) { d_ = d; }
// Text, lists, maps and errors live on the heap behind a raw pointer that this value owns; kind_
// tells which pointer is live and destroy() deletes by it. s must point to a terminated string,
// not be null.
Value::Value(const char* s) : kind_(Kind::Text), i_(0) { s_ = new std::string(s); }
Value::Value(std::string s) : kind_(Kind::Text), i_(0) { s_ = new std::string(std::move(s)); }
Value::Value(std::string_view s) : kind_(Kind::Text), i_(0) { s_ = new std::string(s); }
Value::Value(List l) : kind_(Kind::List), i_(0) { l_ = new List(std::move(l)); }
Value::Value(Map m) : kind_(Kind::Map), i_(0) { m_ = new Map(std::move(m)); }
Value::Value(ErrorValue e) : kind_(Kind::Error), i_(0) { e_ = new ErrorValue(std::move(e)); }
// The elements of an initializer_list are const, so they are copied into the list, never moved.
Value::Value(std::initializer_list<Value> items) : kind_(Kind::List), i_(0) { l_ = new List(items); }

// Lists and tuples share the same storage, so a tuple is a list with its kind changed; every
// switch that frees or copies one must name both.
Value Value::tuple(List items) {
    Value v(std::move(items));
    v.kind_ = Kind::Tuple;
    return v;
}
Value Value::error(std::string message, std::exception_ptr cause) {
    ErrorValue e{std::move(message), std::move(cause)};
    // The cause is rethrown only to learn its type: kind and reason are read from the caught
    // exception. A cause not derived from std::exception leaves both as they were.
    if (e.cause) {
        try {
            std::rethrow_exception(e.cause);
        } catch (const std::exception& x) {
            e.kind = error_kind(x);
            e.reason = error_reason(x);
        } catch (...) {
        }
    }
    return Value(std::move(e));
}
// The message is copied out before e is handed on, and error() then rethrows the same exception
// for its kind and reason. A null pointer gives an error with an empty message.
Value Value::from_exception(std::exception_ptr e) {
    std::string msg;
    try {
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        msg = ex.what();
    } catch (...) {
        msg = "unknown error";
    }
    return error(std::move(msg), std::move(e));
}
Value Value::empty_map() { return Value(Map{}); }
Value Value::empty_list() { return Value(List{}); }

void Value::destroy() noexcept {
    switch (kind_) {
        case Kind::Text: delete s_; break;
        case Kind::List:
        case Kind::Tuple: delete l_; break;
        case Kind::Map: delete m_; break;
        case Kind::Error: delete e_; break;
        default: break;
    }
    // Back to none, so that a second call finds nothing to delete.
    kind_ = Kind::None;
    i_ = 0;
}

// Makes a deep copy and overwrites the payload without freeing it, so this value must own nothing
// at the call. In the cases that allocate, kind_ is left to the caller.
void Value::copy_from(const Value& o) {
    switch (o.kind_) {
        case Kind::Text: s_ = new std::string(*o.s_); break;
        case Kind::List:
        case Kind::Tuple: l_ = new List(*o.l_); break;
        case Kind::Map: m_ = new Map(*o.m_); break;
        case Kind::Error: e_ = new ErrorValue(*o.e_); break;
        default: take_bits(o); break;
    }
}

Value& Value::operator=(const Value& o) {
    // The copy is complete before this value is touched. A failed allocation therefore leaves it
    // as it was, and o may be an element inside this very value.
    if (this != &o) *this = Value(o);
    return *this;
}

void Value::type_error(const char* wanted) const { throw_type_error(wanted, kind_); }

// Strict, unlike its neighbours: as_int takes booleans as 0 and 1, and as_double takes integers
// and booleans, but a number is never read as a boolean.
bool Value::as_bool() const {
    if (kind_ != Kind::Bool) type_error("bool");
    return b_;
}
Int Value::as_int() const {
    if (kind_ == Kind::Bool) return b_ ? 1 : 0;
    if (kind_ != Kind::Int) type_error("int");
    return i_;
}
double Value::as_double() const {
    if (kind_ == Kind::Double) return d_;
    if (kind_ == Kind::Int) {
        // The same rounding either way; a 64-bit conversion is one instruction.
        if (i_ >= INT64_MIN && i_ <= INT64_MAX) return static_cast<double>(static_cast<int64_t>(i_));
        return static_cast<double>(i_);
    }
    if (kind_ == Kind::Bool) return b_ ? 1.0 : 0.0;
    type_error("number");
}
const ErrorValue& Value::as_error() const {
    if (kind_ != Kind::Error) type_error("error");
    return *e_;
}

// NaN is true, as it differs from 0.0, and so is an error even with an empty message. A truth test
// therefore does not sort out errors.
bool Value::truthy() const noexcept {
    switch (kind_) {
        case Kind::None: return false;
        case Kind::Bool: return b_;
        case Kind::Int: return i_ != 0;
        case Kind::Double: return d_ != 0.0;
        case Kind::Text: return !s_->empty();
        case Kind::List:
        case Kind::Tuple: return !l_->empty();
        case Kind::Map: return !m_->empty();
        case Kind::Error: return true;
    }
    return false;
}

Value& Value::operator[](const Value& key) {
    // None turns into a map on first use, so nested writes build their own levels. A missing key
    // is added with a none value even if the caller only reads; find and get look without adding.
    if (kind_ == Kind::None) *this = Value(Map{});
    return as_map()[key];
}
Value& Value::operator[](Value&& key) {
    if (kind_ == Kind::None) *this = Value(Map{});
    return as_map()[std::move(key)];
}
const Value& Value::at(const Value& key) const { return as_map().at(key); }
// The const methods reach the map through a pointer, which would pick its
// changing methods: those drop a table the map was made from.
const Value* Value::find(const Value& key) const noexcept {
    return kind_ == Kind::Map ? std::as_const(*m_).find(key) : nullptr;
}
Value* Value::find(const Value& key) noexcept { return kind_ == Kind::Map ? m_->find(key) : nullptr; }
const Value* Value::find_text(std::string_view key) const noexcept {
    return kind_ == Kind::Map ? std::as_const(*m_).find_text(key) : nullptr;
}
Value* Value::find_text(std::string_view key) noexcept { return kind_ == Kind::Map ? m_->find_text(key) : nullptr; }
// May return the fallback itself by reference, so the fallback must outlive the result. A
// temporary picks the overload below, which returns by value.
const Value& Value::get(const Value& key, const Value& fallback) const noexcept {
    const Value* v = find(key);
    return v ? *v : fallback;
}

Value Value::get(const Value& key, Value&& fallback) const {
    const Value* v = find(key);
    return v ? *v : std::move(fallback);
}

const Value& Value::get(const Value& key) const noexcept {
    // One shared none for all misses, so the reference stays valid after the call.
    static const Value none;
    const Value* v = find(key);
    return v ? *v : none;
}

void Value::push_back(Value v) {
    // None becomes a list on the first append, as it becomes a map on the first keyed write.
    if (kind_ == Kind::None) *this = Value(List{});
    as_list().push_back(std::move(v));
}
const Value& Value::operator[](size_t i) const { return as_list().at(i); }

// Text counts in bytes, not characters. Numbers, none and errors report 0, so 0 does not prove a
// value false: compare truthy().
size_t Value::size() const noexcept {
    switch (kind_) {
        case Kind::Text: return s_->size();
        case Kind::List:
        case Kind::Tuple: return l_->size();
        case Kind::Map: return m_->size();
        default: return 0;
    }
}

std::string Value::str() const {
    switch (kind_) {
        case Kind::None: return "None";
        case Kind::Bool: return b_ ? "True" : "False";
        case Kind::Int: return int_to_string(i_);
        case Kind::Double: return format_float(d_);
        case Kind::Text: return *s_;
        case Kind::Error: return e_->message;
        case Kind::List:
        case Kind::Tuple: {
            std::string out(1, kind_ == Kind::List ? '[' : '(');
            for (size_t i = 0; i < l_->size(); ++i) {
                if (i) out += ", ";
                // Elements use repr, so a text is quoted inside a container but bare on its own: a
                // alone, ['a'] in a list.
                out += (*l_)[i].repr();
            }
            // A tuple of one keeps a trailing comma, (1,), to tell it from a bracketed value.
            if (kind_ == Kind::Tuple && l_->size() == 1) out += ',';
            out += kind_ == Kind::List ? ']' : ')';
            return out;
        }
        case Kind::Map: {
            std::string out = "{";
            bool first = true;
            for (const auto& [k, v] : std::as_const(*m_)) {
                if (!first) out += ", ";
                first = false;
                out += k.repr();
                out += ": ";
                out += v.repr();
            }
            out += '}';
            return out;
        }
    }
    return {};
}

std::string Value::repr() const { return kind_ == Kind::Text ? quote_text(*s_) : str(); }

std::string Value::to_json(int indent) const {
    std::string out;
    write_json(out, *this, indent, 0);
    return out;
}

std::string Value::to_bundle_json() const {
    std::string out;
    // Sets aside 64 KiB at once, which spares the repeated growth of a small string while a large
    // document is written.
    out.reserve(1 << 16);
    write_json(out, *this, 2, 0, JsonForm{true});
    return out;
}

size_t Value::hash() const noexcept {
    switch (kind_) {
        case Kind::None: return 0x5bd1e995;
        case Kind::Bool: return b_ ? 1 : 0;
        case Kind::Int: {
            // Both 64-bit halves enter the hash, so integers that differ only above bit 63 do not
            // all collide.
            auto u = static_cast<unsigned __int128>(i_);
            return mix(static_cast<size_t>(u), static_cast<size_t>(u >> 64));
        }
        case Kind::Double: {
            double ip;
            // 2 and 2.0 are equal, so as keys they must hash alike: a whole float hashes as its
            // integer. The limit lies just below 2^127, which keeps the cast within 128 bits;
            // infinities fail it and use the plain float hash.
            if (std::modf(d_, &ip) == 0.0 && std::fabs(d_) < 1.7e38) return Value(static_cast<Int>(d_)).hash();
            return std::hash<double>{}(d_);
        }
        case Kind::Text: return std::hash<std::string_view>{}(*s_);  // as the maps hash a text key
        case Kind::List:
        case Kind::Tuple: {
            size_t h = 0xcbf29ce484222325ULL;
            for (const Value& v : *l_) h = mix(h, v.hash());
            return h;
        }
        case Kind::Map: {
            size_t h = 0x84222325ULL;
            for (const auto& [k, v] : std::as_const(*m_)) h = mix(h, mix(k.hash(), v.hash()));
            return h;
        }
        // Built from the message alone because equality of errors looks at nothing else.
        case Kind::Error: return std::hash<std::string>{}(e_->message) ^ 0xe44;
    }
    return 0;
}

bool operator==(const Value& a, const Value& b) noexcept {
    using K = Value::Kind;
    // Across kinds only integers and floats can be equal. So true is not 1 and a list is not a
    // tuple, even though compare() returns 0 for both pairs; do not use one test in place of the
    // other.
    if (a.kind_ != b.kind_) {
        bool an = a.kind_ == K::Int || a.kind_ == K::Double;
        bool bn = b.kind_ == K::Int || b.kind_ == K::Double;
        return an && bn && compare_numbers(a, b) == 0;
    }
    switch (a.kind_) {
        case K::None: return true;
        case K::Bool: return a.b_ == b.b_;
        case K::Int: return a.i_ == b.i_;
        // Plain float equality, so a NaN is unequal even to itself, whereas compare() puts two
        // NaNs level.
        case K::Double: return a.d_ == b.d_;
        case K::Text: return *a.s_ == *b.s_;
        case K::List:
        case K::Tuple: return *a.l_ == *b.l_;
        case K::Map: return *a.m_ == *b.m_;
        case K::Error: return a.e_->message == b.e_->message;
    }
    return false;
}

int Value::compare(const Value& a, const Value& b) noexcept {
    int ra = kind_rank(a.kind()), rb = kind_rank(b.kind());
    if (ra != rb) return ra < rb ? -1 : 1;
    switch (a.kind()) {
        case Kind::None: return 0;
        case Kind::Bool:
        case Kind::Int:
        case Kind::Double: return compare_numbers(a, b);
        case Kind::Text: {
            int c = a.as_text().compare(b.as_text());
            return c < 0 ? -1 : (c > 0 ? 1 : 0);
        }
        case Kind::List:
        case Kind::Tuple: {
            const List &x = a.as_list(), &y = b.as_list();
            // The first differing pair decides; if one is the start of the other, the shorter
            // comes first, so [1, 2] sorts before [1, 2, 0].
            for (size_t i = 0; i < x.size() && i < y.size(); ++i)
                if (int c = compare(x[i], y[i])) return c;
            return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
        }
        // Only the number of entries counts, so 0 here means equally large maps, not equal ones.
        case Kind::Map: {
            size_t x = a.size(), y = b.size();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        case Kind::Error: return a.as_error().message.compare(b.as_error().message) < 0 ? -1 : 0;
    }
    return 0;
}

bool operator<(const Value& a, const Value& b) noexcept { return Value::compare(a, b) < 0; }

// ---------------------------------------------------------------- Map

// Positions by the key's hash, open-addressed: the keys themselves stay in
// the entries (or the table) only, so a large map does not hold every key
// twice, and filing an entry allocates nothing. A slot keeps the hash's high
// half beside the position, which rules out most other keys unread.
struct Map::Index {
    // Marks an empty slot, so it can never be used as a position.
    static constexpr uint32_t kFree = UINT32_MAX;
    struct Slot {
        uint32_t pos = kFree;
        uint32_t tag = 0;
    };
    std::vector<Slot> slots;  // a power of two, at most half full
    size_t used = 0;

    // The slot is chosen from the low bits, so the high half adds information even among keys that
    // land on the same slot.
    static uint32_t tag_of(size_t hash) { return static_cast<uint32_t>(hash >> 32); }
    size_t mask() const { return slots.size() - 1; }
    // Counts the entry about to be added: 16 slots take 8 entries, and the ninth is refused.
    // Staying half empty also guarantees a free slot, without which find would never stop.
    bool has_room() const { return 2 * (used + 1) <= slots.size(); }
    // Picks the smallest power of two, at least 16, that holds twice the entries: 20 entries need
    // 40 slots and get 64. mask() works only for powers of two.
    void reset(size_t entries) {
        size_t size = 16;
        while (size < 2 * entries) size *= 2;
        slots.assign(size, Slot{});
        used = 0;
    }
    // Takes the next free slot, wrapping at the end. It checks neither for room nor for a key
    // already filed; the callers see to both.
    void add(size_t hash, size_t pos) {
        size_t s = hash & mask();
        while (slots[s].pos != kFree) s = (s + 1) & mask();
        slots[s] = Slot{static_cast<uint32_t>(pos), tag_of(hash)};
        ++used;
    }
    // The position of the first entry filed under `hash` that `is_key`
    // accepts, or -1.
    template <class IsKey>
    std::ptrdiff_t find(size_t hash, IsKey is_key) const {
        uint32_t tag = tag_of(hash);
        for (size_t s = hash & mask();; s = (s + 1) & mask()) {
            const Slot& slot = slots[s];
            // A free slot proves the key absent, since add would have used it. This holds because
            // slots are never emptied one by one: erasing an entry discards the whole index.
            if (slot.pos == kFree) return -1;
            if (slot.tag == tag && is_key(slot.pos)) return slot.pos;
        }
    }
};

namespace {

// Whether two texts of the same length are the same, compared inline a word
// at a time: the keys a look-up compares are short, and mostly differ early.
bool same_bytes(const char* a, const char* b, size_t n) noexcept {
    for (; n >= 8; n -= 8, a += 8, b += 8) {
        uint64_t x, y;
        // Copying the bytes out allows reads at any alignment, which a cast to a word pointer
        // would not.
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y) return false;
    }
    for (; n > 0; --n)
        if (*a++ != *b++) return false;
    return true;
}

}  // namespace

size_t TextTable::find(std::string_view key) const noexcept {
    for (size_t i = 0; i < spans_.size(); ++i) {
        const Span& s = spans_[i];
        // A value starts right where its key ends, so the difference of the two offsets is the
        // key's length. Comparing lengths first skips most byte comparisons and meets the
        // equal-length condition of same_bytes.
        if (s.value_at - s.key_at == key.size() && same_bytes(text_.data() + s.key_at, key.data(), key.size()))
            return i;
    }
    return std::string_view::npos;
}

void TextTable::reserve(size_t entries, size_t bytes) {
    spans_.reserve(entries);
    text_.reserve(bytes);
}

bool TextTable::add(std::string_view key, std::string_view value) {
    constexpr size_t limit = UINT32_MAX;
    // Offsets have 32 bits, so an entry that would push the text past that limit is refused before
    // anything changes. Otherwise key and value are appended back to back: ("ab", "1") then ("c",
    // "22") give "ab1c22" with offsets 0, 2 and 3, 4.
    if (text_.size() + key.size() + value.size() > limit) return false;
    Span s;
    s.key_at = static_cast<uint32_t>(text_.size());
    text_ += key;
    s.value_at = static_cast<uint32_t>(text_.size());
    text_ += value;
    spans_.push_back(s);
    return true;
}

Map::Map(std::initializer_list<Entry> entries) {
    // Goes through set, so a repeated key keeps its first place and takes the last value.
    for (const auto& e : entries) set(e.first, e.second);
}
Map::Map(std::shared_ptr<const TextTable> texts) : texts_(std::move(texts)) {}
// The table is read-only and can be shared between copies. The index is not copied; a later
// look-up builds a new one if the map is large enough.
Map::Map(const Map& o) : entries_(o.entries_), texts_(o.texts_) {}
Map& Map::operator=(const Map& o) {
    if (this != &o) {
        entries_ = o.entries_;
        texts_ = o.texts_;
        // The old index holds positions in the entries just replaced.
        index_.reset();
    }
    return *this;
}
// These are defined here, not where the class is declared, because the owning pointer to Index
// needs the complete type to delete it.
Map::Map() = default;
Map::Map(Map&&) noexcept = default;
Map& Map::operator=(Map&&) noexcept = default;
Map::~Map() = default;

const std::vector<Map::Entry>& Map::entries() const {
    // Fills the entries from the table on first need, in table order, so a position means the same
    // in both. This happens in a const method: reading a map can still write its cached members.
    if (texts_ && entries_.size() != texts_->size()) {
        entries_.reserve(texts_->size());
        for (size_t i = 0; i < texts_->size(); ++i)
            entries_.emplace_back(Value(texts_->key(i)), Value(texts_->value(i)));
    }
    return entries_;
}

std::vector<Map::Entry>& Map::changing() {
    // The order matters: the entries must be filled while the table is still there, or its
    // contents would be lost. An index already built stays valid, as positions and hashes do not
    // change.
    entries();
    texts_.reset();
    return entries_;
}

size_t Map::key_hash(size_t i) const noexcept {
    // The index can outlive the table it was built from, so a text must hash the same here as when
    // it is read from its entry.
    if (texts_) return std::hash<std::string_view>{}(texts_->key(i));
    return ValueHash{}(entries_[i].first);
}

void Map::rebuild_index() const {
    index_ = std::make_unique<Index>();
    size_t n = size();
    index_->reset(n);
    for (size_t i = 0; i < n; ++i) index_->add(key_hash(i), i);
}

void Map::index_last() const {
    // Must follow every append, or an existing index would miss the new entry. Without an index
    // there is nothing to do, and when there is no room the rebuild already includes the new
    // entry.
    if (!index_) return;
    if (!index_->has_room()) {
        rebuild_index();
        return;
    }
    index_->add(key_hash(entries_.size() - 1), entries_.size() - 1);
}

// A text key is compared as bytes with the keys that are texts: no other
// kind of key equals it. The table's keys, while there is one, are the
// entries' keys.
size_t Map::position_of(std::string_view key) const noexcept {
    auto is_key = [&](size_t i) {
        if (texts_) return texts_->key(i) == key;
        const Value& k = entries_[i].first;
        return k.is_text() && std::string_view(k.as_text()) == key;
    };
    size_t n = size();
    // Small maps are scanned and never pay for an index. Above the threshold the first look-up
    // builds one, and later ones reuse it.
    if (n <= kIndexThreshold) {
        if (texts_) return texts_->find(key);
        for (size_t i = 0; i < n; ++i)
            if (is_key(i)) return i;
        return std::string_view::npos;
    }
    if (!index_) rebuild_index();
    std::ptrdiff_t at = index_->find(std::hash<std::string_view>{}(key), is_key);
    return at < 0 ? std::string_view::npos : static_cast<size_t>(at);
}

std::ptrdiff_t Map::index_of(const Value& key) const noexcept {
    if (key.is_text()) {
        size_t at = position_of(key.as_text());
        return at == std::string_view::npos ? -1 : static_cast<std::ptrdiff_t>(at);
    }
    if (texts_) return -1;  // a table's keys are all texts
    size_t n = entries_.size();
    if (n <= kIndexThreshold) {
        for (size_t i = 0; i < n; ++i)
            if (entries_[i].first == key) return static_cast<std::ptrdiff_t>(i);
        return -1;
    }
    if (!index_) rebuild_index();
    // Equality and hash both treat 2 and 2.0 as the same key, so either finds the other; true does
    // not find 1.
    return index_->find(ValueHash{}(key), [&](size_t i) { return entries_[i].first == key; });
}

const Value* Map::find(const Value& key) const noexcept {
    auto i = index_of(key);
    // Only a hit fills the entries; a miss leaves the table untouched. The pointer is good until
    // the map changes, as an append may move the entries.
    return i < 0 ? nullptr : &entries()[static_cast<size_t>(i)].second;
}
Value* Map::find(const Value& key) noexcept {
    auto i = index_of(key);
    // The caller may write through the pointer, so a hit gives up the table even if nothing is
    // then written. The position found before still fits, since the entries follow table order.
    return i < 0 ? nullptr : &changing()[static_cast<size_t>(i)].second;
}
const Value* Map::find_text(std::string_view key) const noexcept {
    size_t at = position_of(key);
    return at == std::string_view::npos ? nullptr : &entries()[at].second;
}
Value* Map::find_text(std::string_view key) noexcept {
    size_t at = position_of(key);
    return at == std::string_view::npos ? nullptr : &changing()[at].second;
}
const Value& Map::at(const Value& key) const {
    const Value* v = find(key);
    if (!v) throw std::out_of_range("KeyError: " + key.repr());
    return *v;
}
Value& Map::operator[](const Value& key) {
    if (Value* v = find(key)) return *v;
    // The find above may have left the table in place, so the append goes through changing() too.
    // The reference returned lasts until the next append or removal.
    changing().emplace_back(key, Value());
    index_last();
    return entries_.back().second;
}
Value& Map::operator[](Value&& key) {
    if (Value* v = find(key)) return *v;
    // The key is moved only once it is known to be missing; on a hit the caller's key is left
    // intact.
    changing().emplace_back(std::move(key), Value());
    index_last();
    return entries_.back().second;
}
void Map::set(Value key, Value value) {
    // A known key keeps its place and its stored form: setting 2.0 where 2 exists changes only the
    // value.
    if (Value* v = find(key)) {
        *v = std::move(value);
        return;
    }
    changing().emplace_back(std::move(key), std::move(value));
    index_last();
}
bool Map::erase(const Value& key) {
    auto i = index_of(key);
    if (i < 0) return false;
    // changing() runs before the iterator is formed, as C++17 evaluates the object before the
    // arguments. That is needed because it may fill the entries and so move them.
    changing().erase(entries_.begin() + i);
    // All later entries moved down by one, which makes their filed positions wrong; the next
    // look-up in a large map rebuilds the index.
    index_.reset();
    return true;
}
void Map::clear() {
    // The table is dropped without being turned into entries first, as nothing of it is kept.
    entries_.clear();
    texts_.reset();
    index_.reset();
}
std::vector<Value> Map::keys() const {
    std::vector<Value> out;
    out.reserve(size());
    for (const auto& e : entries()) out.push_back(e.first);
    return out;
}
bool operator==(const Map& a, const Map& b) noexcept {
    if (a.size() != b.size()) return false;
    // Each key is looked up in the other map, so the order of entries does not count: {a: 1, b: 2}
    // equals {b: 2, a: 1}.
    for (const auto& [k, v] : a) {
        const Value* o = b.find(k);
        if (!o || !(*o == v)) return false;
    }
    return true;
}

}  // namespace zv
