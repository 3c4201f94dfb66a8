// The sheet vocabulary: the declared shape of every table and JSON document
// (fields, title fields, subgroups, dynamic placeholders, sorters, the sheet
// itself) and the small value functions fields carry (projectors,
// converters, formatters, aggregators). Declarations are built once, checked
// when built, and shared read-only by every rendering; all per-rendering
// state lives in the render pipeline.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "lib/utils/value.h"
#include "lib/view/sheet/const.h"

namespace zv::sheet {

class Sheet;

// A declaration that breaks the vocabulary's rules: a programming error,
// raised while the declaring module loads.
class SheetDeclarationError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// A rendering that cannot go on (values that do not order, a raw value with
// no JSON form); it reaches the command that asked for the output.
class SheetRenderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// ------------------------------------------------------------------ entries

enum class EntryState : uint8_t { Value, NoEntry, Error };

// What a projector yields for one record: a value, or one of the two
// sentinels (the missing entry `NoEntry`, shown "--", and the error entry
// `ErrorEntry`, shown "~~"). The sentinels hold a none value so that readers
// see null for them. A value taken unchanged from the data sources is
// borrowed, not copied: the sources outlive the rendering.
class Projected {
public:
    Projected() = default;
    explicit Projected(Value v, EntryState s = EntryState::Value) : state(s), owned_(std::move(v)) {}
    static Projected borrowed(const Value& v) {
        Projected e;
        e.ref_ = &v;
        return e;
    }
    static Projected no_entry() { return Projected(Value(), EntryState::NoEntry); }
    static Projected error_entry() { return Projected(Value(), EntryState::Error); }

    const Value& value() const { return ref_ ? *ref_ : owned_; }
    bool is_no_entry() const { return state == EntryState::NoEntry; }
    bool is_error() const { return state == EntryState::Error; }
    bool is_sentinel() const { return state != EntryState::Value; }
    // The borrowed value, or nullptr when the value is owned.
    const Value* borrowed_value() const { return ref_; }
    Value& owned_value() { return owned_; }

    EntryState state = EntryState::Value;

private:
    Value owned_;
    const Value* ref_ = nullptr;
};

// One cell of a rendering, as readers see it: a view of a value that the
// data sources or the rendering keep, or a sentinel. Small, because a
// rendering holds one per field and record.
class Entry {
public:
    Entry() = default;  // a none value
    static Entry of(const Value& v, EntryState s = EntryState::Value) {
        Entry e;
        e.v_ = &v;
        e.state = s;
        return e;
    }
    static Entry no_entry() { return sentinel(EntryState::NoEntry); }
    static Entry error_entry() { return sentinel(EntryState::Error); }

    const Value& value() const { return v_ ? *v_ : none(); }
    bool is_no_entry() const { return state == EntryState::NoEntry; }
    bool is_error() const { return state == EntryState::Error; }
    bool is_sentinel() const { return state != EntryState::Value; }

    EntryState state = EntryState::Value;

private:
    static Entry sentinel(EntryState s) {
        Entry e;
        e.state = s;
        return e;
    }
    static const Value& none() {
        static const Value n;
        return n;
    }
    const Value* v_ = nullptr;
};

// Signals a projector function may raise for an entry that has no value.
class NoEntryException : public std::exception {
public:
    const char* what() const noexcept override { return "no entry"; }
};
class ErrorEntryException : public std::exception {
public:
    explicit ErrorEntryException(Value exc = Value()) : exc(std::move(exc)) {}
    const char* what() const noexcept override { return "error entry"; }
    Value exc;
};

// How a rendering answers look-ups of other fields of one row.
class RowLookup {
public:
    virtual ~RowLookup() = default;
    // The entry of field `key` (of member `member` of subgroup `key` when
    // `member` is given) at row position (a, b); nullptr when there is none.
    virtual const Entry* lookup(std::string_view key, std::string_view member, size_t a, size_t b) const = 0;
};

// A cheap view of one row: every field key of the rendering, hidden fields
// included, mapped to that field's entry at the same position.
class RecordView {
public:
    RecordView() = default;
    RecordView(const RowLookup* rows, size_t a, size_t b) : rows_(rows), a_(a), b_(b) {}

