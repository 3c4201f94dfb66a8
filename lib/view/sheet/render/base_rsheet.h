// The render pipeline every style shares: records from the data sources,
// for_each expansion, dynamic fields, projection, filtering, grouping, the
// dynamic diff, ordering, and each field's prepared entries, display texts,
// aggregates and styling. The concrete renderers only lay these out.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "lib/utils/value.h"
#include "lib/view/sheet/declaration.h"
#include "lib/view/sheet/render/render_utils.h"

namespace zv::sheet {

// One named data source of a rendering. It points at the caller's data,
// which must outlive the render call (temporaries in the call expression do).
struct DataSource {
    DataSource(std::string name, const Value& data) : name(std::move(name)), data(&data) {}
    std::string name;
    const Value* data;
};
using DataSources = std::vector<DataSource>;

struct RenderOptions {
    std::optional<SheetStyle> style{};  // none: the sheet's default style
    Value common{};                     // a map; missing keys read as none
    std::string description{};
    std::vector<std::string> selectors{};  // like-patterns for dynamic fields
    bool title_repeat = false;
    bool disable_aggregations = false;
    bool dynamic_diff = false;
    bool disable_title_fill_repeat = false;
};

class BaseRSheet;

// A display text: a view of the entry's own text when the standard
// converter shows it unchanged, else of a text its field keeps (no copy and
// no allocation per cell).
class CellText {
public:
    CellText() = default;
    // Measures the text once, for every renderer that aligns it.
    explicit CellText(std::string_view v);
    std::string_view view() const { return {p_, n_}; }
    size_t width() const { return width_; }
    // False for printable ASCII, which holds no control character.
    bool may_hold_controls() const { return may_hold_controls_; }

private:
    const char* p_ = nullptr;
    uint32_t n_ = 0;  // 16 bytes a cell: a table holds one per cell
    uint32_t width_ : 31 = 0;
    uint32_t may_hold_controls_ : 1 = 0;
};

// The rendering of one field.
class BaseRField {
public:
    BaseRField(BaseRSheet& rsheet, const Field& decl, std::vector<std::vector<Entry>> groups,
               std::string parent_key);
    virtual ~BaseRField() = default;

    const Field& decleration;
    std::string parent_key;  // the subgroup's key, empty at top level
    size_t n_groups;
    bool is_grouped_by = false;
    bool is_ordered_by = false;
    bool hidden = false;
    std::vector<std::vector<Entry>> groups;

    // After prepare(): per group the aggregate (none value: no aggregate)
    // and every display text.
    std::vector<Projected> aggregates;
    std::vector<std::string> aggregates_converted;
    std::vector<std::vector<CellText>> groups_converted;

