/*
 * Reads numbers from texts and values, calculates with them, orders them and rounds them. Reading
 * reports failure softly: the parsers return none, and the conversions to a Value then hand back
 * their input. Arithmetic and ordering throw instead. Booleans count as numbers throughout, while
 * a text is turned into a number only when read, never by the arithmetic.
 */
#include "lib/view/sheet/value_ops.h"

#include "lib/utils/sizes.h"
#include "lib/utils/text.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <string>

#include <fmt/compile.h>
#include <fmt/format.h>

#include "lib/view/sheet/declaration.h"

namespace zv::sheet {

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view strip(std::string_view s) {
    while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
    return s;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Digits with single underscores between them; advances i past them.
bool skip_digits(std::string_view s, size_t& i) {
    // "1_000" is passed whole, while "1__0" stops after the 1 and "_1" does not advance. Callers
    // must check where i ended to notice leftovers.
    size_t start = i;
    while (i < s.size()) {
        if (is_digit(s[i])) {
            ++i;
        } else if (s[i] == '_' && i > start && i + 1 < s.size() && is_digit(s[i - 1]) && is_digit(s[i + 1])) {
            ++i;
        } else {
            break;
        }
    }
    return i > start;
}

const char* kind_name(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::None: return "none";
        case Value::Kind::Bool: return "bool";
        case Value::Kind::Int: return "int";
        case Value::Kind::Double: return "float";
        case Value::Kind::Text: return "text";
        case Value::Kind::List: return "list";
        case Value::Kind::Tuple: return "tuple";
        case Value::Kind::Map: return "map";
        case Value::Kind::Error: return "error";
    }
    return "value";
}

bool is_numeric(const Value& v) { return v.is_bool() || v.is_int() || v.is_double(); }

}  // namespace

// The number must fill the whole text apart from outer blanks: "12a", "+" and an empty text give
// none.
std::optional<Int> parse_int_text(std::string_view s) {
    s = strip(s);
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    size_t start = i;
    if (!skip_digits(s, i) || i != s.size()) return std::nullopt;
    unsigned __int128 u = 0;
    // The magnitude is built unsigned because 2^127, that of the lowest signed 128-bit number, has
    // no positive signed form.
    constexpr unsigned __int128 limit = static_cast<unsigned __int128>(1) << 127;
    // The limit's own tenth and last digit: a test against them is a compare,
    // where a division of 128-bit numbers is a call for every digit.
    constexpr unsigned __int128 tenth = limit / 10;
    // 2^127 ends in 8, so once u equals `tenth` a digit 8 may still follow but a 9 may not.
    constexpr unsigned last = static_cast<unsigned>(limit % 10);
    for (size_t k = start; k < s.size(); ++k) {
        if (s[k] == '_') continue;
        const unsigned digit = static_cast<unsigned>(s[k] - '0');
        // Tested before the step: past the limit, the product would wrap.
        if (u > tenth || (u == tenth && digit > last)) return std::nullopt;
        u = u * 10 + digit;
    }
    // Exactly 2^127 is in range only with a minus sign.
    if (!neg && u == limit) return std::nullopt;
    // Negating while still unsigned is well defined, even for 2^127, where the signed negation
    // would overflow.
    return neg ? static_cast<Int>(-u) : static_cast<Int>(u);
}

std::optional<double> parse_float_text(std::string_view s) {
    s = strip(s);
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    std::string_view rest = s.substr(i);
    if (equals_lower(rest, "inf") || equals_lower(rest, "infinity")) return neg ? -HUGE_VAL : HUGE_VAL;
    if (equals_lower(rest, "nan")) return std::nan("");
    size_t body = i;
    // Digits may be absent on one side of the point but not on both: "5." and ".5" are read, "."
    // is not.
    bool int_part = skip_digits(s, i);
    bool frac_part = false;
    if (i < s.size() && s[i] == '.') {
        ++i;
        frac_part = skip_digits(s, i);
    }
    if (!int_part && !frac_part) return std::nullopt;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
        // An exponent letter without digits after it, as in "1e", makes the whole text invalid.
        if (!skip_digits(s, i)) return std::nullopt;
    }
    if (i != s.size()) return std::nullopt;
    // from_chars takes neither a "+" sign nor underscores
    std::string clean;
    // Only a plus sign is dropped; a minus sign stays in for from_chars. s[0] exists because
    // digits were found above.
    std::string_view text = s.substr(s[0] == '+' ? body : 0);
    if (text.find('_') != std::string_view::npos) {
        for (char c : text)
            if (c != '_') clean += c;
        // `clean` is declared outside this block since `text` goes on viewing it until the end of
        // the function.
        text = clean;
    }
    double d = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), d);
    // "1e400" comes here and ends as infinity, not as none.
    if (res.ec == std::errc::result_out_of_range) {
        // from_chars refuses to round to zero or infinity; strtod does not.
        return std::strtod(std::string(text).c_str(), nullptr);
    }
    if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
    return d;
}

std::optional<Int> to_int(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Bool: return v.as_bool() ? 1 : 0;
        case Value::Kind::Int: return v.as_int();
        case Value::Kind::Double: {
            double d = v.as_double();
            // Converting a NaN or an out-of-range double to an integer is undefined. 1.7e38 lies
            // just below 2^127, so whatever passes fits; the fraction is then cut towards zero,
            // -2.7 giving -2.
            if (!std::isfinite(d) || std::fabs(d) >= 1.7e38) return std::nullopt;
            return static_cast<Int>(std::trunc(d));
        }
        case Value::Kind::Text: return parse_int_text(v.as_text());
        default: return std::nullopt;
    }
}