    const Entry* find_entry(std::string_view key, std::string_view member = {}) const {
        return rows_ ? rows_->lookup(key, member, a_, b_) : nullptr;
    }
    // The entry's value, none for a sentinel; nullptr when the key is unknown.
    const Value* find(std::string_view key, std::string_view member = {}) const {
        const Entry* e = find_entry(key, member);
        return e ? &e->value() : nullptr;
    }
    // As find, but an unknown key throws std::out_of_range.
    const Value& get(std::string_view key, std::string_view member = {}) const;

private:
    const RowLookup* rows_ = nullptr;
    size_t a_ = 0, b_ = 0;
};

// What aggregate converters receive: the value alone.
class EntryValue {
public:
    explicit EntryValue(const Value& value) : value_(&value) {}
    const Value& value() const { return *value_; }

protected:
    const Value* value_;
};

// What field converters, formatter predicates and complex aggregators
// receive for one entry. Built on the fly; it only points into the rendering.
class EntryData : public EntryValue {
public:
    explicit EntryData(const Value& value) : EntryValue(value) {}
    EntryData(const Entry& entry, const std::vector<Entry>* values, RecordView record, const Map* common,
              std::string_view parent_key)
        : EntryValue(entry.value()),
          values_(values),
          record_(record),
          common_(common),
          parent_key_(parent_key),
          state_(entry.state) {}

