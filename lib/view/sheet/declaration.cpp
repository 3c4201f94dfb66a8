/*
 * Turns source records into cell entries, gives entries their text form, style and group
 * aggregates, and checks a sheet's declaration when it is built. A projector is called with a
 * SourceRecord and looks up its value there; settled() wraps that call, so exceptions and none
 * values leave it as sentinels. Converters, formatters and aggregators work on EntryData views of
 * finished entries: a converter's exception reaches its caller, a predicate's does not. Many
 * entries borrow their value, so the record's data must outlive them. Fields and subgroups work
 * out their flags first, then Sheet's constructor combines them and runs check() last, so no Sheet
 * object exists that broke a rule.
 */
#include "lib/view/sheet/declaration.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>

#include "lib/utils/logger.h"
#include "lib/utils/terminal.h"
#include "lib/utils/text.h"
#include "lib/view/sheet/render/render_utils.h"
#include "lib/view/sheet/source.h"
#include "lib/view/sheet/value_ops.h"

namespace zv::sheet {

namespace {

// Declarations are checked with assertions, not log lines: this module's
// channel passes only critical messages.
Logger& sheet_logger() {
    // The static local is initialised once, on the first call, so the level is already Critical
    // when a caller first gets the reference.
    static Logger& logger = [] () -> Logger& {
        Logger& l = get_logger("lib.view.sheet.decleration");
        l.set_level(LogLevel::Critical);
        return l;
    }();
    return logger;
}
// Calls sheet_logger() while the program loads, so the channel's level is set without waiting for
// a first message. The comma expression drops the logger and stores true; only the call matters.
[[maybe_unused]] const bool logger_silenced_at_load = (sheet_logger(), true);

// Gives functions that return a const reference something to refer to when there is no value; a
// reference to a local none would dangle.
const Value& none_value() {
    static const Value none;
    return none;
}

const std::vector<Entry>& no_entries() {
    static const std::vector<Entry> empty;
    return empty;
}

// std::set iterates in sorted order, so the same names give the same message whatever order they
// were declared in. The names b and a come out as a quoted a, then a quoted b, in braces.
std::string set_repr(const std::set<std::string>& s) {
    if (s.empty()) return "set()";
    std::string out = "{";
    bool first = true;
    for (const std::string& x : s) {
        if (!first) out += ", ";
        first = false;
        out += quote_text(x);
    }
    return out + "}";
}

}  // namespace

// ------------------------------------------------------------------ entries

const Value& RecordView::get(std::string_view key, std::string_view member) const {
    // A sentinel is still found here and yields its none value; only a key or member that the row
    // does not know leads to the exception.
    const Value* v = find(key, member);
    if (!v) {
        std::string name(key);
        if (!member.empty()) name += "." + std::string(member);
        throw std::out_of_range("no field '" + name + "' in the record");
    }
    return *v;
}

// values_ is null when the EntryData was built from a bare value, so the shared empty vector
// stands in and callers can loop without a null check.
const std::vector<Entry>& EntryData::values() const { return values_ ? *values_ : no_entries(); }

// A missing mapping and a missing key read alike, so a converter can ask for an optional setting
// without testing for either.
const Value& EntryData::common(std::string_view key) const {
    if (!common_) return none_value();
    const Value* v = common_->find_text(key);
    return v ? *v : none_value();
}

// The parent key is the subgroup's key and is empty for a top-level field, which decides between
// the one-part and two-part look-up. An unknown name throws std::out_of_range, and so does any
// name when the EntryData was built from a bare value, since its record has no rows.
const Value& EntryData::sibling(std::string_view key) const {
    if (parent_key_.empty()) return record_.get(key);
    return record_.get(parent_key_, key);
}

// ------------------------------------------------------------------ converters

namespace Converters {

namespace {

// Floor division by a positive divisor, as the time texts need for negative
// values; in 64 bits when the value fits, as a counter's does.
Int floor_div(Int a, int64_t b) {
    if (a >= INT64_MIN && a <= INT64_MAX) {
        auto x = static_cast<int64_t>(a);
        // C++ division rounds toward zero, so a negative remainder means the quotient is one too
        // high: -1 / 3600 is 0 with remainder -1, which becomes -1. With b positive, the remainder
        // is negative only for a negative x.
        return x / b - (x % b < 0 ? 1 : 0);
    }
    Int q = a / b;
    return a % b < 0 ? q - 1 : q;
}

// Hours, minutes and seconds, each "%02d" (the sign counts toward the
// width): the minutes and seconds are the rest of the hour, from 0 on.
std::string hms(Int n) {
    // For 3725 the hour is 1 and the rest 125, giving "01:02:05". For -1 the floored hour is -1
    // and the rest -1 + 3600 = 3599, giving "-1:59:59". Truncating instead would leave a negative
    // rest, and the digit arithmetic below would produce characters that are not digits.
    Int hours = floor_div(n, 3600);
    auto rest = static_cast<int>(n - hours * 3600);
    std::string out = int_to_string(hours);
    // Only a one-character hour is padded: "-1" already fills the width of two, and hours from 100
    // on simply grow longer.
    if (out.size() < 2) out.insert(0, 1, '0');
    // The rest lies in 0 to 3599, so each of the four expressions is a single digit. The last one
    // can use rest % 10 directly because 60 is a multiple of 10.
    char tail[6] = {':', static_cast<char>('0' + rest / 600), static_cast<char>('0' + rest / 60 % 10), ':',
                    static_cast<char>('0' + rest % 60 / 10), static_cast<char>('0' + rest % 10)};
    out.append(tail, sizeof tail);
    return out;
}

// Fails loudly where to_int gives nothing. None of the converters here catches the exception, so
// it passes through them to whoever called the converter.
Int require_int(const Value& v) {
    auto n = to_int(v);
    if (!n) throw ValueTypeError("not an integer: " + v.str());
    return *n;
}

double require_float(const Value& v) {
    auto d = to_float(v);
    if (!d) throw ValueTypeError("not a number: " + v.str());
    return *d;
}

// A whole number is its own rounding to two places.
std::string pct_text(const Value& v) {
    double d = require_float(v);
    std::string text = format_float(d == std::trunc(d) ? d : round_half_even(d, 2));
    text += " %";
    return text;
}

}  // namespace

// When format_size returns no text for the value, the value goes out unchanged instead of raising
// an error, unlike in the time and percent converters.
Value byte(const EntryData& e) {
    auto s = format_size(e.value(), SizeUnits::Byte);
    return s ? Value(std::move(*s)) : e.value();
}

Value scientific_units(const EntryData& e) {
    auto s = format_size(e.value(), SizeUnits::SiFloat);
    return s ? Value(std::move(*s)) : e.value();
}

Value time_seconds(const EntryData& e) { return Value(hms(require_int(e.value()))); }

Value time_milliseconds(const EntryData& e) {
    Int ms = require_int(e.value());
    // The division is done in long double and narrowed to double once, then truncated toward zero
    // before hms floors it. So -500 ms becomes 0 and shows "00:00:00", while -1500 ms becomes -1
    // and shows "-1:59:59".
    double seconds = static_cast<double>(static_cast<long double>(ms) / 1000.0L);
    return Value(hms(static_cast<Int>(std::trunc(seconds))));
}

Value standard(const EntryData& e) { return e.value(); }

Value list_to_comma_sep_str(const EntryData& e) {
    const Value& v = e.value();
    // Comes before the type tests, so a value that is not truthy, such as an empty list, shows the
    // same text as a missing entry and never reaches the "not iterable" error.
    if (!v.truthy()) return Value("--");
    std::string out;
    bool first = true;
    auto put = [&](const std::string& item) {
        if (!first) out += ", ";
        first = false;
        out += item;
    };
    if (v.is_sequence()) {
        for (const Value& item : v.as_list()) put(item.str());
    } else if (v.is_map()) {
        // Only the keys of a mapping are listed; the mapped values are dropped.
        for (const auto& [k, item] : v.as_map()) put(k.str());
    } else if (v.is_text()) {
        const std::string& s = v.as_text();
        // A text is listed character by character, so "abc" gives "a, b, c". Bytes of the form
        // 10xxxxxx continue a UTF-8 character, and the inner loop takes them along with their lead
        // byte so that no character is split by a comma.
        for (size_t i = 0; i < s.size();) {
            size_t len = 1;
            while (i + len < s.size() && (static_cast<unsigned char>(s[i + len]) & 0xC0) == 0x80) ++len;
            put(s.substr(i, len));
            i += len;
        }
    } else {
        throw ValueTypeError("not iterable: " + v.str());
    }
    return Value(std::move(out));
}

Converter round(int decimal) {
    // The lambda captures decimal by value because it outlives this call inside the field's
    // declaration.
    return [decimal](const EntryData& e) { return Value(round_half_even(require_float(e.value()), decimal)); };
}

// The factor is applied before rounding, so the two decimal places are those of the percentage: a
// ratio of 0.12345 is rounded as 12.345, not as 0.12.
Value ratio_to_pct(const EntryData& e) { return Value(pct_text(value_mul(e.value(), Value(100)))); }

Value pct(const EntryData& e) { return Value(pct_text(e.value())); }

// Subtracts before rounding and formatting, so a value of 30 is shown as 70 percent.
Value pct_inverted(const EntryData& e) { return Value(pct_text(value_sub(Value(100), e.value()))); }

}  // namespace Converters

// ------------------------------------------------------------------ formatters

namespace Formatters {

namespace {

using terminal::Style;

// Builds the one shape that all formatters share. The returned function yields a styler when the
// predicate holds and nullopt otherwise, which lets a later formatter in the field's list have its
// turn. The styles are bound now, but terminal::styled runs only when the styler is applied to a
// text.
Formatter make(std::string name, Predicate p, std::vector<Style> styles) {
    auto styler = [styles = std::move(styles)](std::string_view text) { return terminal::styled(text, styles); };
    auto func = [p = std::move(p), styler](const EntryData& e) -> std::optional<Styler> {
        // Sentinels carry a none value, so missing and error entries stay unstyled here and the
        // predicate is never asked about them, not even one that always returns true.
        if (e.value().is_none()) return std::nullopt;
        // A predicate may look up an unknown field or compare values of unlike types; whatever it
        // throws means no style, so one odd cell does not stop the rendering.
        try {
            if (!p(e)) return std::nullopt;
        } catch (...) {
            return std::nullopt;
        }
        return Styler(styler);
    };
    return Formatter{std::move(name), std::move(func)};
}

}  // namespace

Formatter red_alert(Predicate p) { return make("red-alert", std::move(p), {Style::fg_red}); }
Formatter yellow_alert(Predicate p) { return make("yellow-alert", std::move(p), {Style::fg_yellow}); }
Formatter green_alert(Predicate p) { return make("green-alert", std::move(p), {Style::fg_green}); }
Formatter bold(Predicate p) { return make("bold", std::move(p), {Style::bold}); }
Formatter bold_cyan_alert(Predicate p) { return make("bold-cyan-alert", std::move(p), {Style::bold, Style::fg_cyan}); }

}  // namespace Formatters

// ------------------------------------------------------------------ aggregators

ReduceAggregator::ReduceAggregator(Func func, std::optional<Value> initializer, Converter converter)
    : Aggregator(std::move(converter)), func(std::move(func)), initializer(std::move(initializer)) {}

// Folds the entries from left to right. A sum with initializer 0 over 3 and 4 runs func(0, 3) = 3,
// then func(3, 4) = 7. No entries give none even when there is an initializer, so an empty group
// has no result rather than 0.
Value ReduceAggregator::compute(const std::vector<EntryData>& entries) const {
    Value result;
    bool seen = false;
    for (const EntryData& e : entries) {
        const Value& v = e.value();
        // A single none value makes the whole aggregate none; a partial total would look like a
        // complete one.
        if (v.is_none()) return Value();
        if (!seen) {
            seen = true;
            // Without an initializer the first value itself is the starting result and func is not
            // called for it, so a group of one entry returns that entry's value as it is.
            if (!initializer) {
                result = v;
                continue;
            }
            result = func(*initializer, v);
            continue;
        }
        result = func(result, v);
    }
    return result;
}

ComplexAggregator::ComplexAggregator(Func func, Converter converter)
    : Aggregator(std::move(converter)), func(std::move(func)) {}

namespace Aggregators {

AggregatorPtr sum(std::optional<Value> initializer, Converter converter) {
    return std::make_shared<ReduceAggregator>(
        [](const Value& r, const Value& v) { return value_add(r, v); }, std::move(initializer),
        std::move(converter));
}

// The entry's value is ignored and 1 is added for each, so three entries go 0, 1, 2, 3. This
// relies on an initializer being present, as the default 0 is: without one, compute would start
// from the first entry's own value.
AggregatorPtr count(std::optional<Value> initializer, Converter converter) {
    return std::make_shared<ReduceAggregator>(
        [](const Value& r, const Value&) { return value_add(r, Value(1)); }, std::move(initializer),
        std::move(converter));
}

// On a tie the earlier value is kept, here and in max. There is no default initializer, since any
// fixed start could win over the real values.
AggregatorPtr min(std::optional<Value> initializer, Converter converter) {
    return std::make_shared<ReduceAggregator>(
        [](const Value& r, const Value& v) { return order_compare(r, v) <= 0 ? r : v; }, std::move(initializer),
        std::move(converter));
}

AggregatorPtr max(std::optional<Value> initializer, Converter converter) {
    return std::make_shared<ReduceAggregator>(
        [](const Value& r, const Value& v) { return order_compare(r, v) >= 0 ? r : v; }, std::move(initializer),
        std::move(converter));
}

}  // namespace Aggregators

// ------------------------------------------------------------------ projectors

const SourceSlot* SourceRecord::find(std::string_view name) const {
    // Names and slots are parallel: slot i belongs to name i, so there must be a slot for every
    // name. The returned pointer leads into this record's slots and lasts no longer than they do.
    for (size_t i = 0; i < names_->size(); ++i)
        if ((*names_)[i] == name) return &slots_[i];
    return nullptr;
}

namespace {

// A projection's entry: a none value and a missing key are no entry, any
// other failure an error entry.
template <class Project>
Projected settled(Project&& project) {
    // NoEntryException has to be caught before the catch-all, or a deliberate "no value" would
    // show as an error. ErrorEntryException needs no handler of its own, as the catch-all already
    // gives the error entry.
    try {
        Projected e = project();
        // The state is tested first because an error entry also holds a none value; testing only
        // for none would turn errors into missing entries.
        if (e.state == EntryState::Value && e.value().is_none()) return Projected::no_entry();
        return e;
    } catch (const NoEntryException&) {
        return Projected::no_entry();
    } catch (...) {
        return Projected::error_entry();
    }
}

}  // namespace

Projected Projector::operator()(const Sheet& sheet, const SourceRecord& record) const {
    return settled([&] { return do_project(sheet, record); });
}

Projected Projector::project_found(const Value* found) const {
    return settled([&] { return do_project_found(found); });
}

Projected Projector::project_text(std::string_view text) const {
    return settled([&] { return project_table_text(text); });
}

// The text becomes a local Value, and a pass-through projector would return a pointer to it that
// dangles after the return. Comparing the borrowed address with &v detects exactly that case and
// moves the text into the result; a converted value is already owned and goes out as it is.
Projected Projector::project_table_text(std::string_view text) const {
    Value v(text);
    Projected p = do_project_found(&v);
    if (p.borrowed_value() == &v) return Projected(std::move(v), p.state);
    return p;
}

// Default for projectors whose item_key() is empty. Reached through project_found or project_text,
// the exception is turned into an error entry by settled().
Projected Projector::do_project_found(const Value*) const {
    throw std::logic_error("the projector reads no item key");
}

namespace {

// Identity, String and Exception hand the value on unchanged, while the other modes convert it.
// The mode also decides what happens to error objects and whether the projector counts as numeric.
enum class Mode { Identity, String, Boolean, Float, Number, Percent, Exception };

// Only the word false counts as false, so any other text, "0" and "no" included, makes a Boolean
// projector yield true.
bool text_is_false(const std::string& s) { return equals_lower(trim_view(s), "false"); }

// Reads one value from one source in two steps: lookup() finds the row's value, then do_project
// picks a position or key inside it and do_project_found converts the pick. The second step stands
// apart so that a renderer that has already found the key can enter there through project_found
// and get the same entry.
class SimpleProjector : public Projector {
public:
    SimpleProjector(FieldType type, Mode mode, std::string source, Keys keys, ForEach for_each)
        : Projector(type), mode_(mode), source_(std::move(source)), keys_(std::move(keys)), for_each_(for_each) {
        parts_ = source_hierarchy(source_);
    }