std::optional<double> to_float(const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Bool:
        case Value::Kind::Int:
        case Value::Kind::Double: return v.as_double();
        case Value::Kind::Text: return parse_float_text(v.as_text());
        default: return std::nullopt;
    }
}

Value number_value(const Value& v) {
    if (v.is_int()) return v;
    if (auto n = to_int(v)) return Value(*n);
    if (v.is_text()) {
        // Reached by texts that are no integer but may be a float: "2.9" becomes 2, while "abc",
        // "inf" and "1e39" are returned as they came.
        if (auto d = parse_float_text(v.as_text()); d && std::isfinite(*d) && std::fabs(*d) < 1.7e38)
            return Value(static_cast<Int>(std::trunc(*d)));
    }
    return v;
}

Value float_value(const Value& v) {
    // Infinities and NaN are not converted, so the text "nan" stays a text.
    if (auto d = to_float(v); d && std::isfinite(*d)) return Value(*d);
    return v;
}

namespace {

void require_numbers(const Value& a, const Value& b, const char* op) {
    // Texts are refused even when they look like numbers; they have to go through number_value or
    // float_value first.
    if (!is_numeric(a) || !is_numeric(b))
        throw ValueTypeError(std::string("unsupported operand kinds for ") + op + ": " + kind_name(a) + " and " +
                             kind_name(b));
}

}  // namespace

Value value_add(const Value& a, const Value& b) {
    require_numbers(a, b, "+");
    // The result stays an integer unless one side is a double, so large counts keep all their
    // digits. The subtraction and multiplication below choose in the same way.
    if (!a.is_double() && !b.is_double()) return Value(a.as_int() + b.as_int());
    return Value(a.as_double() + b.as_double());
}

Value value_sub(const Value& a, const Value& b) {
    require_numbers(a, b, "-");
    if (!a.is_double() && !b.is_double()) return Value(a.as_int() - b.as_int());
    return Value(a.as_double() - b.as_double());
}

Value value_mul(const Value& a, const Value& b) {
    require_numbers(a, b, "*");
    if (!a.is_double() && !b.is_double()) return Value(a.as_int() * b.as_int());
    return Value(a.as_double() * b.as_double());
}

double value_div(const Value& a, const Value& b) {
    require_numbers(a, b, "/");
    // Catches an integer 0, false and 0.0 alike. The kinds are checked first, so a text divisor is
    // reported as a wrong kind.
    if (b.as_double() == 0.0) throw std::domain_error("division by zero");
    if (!a.is_double() && !b.is_double()) {
        // Two integers still give a fraction, 7 / 2 being 3.5. Where long double is wider than
        // double, large operands lose fewer digits before the division.
        long double q = static_cast<long double>(a.as_int()) / static_cast<long double>(b.as_int());
        return static_cast<double>(q);
    }
    return a.as_double() / b.as_double();
}

// Gives a negative, zero or positive result. None ranks before everything else and equals another
// None; other mixed kinds, such as a text and a number, throw.
int order_compare(const Value& a, const Value& b) {
    // A value nulled by the dynamic diff ranks with the sentinels.
    if (a.is_none() || b.is_none()) return a.is_none() ? (b.is_none() ? 0 : -1) : 1;
    if (is_numeric(a) && is_numeric(b)) return Value::compare(a, b);
    if (a.is_text() && b.is_text()) {
        // Texts are ordered by their bytes, so upper-case ASCII letters come before lower-case
        // ones.
        int c = a.as_text().compare(b.as_text());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    // A list and a tuple cannot be ordered against each other. The first differing element
    // decides, and otherwise the shorter sequence comes first: [1, 2] before [1, 2, 0].
    if (a.is_sequence() && b.is_sequence() && a.kind() == b.kind()) {
        const List &x = a.as_list(), &y = b.as_list();
        for (size_t i = 0; i < x.size() && i < y.size(); ++i)
            if (int c = order_compare(x[i], y[i])) return c;
        return x.size() < y.size() ? -1 : (x.size() > y.size() ? 1 : 0);
    }
    throw SheetRenderError(std::string("Cannot order values of kinds ") + kind_name(a) + " and " + kind_name(b));
}

std::optional<std::string> format_size(const Value& v, SizeUnits units) {
    if (!is_numeric(v)) return std::nullopt;
    return size(v, units == SizeUnits::Byte ? zv::byte : zv::si_float);
}

double round_half_even(double x, int ndigits) {
    if (!std::isfinite(x)) return x;
    if (ndigits >= 0) {
        // fmt rounds the exact binary value as printf's "%.*f" does, at a
        // fraction of its cost: percentages are rounded once a cell.
        fmt::memory_buffer buf;
        // 0.125 to 2 digits is an exact tie and gives 0.12; 2.675 gives 2.67 because its binary
        // value lies slightly below the tie.
        fmt::format_to(std::back_inserter(buf), FMT_COMPILE("{:.{}f}"), x, ndigits);
        // strtod reads up to a terminating zero, which the buffer does not add by itself.
        buf.push_back('\0');
        return std::strtod(buf.data(), nullptr);
    }
    // Negative digits round to tens, hundreds and so on. For 250 and -2, p is 100 and 2.5 goes to
    // the even 2 under the default rounding mode, giving 200.
    double p = std::pow(10.0, -ndigits);
    return std::nearbyint(x / p) * p;
}

}  // namespace zv::sheet