    // The entries of the whole group, in group order (none for sentinels).
    const std::vector<Entry>& values() const;
    const RecordView& record() const { return record_; }
    // The rendering's common mapping; a key it lacks reads as none.
    const Value& common(std::string_view key) const;
    // Another member of this entry's subgroup (a top-level field when the
    // entry is not in a subgroup), as record().get would give it.
    const Value& sibling(std::string_view key) const;
    bool is_error() const { return state_ == EntryState::Error; }
    bool is_no_entry() const { return state_ == EntryState::NoEntry; }

private:
    const std::vector<Entry>* values_ = nullptr;
    RecordView record_;
    const Map* common_ = nullptr;
    std::string_view parent_key_;
    EntryState state_ = EntryState::Value;
};

// ------------------------------------------------------------ value functions

// Turns an entry into the value shown in its text form. An empty converter
// is the standard converter.
using Converter = std::function<Value(const EntryData&)>;
// A predicate that throws counts as false.
using Predicate = std::function<bool(const EntryData&)>;
// Wraps an aligned cell text in escape sequences; never changes its width.
using Styler = std::function<std::string(std::string_view)>;

struct Formatter {
    std::string name;
    std::function<std::optional<Styler>(const EntryData&)> func;
};

namespace Converters {
Value byte(const EntryData& e);
Value scientific_units(const EntryData& e);
Value time_seconds(const EntryData& e);
Value time_milliseconds(const EntryData& e);
Value standard(const EntryData& e);
Value list_to_comma_sep_str(const EntryData& e);
Converter round(int decimal);
Value ratio_to_pct(const EntryData& e);
Value pct(const EntryData& e);
Value pct_inverted(const EntryData& e);  // pct with invert: 100 minus the value
}  // namespace Converters

namespace Formatters {
Formatter red_alert(Predicate p);
Formatter yellow_alert(Predicate p);
Formatter green_alert(Predicate p);
Formatter bold(Predicate p);
Formatter bold_cyan_alert(Predicate p);
}  // namespace Formatters

class Aggregator {
public:
    explicit Aggregator(Converter converter) : converter(std::move(converter)) {}
    virtual ~Aggregator() = default;
    // Over the group's entries that are not missing; none means no result.
    virtual Value compute(const std::vector<EntryData>& entries) const = 0;
    Converter converter;  // empty: the field's own converter formats the aggregate
};
using AggregatorPtr = std::shared_ptr<const Aggregator>;

class ReduceAggregator : public Aggregator {
public:
    using Func = std::function<Value(const Value& result, const Value& value)>;
    ReduceAggregator(Func func, std::optional<Value> initializer = std::nullopt, Converter converter = {});
    Value compute(const std::vector<EntryData>& entries) const override;
    Func func;
    std::optional<Value> initializer;
};

class ComplexAggregator : public Aggregator {
public:
    using Func = std::function<Value(const std::vector<EntryData>&)>;
    explicit ComplexAggregator(Func func, Converter converter = {});
    Value compute(const std::vector<EntryData>& entries) const override { return func(entries); }
    Func func;
};

namespace Aggregators {
AggregatorPtr sum(std::optional<Value> initializer = Value(0), Converter converter = {});
AggregatorPtr count(std::optional<Value> initializer = Value(0), Converter converter = {});
AggregatorPtr min(std::optional<Value> initializer = std::nullopt, Converter converter = {});
AggregatorPtr max(std::optional<Value> initializer = std::nullopt, Converter converter = {});
}  // namespace Aggregators

// ------------------------------------------------------------------ projectors

// The data of one source for one record: the row's value, or for a source
// expanded with for_each the (item key, item value) pair, or the error entry
// the expansion placed when the row's value was not a mapping.
struct SourceSlot {
    const Value* data = nullptr;      // nullptr: the source has no such row
    const Value* item_key = nullptr;  // set for an expanded pair
    bool error_entry = false;
};

// A record: the cross-section of all sources at one row key.
class SourceRecord {
public:
    SourceRecord(const std::vector<std::string>* names, std::vector<SourceSlot> slots)
        : names_(names), slots_(std::move(slots)) {}
    // nullptr when the record has no source of that name.
    const SourceSlot* find(std::string_view name) const;
    std::vector<SourceSlot>& slots() { return slots_; }
    const std::vector<SourceSlot>& slots() const { return slots_; }

private:
    const std::vector<std::string>* names_;
    std::vector<SourceSlot> slots_;
};

class Projector {
public:
    explicit Projector(FieldType type) : field_type_(type) {}
    virtual ~Projector() = default;
    FieldType field_type() const { return field_type_; }
    virtual std::set<std::string> get_sources() const = 0;
    // The entry, or a sentinel. May throw anything; the call operator turns
    // it into a sentinel.
    virtual Projected do_project(const Sheet& sheet, const SourceRecord& record) const = 0;
    // Never throws: signals and failures become sentinels, a none result the
    // missing entry. A borrowed value points into the record's data.
    Projected operator()(const Sheet& sheet, const SourceRecord& record) const;
    // Whether this is a Float or Number (Percent included) projector.
    virtual bool is_numeric() const { return false; }
    // The key aliases of a simple projector that reads keys by name.
    virtual const std::vector<std::string>* key_aliases() const { return nullptr; }
    // A projector that reads one key, by name, of each item a for_each
    // source gives names the source and the key: a renderer may then find
    // the key in a record's item itself (the items of a table mostly list
    // their keys alike) and have project_found make the entry.
    struct ItemKey {
        const std::string* source = nullptr;
        const std::string* key = nullptr;
    };
    virtual ItemKey item_key() const { return {}; }
    // As the call operator for a record whose item is a mapping that holds
    // `found` under item_key()'s key (nullptr: it holds no such key).
    Projected project_found(const Value* found) const;
    // The same for a mapping kept as a text table, which holds `text` there.
    Projected project_text(std::string_view text) const;

protected:
    virtual Projected do_project_found(const Value* found) const;
    // do_project_found over a text of a table: an entry that would borrow
    // the text owns it instead.
    Projected project_table_text(std::string_view text) const;

private:
    FieldType field_type_;
};
using ProjectorPtr = std::shared_ptr<const Projector>;

// How a simple projector reads the row's value.
class Keys {
public:
    Keys() = default;                                                     // the whole value
    Keys(const char* alias) : aliases_{alias} {}                          // NOLINT
    Keys(std::string alias) : aliases_{std::move(alias)} {}               // NOLINT
    Keys(std::initializer_list<std::string> aliases) : aliases_(aliases) {}
    Keys(int position) : position_(position) {}                           // NOLINT
    Keys(std::vector<std::string> aliases) : aliases_(std::move(aliases)) {}  // NOLINT