    void prepare();
    // prepare() in its three steps, for a rendering that converts the
    // entries of all its fields a record at a time: the aggregates and room
    // for the texts; the text of entry i of group g, in order; the
    // aggregates' texts and the style's own preparation.
    void start_prepare();
    void convert_entry(size_t g, size_t i);
    void finish_prepare();
    bool has_aggregate() const { return decleration.aggregator != nullptr; }
    size_t n_entries_in_group(size_t g) const { return groups[g].size(); }
    EntryData entry_data(size_t g, size_t i) const;
    // The formatter name (empty for none or an error entry) and the styling
    // of one entry, if any applies.
    std::pair<std::string_view, std::optional<Styler>> entry_format(size_t g, size_t i) const;
    // Whether entry_format can style the entry at all.
    bool may_style(size_t g, size_t i) const { return groups[g][i].is_error() || !decleration.formatters.empty(); }
    // Appends the entry's text aligned to `width`, styled.
    void append_entry_cell(std::string& out, size_t g, size_t i, size_t width, FieldAlignment alignment) const;
    // The same without colour, written at `at`, which has room for the text
    // and `width` blanks; gives the end of what it wrote.
    char* write_plain_cell(char* at, size_t g, size_t i, size_t width, FieldAlignment alignment) const;
    // Text styles show control characters of outside text made visible.
    void make_texts_visible();
    bool aggregate_is_null(size_t g) const {
        return aggregates[g].state == EntryState::Value && aggregates[g].value().is_none();
    }
    // The title as the text styles show it: control characters of a name
    // that came from outside made visible. Keys and JSON keep the name.
    const std::string& title() const { return shown_title_ ? shown_title_->text : decleration.title; }
    const std::vector<std::string>& title_words() const {
        return shown_title_ ? shown_title_->words : decleration.title_words;
    }
    size_t min_title_width() const { return shown_title_ ? shown_title_->min_width : decleration.min_title_width; }
    // A title line in bold, underlined on request (the sheet is ordered by
    // this field); the width grows by the underline codes so alignment holds.
    std::string styled_title(std::string text, size_t width, FieldAlignment alignment, bool underline) const;
    // Group g's aggregate aligned to `width`: blue, bold when grouped by;
    // a null aggregate unstyled.
    std::string styled_aggregate(size_t g, size_t width, FieldAlignment alignment) const;

protected:
    virtual void do_prepare() {}
    // Keeps a display text for the field's lifetime.
    std::string_view keep(std::string_view text) { return texts_.keep(text); }
    BaseRSheet& rsheet_;

private:
    struct ShownTitle {
        std::string text;
        std::vector<std::string> words;
        size_t min_width = 0;
    };
    std::unique_ptr<ShownTitle> shown_title_;  // only for a title with control characters
    // Empty, it costs one pointer (a field of a million-field sheet keeps
    // no text of its own).
    TextStore texts_;
    void prepare_aggregates();
    void prepare_aggregates_converted();
    std::string convert(const Converter& conv, const EntryData& e, const Value& raw) const;
    // The converted text of one entry, kept.
    std::string_view convert_kept(const EntryData& e, const Value& raw);
    std::string_view keep_str(const Value& v) { return v.is_text() ? keep(v.as_text()) : keep(v.str()); }
};

// The rendering of one subgroup.
class BaseRSubgroup {
public:
    BaseRSubgroup(const Subgroup& decl, size_t n_groups, const Sheet& sheet)
        : decleration(decl), n_groups(n_groups), sheet_(sheet) {}
    virtual ~BaseRSubgroup() = default;

    const Subgroup& decleration;
    size_t n_groups;
    std::vector<std::unique_ptr<BaseRField>> subfields;
    std::vector<BaseRField*> visible;
    bool hidden = true;

    // The subgroup's own preparation, once its members are prepared.
    void finish_prepare() {
        if (!hidden) do_prepare();
    }
    bool has_aggregate() const;
    size_t n_entries_in_group(size_t g) const { return subfields.front()->n_entries_in_group(g); }

protected:
    virtual void do_prepare() {}
    const Sheet& sheet_;
};

// One top-level member of a rendering: a field or a subgroup.
struct RMember {
    std::unique_ptr<BaseRField> field;
    std::unique_ptr<BaseRSubgroup> subgroup;

    bool is_tuple_field() const { return subgroup != nullptr; }
    bool hidden() const { return field ? field->hidden : subgroup->hidden; }
    const std::string& key() const { return field ? field->decleration.key : subgroup->decleration.key; }
    bool has_aggregate() const { return field ? field->has_aggregate() : subgroup->has_aggregate(); }
    size_t n_entries_in_group(size_t g) const {
        return field ? field->n_entries_in_group(g) : subgroup->n_entries_in_group(g);
    }
};

// Where a rendering builds a field it draws one at a time; the field lives
// until the slot is used again.
struct FieldSlot {
    std::unique_ptr<Field> field;
    std::deque<Value> values;  // the values its entries point at
    std::unique_ptr<BaseRField> rfield;
};

class BaseRSheet : public RowLookup {
public:
    BaseRSheet(const Sheet& sheet, std::string title, const DataSources& sources, RenderOptions options);
    ~BaseRSheet() override;

    // The output, or none when there is nothing to render.
    std::optional<std::string> render();

    const Sheet& decleration;
    std::string title;
    std::string description;
    Map common;
    RenderOptions options;
    std::pair<int, int> terminal_size;  // (columns, lines), read once
    size_t n_records = 0;
    size_t n_groups() const { return n_groups_; }
    // Per group, the keys of the fields the dynamic diff hid there.
    std::vector<std::vector<std::string>> group_hidden_fields;
    std::vector<RMember> rfields;
    std::vector<RMember*> visible_rfields;