    std::set<std::string> get_sources() const override { return {source_}; }
    bool is_numeric() const override {
        return mode_ == Mode::Float || mode_ == Mode::Number || mode_ == Mode::Percent;
    }
    const std::vector<std::string>* key_aliases() const override {
        return keys_.aliases().empty() ? nullptr : &keys_.aliases();
    }

    Projected do_project(const Sheet& sheet, const SourceRecord& record) const override {
        // Stays none and stands for a row that the source lacks. It is a local, but no entry can
        // borrow it: the is_none() test below returns first.
        Value value;
        const Value* found = lookup(sheet, record, value);
        if (!found) return Projected::error_entry();
        const Value& v = *found;
        if (v.is_none()) return Projected::no_entry();
        // Errors are handled before the keys are applied, so Identity passes on the whole error
        // object even when the field names a key inside the normal value.
        if (v.is_error()) {
            if (mode_ == Mode::Identity) return Projected::borrowed(v);
            if (mode_ == Mode::Exception && filter_ && filter_(v.as_error())) return Projected(Value(v.as_error().message));
            return Projected::error_entry();
        }
        const Value* picked = &v;
        // A negative position counts from the end: with three items, -1 becomes 2, while -4
        // becomes -1 and is rejected. In a mapping the position is used as an integer key. A
        // position that is not there is an error entry, whereas an alias that is not there is a
        // missing entry.
        if (keys_.position()) {
            int pos = *keys_.position();
            if (v.is_sequence()) {
                const List& l = v.as_list();
                long idx = pos < 0 ? static_cast<long>(l.size()) + pos : pos;
                if (idx < 0 || idx >= static_cast<long>(l.size())) return Projected::error_entry();
                picked = &l[static_cast<size_t>(idx)];
            } else if (v.is_map()) {
                picked = v.find(Value(pos));
                if (!picked) return Projected::error_entry();
            } else {
                return Projected::error_entry();
            }
        } else if (!keys_.aliases().empty()) {
            if (!v.is_map()) return Projected::error_entry();
            // A mapping kept as a text table is read as texts: its values
            // are not all built for the few keys a sheet reads.
            const Map& map = v.as_map();
            if (const TextTable* table = map.texts()) {
                // Aliases are tried in declared order and the first one present wins. npos marks
                // an absent key; when all are absent the null pointer becomes a missing entry.
                for (const std::string& alias : keys_.aliases())
                    if (size_t at = map.position_of(alias); at != std::string_view::npos)
                        return project_table_text(table->value(at));
                return do_project_found(nullptr);
            }
            picked = nullptr;
            // The first alias found ends the search even if its value is none; that none then
            // becomes a missing entry and later aliases are not tried.
            for (const std::string& alias : keys_.aliases()) {
                if ((picked = v.find_text(alias))) break;
            }
        }
        return do_project_found(picked);
    }