    bool whole() const { return !position_ && aliases_.empty(); }
    const std::optional<int>& position() const { return position_; }
    const std::vector<std::string>& aliases() const { return aliases_; }

private:
    std::optional<int> position_;
    std::vector<std::string> aliases_;
};

// For a source expanded with for_each: read the item's key or its value.
enum class ForEach : uint8_t { Unset, Key, Value };

namespace Projectors {
using ErrorFilter = std::function<bool(const ErrorValue&)>;
using Function = std::function<Value(const List& args)>;

ProjectorPtr Identity(std::string source, Keys keys = {}, ForEach for_each = ForEach::Unset);
ProjectorPtr String(std::string source, Keys keys = {}, ForEach for_each = ForEach::Unset);
ProjectorPtr Boolean(std::string source, Keys keys = {}, ForEach for_each = ForEach::Unset);
ProjectorPtr Float(std::string source, Keys keys = {}, ForEach for_each = ForEach::Unset);
ProjectorPtr Number(std::string source, Keys keys = {}, ForEach for_each = ForEach::Unset);
ProjectorPtr Percent(std::string source, Keys keys = {}, bool invert = false, ForEach for_each = ForEach::Unset);
// An error object that `filter` accepts becomes its message text; any other
// error object an error entry. No filter accepts none.
ProjectorPtr Exception(std::string source, Keys keys = {}, ErrorFilter filter = {},
                       ForEach for_each = ForEach::Unset);
ProjectorPtr Sum(std::vector<ProjectorPtr> projectors);
ProjectorPtr Div(ProjectorPtr numerator, ProjectorPtr denominator);
ProjectorPtr Any(FieldType type, std::vector<ProjectorPtr> projectors);
ProjectorPtr Func(FieldType type, Function func, std::vector<ProjectorPtr> projectors);
}  // namespace Projectors

// ------------------------------------------------------------------ fields

class DynamicFields;

struct FieldOptions {
    Converter converter{};                  // empty: standard
    std::vector<Formatter> formatters{};    // the first that styles wins
    AggregatorPtr aggregator{};             // the value at the end of each group
    std::optional<FieldAlignment> align{};  // none: the renderer chooses
    std::string key{};                      // empty: the title
    std::optional<bool> hidden{};           // none: shown when any entry is present
    bool allow_diff = false;              // takes part in the dynamic diff
};

class Field {
public:
    Field(std::string title, ProjectorPtr projector, FieldOptions options = {});

    std::string title;
    ProjectorPtr projector;
    Converter converter;
    std::vector<Formatter> formatters;
    AggregatorPtr aggregator;
    std::optional<FieldAlignment> align;
    std::string key;
    std::optional<bool> hidden;
    const DynamicFields* dynamic_field_decl = nullptr;
    bool allow_diff = false;
    bool is_title_field = false;

    bool has_aggregate = false;
    std::vector<std::string> title_words;  // split at every single blank
    size_t min_title_width = 0;            // longest title word, in characters
};

struct TitleFieldOptions {
    Converter converter{};
    std::optional<std::vector<Formatter>> formatters{};  // none: always bold
    AggregatorPtr aggregator{};
    std::optional<FieldAlignment> align{};
    std::string key{};
};

// A field that identifies a record (the node name); bold unless formatters
// are given, and repeated beside wide or long tables on request.
class TitleField : public Field {
public:
    TitleField(std::string title, ProjectorPtr projector, TitleFieldOptions options = {});
};

// Fields drawn under one common heading in the column style.
class Subgroup {
public:
    Subgroup(std::string title, std::vector<Field> fields, std::string key = {});