    const Entry* lookup(std::string_view key, std::string_view member, size_t g, size_t i) const override;
    // A cell for a projected entry: owned values move into the rendering.
    Entry keep(Projected p);
    // The same, the values moving into `store`.
    static Entry keep_in(std::deque<Value>& store, Projected p);

    // The visible fields in order, the ones a placeholder produced included.
    // A renderer that draws produced fields one at a time gets each built
    // into `slot`; the others are the rendering's own.
    size_t n_visible_fields() const;
    BaseRField& visible_field(size_t i, FieldSlot& slot);

protected:
    virtual std::optional<std::string> do_render() = 0;
    // Whether do_render reads the fields only through visible_field, so that
    // a placeholder's million fields need never exist at once.
    virtual bool draws_produced_fields_lazily() const { return false; }
    virtual std::unique_ptr<BaseRField> do_create_field(const Field& field, std::vector<std::vector<Entry>> groups,
                                                        std::string parent_key) = 0;
    virtual std::unique_ptr<BaseRSubgroup> do_create_tuple_field(const Subgroup& subgroup, size_t n_groups) = 0;

private:
    struct Pipeline;
    bool build();  // false: nothing to render
    void prepare_fields();

    const Entry* lazy_lookup(std::string_view key, size_t g, size_t i) const;

    const DataSources& sources_;
    std::deque<Value> values_;  // values the projections computed; addresses stay put
    // What draws the produced fields one at a time, and the visible position they start at.
    std::unique_ptr<Pipeline> lazy_;
    size_t lazy_visible_at_ = 0;
    std::deque<FieldSlot> kept_;  // the first produced fields built, in order
    size_t cells_kept_ = 0;
    size_t n_groups_ = 0;
    KeyIndex rfield_index_;
    std::vector<std::unique_ptr<Field>> produced_fields_;
};

// What the column and row renderers share: the title bar, the description
// and the row count, collected as output lines.
class BaseRSheetCLI : public BaseRSheet {
public:
    using BaseRSheet::BaseRSheet;

protected:
    size_t do_render_title(size_t width);
    void do_render_description(size_t line_width, long desc_width);
    void do_render_n_rows(size_t n);
    void add_line(std::string_view line) {
        out_ += line;
        out_ += '\n';
    }
    std::string joined_output() { return std::move(out_); }
    size_t separator_width() const { return text_width(decleration.vertical_separator); }

    // Title repetition across a wide table: the title columns, `titles_width`
    // wide, stand first, and columns of `widths` follow from that position
    // on. A column that is not the first and would not end before the
    // terminal's right edge gets the titles again before it, and the
    // position starts over after them. Gives the indexes of those columns
    // and the position after the last column.
    struct TitleBreaks {
        std::set<size_t> before;
        long position = 0;
    };
    TitleBreaks title_breaks(long titles_width, const std::vector<long>& widths) const;

    // The title fields (their key is one of the sheet's `title_field_keys`)
    // and the others, each in their order.
    template <class T, class KeyOf>
    std::pair<std::vector<T>, std::vector<T>> split_title_fields(const std::vector<T>& items, KeyOf key_of) const {
        std::pair<std::vector<T>, std::vector<T>> split;
        for (const T& item : items)
            (decleration.title_field_keys.count(key_of(item)) ? split.first : split.second).push_back(item);
        return split;
    }

    std::string out_;  // the output lines, each with its line break
};

// A style's renderer over its own kinds of fields F and subgroups S (void
// for a style without subgroups: a sheet that has one fails to render).
template <class Base, class F, class S = void>
class RSheetOf : public Base {
public:
    using Base::Base;

protected:
    std::unique_ptr<BaseRField> do_create_field(const Field& field, std::vector<std::vector<Entry>> groups,
                                                std::string parent_key) override {
        return std::make_unique<F>(*this, field, std::move(groups), std::move(parent_key));
    }
    std::unique_ptr<BaseRSubgroup> do_create_tuple_field(const Subgroup& subgroup, size_t n_groups) override {
        if constexpr (std::is_void_v<S>) throw SheetDeclarationError("Row styles doesn't support tuple fields");
        else return std::make_unique<S>(subgroup, n_groups, this->decleration);
    }
};

// Stable sort comparison of two entries: the sentinels (and none) rank below
// every value and equal each other; values by order_compare.
int compare_entries(const Entry& a, const Entry& b);

}  // namespace zv::sheet