    // Offers the shortcut only when the projector reads exactly one named key from the value of an
    // unnested source; several aliases or a position need the full do_project. The pointers lead
    // into this projector and last as long as it does. No Sheet is at hand here, so whether the
    // source really is a for_each source is for the caller to check.
    ItemKey item_key() const override {
        if (keys_.aliases().size() != 1 || parts_.size() != 1 || keys_.position() || for_each_ == ForEach::Key)
            return {};
        return {&source_, &keys_.aliases().front()};
    }

    Projected do_project_found(const Value* picked) const override {
        if (!picked) return Projected::no_entry();
        // In Exception mode this is reached by values that are not error objects, and they pass
        // through unchanged.
        if (mode_ == Mode::Identity || mode_ == Mode::String || mode_ == Mode::Exception)
            return Projected::borrowed(*picked);
        // An integer is its own number: no copy of it per record.
        if (picked->is_int() && (mode_ == Mode::Number || (mode_ == Mode::Percent && !invert_)))
            return Projected::borrowed(*picked);
        // A conversion yields a new value, so the entry owns it. An exception from the conversion
        // becomes an error entry in settled().
        return Projected(transform(*picked));
    }

    // These setters are used by the factories before the projector is handed out as a pointer to
    // const; after that its settings stay fixed, as sharing it between renderings requires.
    void set_invert(bool invert) { invert_ = invert; }
    void set_filter(Projectors::ErrorFilter f) { filter_ = std::move(f); }

private:
    // The looked-up value; nullptr when the look-up fails. `holder` keeps a
    // value that the record does not own.
    const Value* lookup(const Sheet& sheet, const SourceRecord& record, Value& holder) const {
        // The first part of the source path names the slot. A null return becomes an error entry,
        // so it is used where the declaration and the data do not fit together, while a simply
        // absent row returns the none holder and becomes a missing entry.
        const SourceSlot* slot = record.find(parts_[0]);
        if (!slot) return nullptr;
        if (parts_.size() == 1) {
            if (sheet.is_for_each(source_)) {
                // An expanded source must supply an item key; without one, or with the expansion's
                // error mark, the look-up fails. ForEach::Unset reads the item's value, just as
                // ForEach::Value does.
                if (slot->error_entry || !slot->item_key) return nullptr;
                return for_each_ == ForEach::Key ? slot->item_key : slot->data;
            }
            if (for_each_ != ForEach::Unset) return nullptr;
            return slot->data ? slot->data : &holder;
        }
        // A nested path is for plain sources only. Here an absent row fails the look-up, unlike in
        // the one-part case above, because there is nothing to descend into.
        if (for_each_ != ForEach::Unset || slot->item_key || slot->error_entry || !slot->data) return nullptr;
        const Value* at = slot->data;
        // Starts at 1 because part 0 was used up in finding the slot. Each further part is a key
        // one level deeper, and the first one absent ends the look-up.
        for (size_t i = 1; i < parts_.size(); ++i) {
            at = at->find_text(parts_[i]);
            if (!at) return nullptr;
        }
        return at;
    }