    std::string title;
    std::vector<Field> fields;
    std::string key;
    bool has_aggregate = false;
};

using ProjectorFactory = std::function<ProjectorPtr(const std::string& source, const std::string& key)>;

struct DynamicFieldsOptions {
    bool infer_projectors = true;
    bool required = false;  // nothing renders unless it produces a field
    std::function<AggregatorPtr(const std::string& key, bool is_numeric)> aggregator_selector{};
    std::function<ProjectorFactory(const std::string& key)> projector_selector{};
    std::function<Converter(const std::string& key)> converter_selector{};
    DynamicFieldOrder order = DynamicFieldOrder::Ascending;
};

// Becomes one field per key found in a source, at render time.
class DynamicFields {
public:
    explicit DynamicFields(std::string source, DynamicFieldsOptions options = {});

    std::string source;
    bool infer_projectors;
    bool required;
    std::function<AggregatorPtr(const std::string& key, bool is_numeric)> aggregator_selector{};
    std::function<ProjectorFactory(const std::string& key)> projector_selector{};
    std::function<Converter(const std::string& key)> converter_selector{};
    DynamicFieldOrder order;
};

enum class SortDirection : uint8_t { Ascending, Descending };

// One ordering criterion over a top-level field's values.
class FieldSorter {
public:
    FieldSorter(std::string field_name, SortDirection direction = SortDirection::Ascending)  // NOLINT
        : field_name(std::move(field_name)), reverse(direction == SortDirection::Descending) {}
    std::string field_name;
    bool reverse;
};

using Member = std::variant<Field, Subgroup, DynamicFields>;

// One name or several.
class Names : public std::vector<std::string> {
public:
    Names() = default;
    Names(const char* name) : std::vector<std::string>{name} {}                 // NOLINT
    Names(std::string name) : std::vector<std::string>{std::move(name)} {}      // NOLINT
    Names(std::initializer_list<std::string> names) : std::vector<std::string>(names) {}
    Names(std::vector<std::string> names) : std::vector<std::string>(std::move(names)) {}  // NOLINT
};

class Sorters : public std::vector<FieldSorter> {
public:
    Sorters() = default;
    Sorters(FieldSorter s) : std::vector<FieldSorter>{std::move(s)} {}  // NOLINT
    Sorters(const char* name) : std::vector<FieldSorter>{FieldSorter(name)} {}  // NOLINT
    Sorters(std::initializer_list<FieldSorter> s) : std::vector<FieldSorter>(s) {}
};

// Record filter over a projected record; false drops the record.
using Where = std::function<bool(const RecordView&)>;

struct SheetOptions {
    Names from_source{};
    Names for_each{};
    Where where{};
    Names group_by{};
    Sorters order_by{};
    SheetStyle default_style = SheetStyle::Columns;
    std::string title_fill = "~";
    std::string subtitle_fill = "~";
    std::string subtitle_empty_line = "";
    std::string vertical_separator = "|";
    std::string horizontal_seperator = "-";
    std::string no_entry = "--";
    std::string error_entry = "~~";
};

class Sheet {
public:
    // Checks the declaration; a broken one throws SheetDeclarationError.
    Sheet(std::vector<Member> fields, SheetOptions options);

    std::vector<Member> fields;
    std::vector<std::string> from_sources;
    std::vector<std::string> for_each;
    Where where;
    std::vector<std::string> group_bys;
    std::vector<FieldSorter> order_bys;
    SheetStyle default_style;
    std::string title_fill, subtitle_fill, subtitle_empty_line;
    std::string vertical_separator, horizontal_seperator;
    std::string no_entry, error_entry;

    std::set<std::string> title_field_keys;
    bool has_aggregates = false;

    // The separators between dim and undim, built at each call so that the
    // colour state at render time decides the escape sequences.
    std::string formatted_vertical_separator_func() const;
    std::string formatted_horizontal_seperator_func() const;
    bool is_for_each(std::string_view source) const;

private:
    void check() const;
};

}  // namespace zv::sheet