    Value transform(const Value& v) const {
        switch (mode_) {
            case Mode::Identity:
            case Mode::String:
            case Mode::Exception: return v;
            // Text is judged by its wording and everything else by truthiness; by truthiness alone
            // the text "false" would count as true.
            case Mode::Boolean: return Value(v.is_text() ? !text_is_false(v.as_text()) : v.truthy());
            case Mode::Float: return float_value(v);
            case Mode::Number: return number_value(v);
            // With invert, 30 becomes 100 - 30 = 70. The value is made a number first, so text
            // from a source can be inverted too when it converts.
            case Mode::Percent: {
                Value n = number_value(v);
                return invert_ ? value_sub(Value(100), n) : n;
            }
        }
        return v;
    }

    Mode mode_;
    std::string source_;
    // The source path split into its parts once, at construction, so that lookup() does not split
    // it again for each record.
    std::vector<std::string> parts_;
    Keys keys_;
    ForEach for_each_;
    bool invert_ = false;
    Projectors::ErrorFilter filter_;
};

class CompositeProjector : public Projector {
public:
    CompositeProjector(FieldType type, std::vector<ProjectorPtr> subs) : Projector(type), subs_(std::move(subs)) {}
    std::set<std::string> get_sources() const override {
        std::set<std::string> out;
        for (const auto& p : subs_) {
            auto s = p->get_sources();
            out.insert(s.begin(), s.end());
        }
        return out;
    }

protected:
    // The sub-projectors' values, or the first sentinel met.
    std::optional<Projected> collect(const Sheet& sheet, const SourceRecord& record, List& values) const {
        // Each sub-projector runs through its call operator, so its exceptions have already become
        // sentinels. The first sentinel in declared order wins: a missing entry ahead of an error
        // gives a missing entry. On a sentinel, values is left partly filled and callers return
        // without using it.
        values.reserve(subs_.size());
        for (const auto& p : subs_) {
            Projected e = (*p)(sheet, record);
            if (e.is_sentinel()) return e;
            values.push_back(e.value());
        }
        return std::nullopt;
    }
    std::vector<ProjectorPtr> subs_;
};

// Adds up all parts or gives no sum: with 3 and a missing entry the result is missing, not 3. An
// empty list of parts gives 0.
class SumProjector : public CompositeProjector {
public:
    using CompositeProjector::CompositeProjector;
    bool is_numeric() const override { return false; }
    Projected do_project(const Sheet& sheet, const SourceRecord& record) const override {
        List values;
        if (auto s = collect(sheet, record, values)) return *s;
        Value total(0);
        for (const Value& v : values) total = value_add(total, v);
        return Projected(std::move(total));
    }
};

// Relies on exactly two sub-projectors, numerator first, as Projectors::Div supplies them. A zero
// denominator yields a missing entry before any division takes place.
class DivProjector : public CompositeProjector {
public:
    using CompositeProjector::CompositeProjector;
    Projected do_project(const Sheet& sheet, const SourceRecord& record) const override {
        List values;
        if (auto s = collect(sheet, record, values)) return *s;
        if (values[1] == Value(0)) return Projected::no_entry();
        return Projected(Value(value_div(values[0], values[1])));
    }
};

// Takes the first entry that is not missing and does not run the projectors after it. An error
// stops the search as well: missing, error, 5 gives the error entry, so a failure is not hidden by
// a later fallback.
class AnyProjector : public CompositeProjector {
public:
    using CompositeProjector::CompositeProjector;
    Projected do_project(const Sheet& sheet, const SourceRecord& record) const override {
        for (const auto& p : subs_) {
            Projected e = (*p)(sheet, record);
            if (e.is_no_entry()) continue;
            return e;
        }
        return Projected::no_entry();
    }
};

// The function is called only when all arguments are present, in the order of the sub-projectors.
// It may throw NoEntryException or return none for a missing entry; anything else it throws gives
// an error entry.
class FuncProjector : public CompositeProjector {
public:
    FuncProjector(FieldType type, Projectors::Function func, std::vector<ProjectorPtr> subs)
        : CompositeProjector(type, std::move(subs)), func_(std::move(func)) {}
    Projected do_project(const Sheet& sheet, const SourceRecord& record) const override {
        List values;
        if (auto s = collect(sheet, record, values)) return *s;
        return Projected(func_(values));
    }

private:
    Projectors::Function func_;
};

}  // namespace

namespace Projectors {

// The value passes through unconverted, so its type is not known in advance and the field type is
// Undefined.
ProjectorPtr Identity(std::string source, Keys keys, ForEach for_each) {
    return std::make_shared<SimpleProjector>(FieldType::Undefined, Mode::Identity, std::move(source), std::move(keys),
                                             for_each);
}
ProjectorPtr String(std::string source, Keys keys, ForEach for_each) {
    return std::make_shared<SimpleProjector>(FieldType::String, Mode::String, std::move(source), std::move(keys),
                                             for_each);
}
ProjectorPtr Boolean(std::string source, Keys keys, ForEach for_each) {
    return std::make_shared<SimpleProjector>(FieldType::Boolean, Mode::Boolean, std::move(source), std::move(keys),
                                             for_each);
}
ProjectorPtr Float(std::string source, Keys keys, ForEach for_each) {
    return std::make_shared<SimpleProjector>(FieldType::Number, Mode::Float, std::move(source), std::move(keys),
                                             for_each);
}
ProjectorPtr Number(std::string source, Keys keys, ForEach for_each) {
    return std::make_shared<SimpleProjector>(FieldType::Number, Mode::Number, std::move(source), std::move(keys),
                                             for_each);
}
ProjectorPtr Percent(std::string source, Keys keys, bool invert, ForEach for_each) {
    auto p = std::make_shared<SimpleProjector>(FieldType::Number, Mode::Percent, std::move(source), std::move(keys),
                                               for_each);
    p->set_invert(invert);
    return p;
}
ProjectorPtr Exception(std::string source, Keys keys, ErrorFilter filter, ForEach for_each) {
    auto p = std::make_shared<SimpleProjector>(FieldType::String, Mode::Exception, std::move(source),
                                               std::move(keys), for_each);
    p->set_filter(std::move(filter));
    return p;
}
ProjectorPtr Sum(std::vector<ProjectorPtr> projectors) {
    return std::make_shared<SumProjector>(FieldType::Number, std::move(projectors));
}
ProjectorPtr Div(ProjectorPtr numerator, ProjectorPtr denominator) {
    return std::make_shared<DivProjector>(FieldType::Number,
                                          std::vector<ProjectorPtr>{std::move(numerator), std::move(denominator)});
}
// The field type comes from the caller because the types of the sub-projectors are not consulted.
ProjectorPtr Any(FieldType type, std::vector<ProjectorPtr> projectors) {
    return std::make_shared<AnyProjector>(type, std::move(projectors));
}
ProjectorPtr Func(FieldType type, Function func, std::vector<ProjectorPtr> projectors) {
    return std::make_shared<FuncProjector>(type, std::move(func), std::move(projectors));
}

}  // namespace Projectors

// ------------------------------------------------------------------ fields

Field::Field(std::string title_, ProjectorPtr projector_, FieldOptions o)
    : title(std::move(title_)),
      projector(std::move(projector_)),
      converter(std::move(o.converter)),
      formatters(std::move(o.formatters)),
      aggregator(std::move(o.aggregator)),
      align(o.align),
      key(o.key.empty() ? title : std::move(o.key)),
      hidden(o.hidden),
      allow_diff(o.allow_diff) {
    // The key falls back on the member title, not the parameter, which has been moved from by
    // then; this depends on title being declared before key in the class. A null projector is
    // refused here because Sheet::check() calls every field's projector without testing it.
    if (!projector) throw SheetDeclarationError("Field '" + title + "' has no projector");
    has_aggregate = aggregator != nullptr;
    title_words = split(title, " ");
    // The longest word sets the narrowest column the title fits without breaking a word: "Avg
    // Ops/Sec" has widths 3 and 7, so the minimum is 7.
    for (const std::string& w : title_words) min_title_width = std::max(min_title_width, text_width(w));
}

// Formatters left out and an empty list differ: the first gives the bold default, the second no
// styling at all. The bold predicate is true for every entry it is asked about.
TitleField::TitleField(std::string title, ProjectorPtr projector, TitleFieldOptions o)
    : Field(std::move(title), std::move(projector),
            FieldOptions{.converter = std::move(o.converter),
                         .formatters = o.formatters ? std::move(*o.formatters)
                                                    : std::vector<Formatter>{Formatters::bold(
                                                          [](const EntryData&) { return true; })},
                         .aggregator = std::move(o.aggregator),
                         .align = o.align,
                         .key = std::move(o.key),
                         .hidden = std::nullopt,
                         .allow_diff = false}) {
    // A Member stores a plain Field, so a TitleField put into a sheet is cut down to its base.
    // This flag is what still marks it there, and the class must not gain data of its own, which
    // would be lost.
    is_title_field = true;
}

Subgroup::Subgroup(std::string title_, std::vector<Field> fields_, std::string key_)
    : title(std::move(title_)), fields(std::move(fields_)), key(key_.empty() ? title : std::move(key_)) {
    // One aggregating member is enough; Sheet's constructor reads this flag instead of going
    // through the members again.
    for (const Field& f : fields) has_aggregate = has_aggregate || f.has_aggregate;
}

DynamicFields::DynamicFields(std::string source_, DynamicFieldsOptions o)
    : source(std::move(source_)),
      infer_projectors(o.infer_projectors),
      required(o.required),
      aggregator_selector(std::move(o.aggregator_selector)),
      projector_selector(std::move(o.projector_selector)),
      converter_selector(std::move(o.converter_selector)),
      order(o.order) {}

// ------------------------------------------------------------------ sheet

Sheet::Sheet(std::vector<Member> fields_, SheetOptions o)
    : fields(std::move(fields_)),
      from_sources(std::move(o.from_source)),
      for_each(std::move(o.for_each)),
      where(std::move(o.where)),
      group_bys(std::move(o.group_by)),
      order_bys(std::move(o.order_by)),
      default_style(o.default_style),
      title_fill(std::move(o.title_fill)),
      subtitle_fill(std::move(o.subtitle_fill)),
      subtitle_empty_line(std::move(o.subtitle_empty_line)),
      vertical_separator(std::move(o.vertical_separator)),
      horizontal_seperator(std::move(o.horizontal_seperator)),
      no_entry(std::move(o.no_entry)),
      error_entry(std::move(o.error_entry)) {
    // Only top-level title fields enter title_field_keys. Dynamic placeholders add nothing to
    // has_aggregates, as their fields and aggregators are not known until a rendering sees the
    // keys.
    for (const Member& m : fields) {
        if (const Field* f = std::get_if<Field>(&m)) {
            if (f->is_title_field) title_field_keys.insert(f->key);
            has_aggregates = has_aggregates || f->has_aggregate;
        } else if (const Subgroup* g = std::get_if<Subgroup>(&m)) {
            has_aggregates = has_aggregates || g->has_aggregate;
        }
    }
    check();
}

void Sheet::check() const {
    // Throws at once, so a declaration with several faults reports only the first rule it breaks.
    auto fail = [](const std::string& msg) { throw SheetDeclarationError(msg); };

    // 1. distinct static keys
    std::vector<std::string> static_keys;
    // A subgroup counts under its own key and its members are left out, so two subgroups may use
    // the same member keys. Dynamic placeholders have no key to check yet.
    for (const Member& m : fields) {
        if (const Field* f = std::get_if<Field>(&m)) static_keys.push_back(f->key);
        else if (const Subgroup* g = std::get_if<Subgroup>(&m)) static_keys.push_back(g->key);
    }
    {
        // A vector rather than a map keeps the keys in the order of first appearance for the
        // message: a, b, a reports "a appears 2 times".
        std::vector<std::pair<std::string, int>> counts;
        for (const std::string& k : static_keys) {
            auto it = std::find_if(counts.begin(), counts.end(), [&](auto& c) { return c.first == k; });
            if (it == counts.end()) counts.emplace_back(k, 1);
            else ++it->second;
        }
        std::string msg;
        for (const auto& [k, n] : counts) {
            if (n < 2) continue;
            if (!msg.empty()) msg += ",";
            msg += k + " appears " + std::to_string(n) + " times";
        }
        if (!msg.empty()) fail("Field keys are not unique: " + msg);
    }
    // Holds top-level keys only, so group_by and order_by cannot name a member of a subgroup.
    std::set<std::string> key_set(static_keys.begin(), static_keys.end());

    // 2, 3. distinct group_by and order_by names
    if (std::set<std::string>(group_bys.begin(), group_bys.end()).size() != group_bys.size())
        fail("group_by names are not unique");
    std::vector<std::string> sort_names;
    for (const FieldSorter& s : order_bys) sort_names.push_back(s.field_name);
    if (std::set<std::string>(sort_names.begin(), sort_names.end()).size() != sort_names.size())
        fail("order_by field names are not unique");

    // 4, 5. they name static fields
    auto missing = [&](const std::vector<std::string>& names) {
        std::set<std::string> out;
        for (const std::string& n : names)
            if (!key_set.count(n)) out.insert(n);
        return out;
    };
    if (auto m = missing(group_bys); !m.empty()) fail(set_repr(m));
    if (auto m = missing(sort_names); !m.empty()) fail(set_repr(m));

    // 6, 7. sources declared, with distinct roots
    if (from_sources.empty()) fail("require a list of expected field sources");
    // Sources that share a root collapse into one element, so a smaller set than list reveals the
    // clash; a source declared twice is caught in the same way.
    std::set<std::string> roots;
    for (const std::string& s : from_sources) roots.insert(source_root(s));
    if (roots.size() != from_sources.size()) fail("declared sources do not have distinct roots");

    // 8, 9. every field reads declared sources, and every source is read
    std::set<std::string> used;
    // A composite projector reports the union of its parts' sources, so nested projectors are
    // covered by this one test. The message lists all of the field's sources, not just the one
    // that is not among the roots.
    auto check_field = [&](const Field& f) {
        auto sources = f.projector->get_sources();
        for (const std::string& s : sources) {
            if (!roots.count(s)) fail(set_repr(sources) + " not subset of " + set_repr(roots));
        }
        used.insert(sources.begin(), sources.end());
    };
    for (const Member& m : fields) {
        if (const Field* f = std::get_if<Field>(&m)) check_field(*f);
        else if (const Subgroup* g = std::get_if<Subgroup>(&m))
            for (const Field& member : g->fields) check_field(member);
        else used.insert(source_root(std::get<DynamicFields>(m).source));
    }
    if (used.size() != roots.size()) {
        fail("sources used " + set_repr(used) + " do not match declared sources " + set_repr(roots));
    }

    // 10, 11. for_each names are distinct declared roots
    if (std::set<std::string>(for_each.begin(), for_each.end()).size() != for_each.size())
        fail("for_each names are not unique");
    // Needs the roots gathered above. Requiring a root here matches SimpleProjector::lookup, which
    // asks is_for_each() only for sources with a single part.
    for (const std::string& f : for_each)
        if (!roots.count(f)) fail("for_each source " + quote_text(f) + " is not a declared source");
}

std::string Sheet::formatted_vertical_separator_func() const {
    return terminal::styled(vertical_separator, terminal::Style::dim);
}

std::string Sheet::formatted_horizontal_seperator_func() const {
    return terminal::styled(horizontal_seperator, terminal::Style::dim);
}

// Compares whole names, so a nested path does not match the root it starts with. The list is short
// and already free of duplicates after check(), and a plain scan is enough.
bool Sheet::is_for_each(std::string_view source) const {
    for (const std::string& f : for_each)
        if (f == source) return true;
    return false;
}

}  // namespace zv::sheet
