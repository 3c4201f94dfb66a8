#include "lib/view/sheet/render/base_rsheet.h"

#include <algorithm>
#include <cstring>
#include <cmath>
#include <set>
#include <stdexcept>

#include "lib/utils/terminal.h"
#include "lib/utils/text.h"
#include "lib/view/sheet/source.h"
#include "lib/view/sheet/value_ops.h"

namespace zv::sheet {

int compare_entries(const Entry& a, const Entry& b) {
    bool an = a.is_sentinel() || a.value().is_none();
    bool bn = b.is_sentinel() || b.value().is_none();
    if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
    return order_compare(a.value(), b.value());
}

namespace {

// Grouping runs: sentinels equal only themselves.
bool same_group_value(const Entry& a, const Entry& b) {
    if (a.is_sentinel() || b.is_sentinel()) return a.state == b.state;
    if (a.value().is_none() || b.value().is_none()) return a.value().is_none() && b.value().is_none();
    return order_compare(a.value(), b.value()) == 0;
}

// The entries of a group are in its order, the values they show in the
// records' order: fetch a value and then its text ahead of their turn.
void prefetch_text(const std::vector<Entry>& entries, size_t i) {
    constexpr size_t ahead = 16;
    if (i + ahead < entries.size()) __builtin_prefetch(&entries[i + ahead].value());
    if (i + ahead / 2 < entries.size()) {
        const Value& v = entries[i + ahead / 2].value();
        if (v.is_text()) __builtin_prefetch(&v.as_text());
    }
}

// A column's order as one key per record, when its values are all texts
// or all integers: the sentinels and none rank below every value and equal
// each other, as in compare_entries. Sorting by the keys reads one array
// instead of every record's value.
class SortKeys {
public:
    explicit SortKeys(const std::vector<Entry>& col) {
        bool texts = false, ints = false;
        for (const Entry& e : col) {
            if (e.is_sentinel() || e.value().is_none()) continue;
            texts = texts || e.value().is_text();
            ints = ints || e.value().is_int();
            if ((!e.value().is_text() && !e.value().is_int()) || (texts && ints)) return;
        }
        keys_.assign(col.size(), Key{false, 0});
        if (ints) {
            for (size_t r = 0; r < col.size(); ++r)
                if (!col[r].is_sentinel() && !col[r].value().is_none()) keys_[r] = Key{true, col[r].value().as_int()};
        } else if (texts) {
            rank_texts(col);
        }
        usable_ = true;
    }
    bool usable() const { return usable_; }
    bool less(size_t a, size_t b) const { return keys_[a] < keys_[b]; }
    // Whether both records hold values, whose keys are then equal exactly
    // when the values are.
    bool both_values(size_t a, size_t b) const { return usable_ && keys_[a].value && keys_[b].value; }
    bool same_key(size_t a, size_t b) const { return keys_[a].n == keys_[b].n; }

private:
    struct Key {
        bool value;  // false: a sentinel or none
        Int n;
        bool operator<(const Key& o) const { return value != o.value ? o.value : n < o.n; }
    };
    // Each text's key is its rank among the distinct texts.
    // The texts are told apart in one pass, each record keeping which
    // distinct text it holds until the distinct texts are ranked.
    void rank_texts(const std::vector<Entry>& col) {
        std::unordered_map<std::string_view, Int> id;
        for (size_t r = 0; r < col.size(); ++r) {
            if (col[r].is_sentinel() || col[r].value().is_none()) continue;
            keys_[r] = Key{true, id.try_emplace(col[r].value().as_text(), static_cast<Int>(id.size())).first->second};
        }
        std::vector<std::pair<std::string_view, Int>> distinct(id.begin(), id.end());
        std::sort(distinct.begin(), distinct.end());
        std::vector<Int> rank(distinct.size());
        for (size_t i = 0; i < distinct.size(); ++i) rank[static_cast<size_t>(distinct[i].second)] = static_cast<Int>(i);
        for (Key& k : keys_)
            if (k.value) k.n = rank[static_cast<size_t>(k.n)];
    }
    std::vector<Key> keys_;
    bool usable_ = false;
};

std::string member_key(std::string_view key, std::string_view member) {
    std::string k(key);
    k += '\x1f';
    k += member;
    return k;
}

const Value* find_in(const Value& data, const Value& key) {
    if (data.is_map()) return data.find(key);
    if (data.is_sequence() && key.is_int()) {
        Int k = key.as_int();
        if (k >= 0 && k < static_cast<Int>(data.size())) return &data.as_list()[static_cast<size_t>(k)];
    }
    return nullptr;
}

// Whether a source has the row key: a mapping as its own key, a sequence
// as a position, which a number of the same value names as well.
bool holds_row_key(const Value& data, const Value& key) {
    if (data.is_map()) return data.find(key) != nullptr;
    if (!data.is_sequence() || !key.is_number()) return false;
    if (key.is_int()) return key.as_int() >= 0 && key.as_int() < static_cast<Int>(data.size());
    double d = key.as_double();
    return d >= 0 && d < static_cast<double>(data.size()) && d == std::trunc(d);
}

// Row look-ups over projected records, before they become rendering fields.
class ProjectedRows : public RowLookup {
public:
    ProjectedRows(const std::vector<std::vector<Entry>>& cols, const KeyIndex& index) : cols_(cols), index_(index) {}
    const Entry* lookup(std::string_view key, std::string_view member, size_t a, size_t) const override {
        auto it = member.empty() ? index_.find(key) : index_.find(member_key(key, member));
        if (it == index_.end()) return nullptr;
        return &cols_[it->second][a];
    }

private:
    const std::vector<std::vector<Entry>>& cols_;
    const KeyIndex& index_;
};

enum class Inferred : uint8_t { Int, Float, Str };

Inferred classify_text(std::string_view s) {
    if (parse_int_text(s) && s.find('.') == std::string_view::npos) return Inferred::Int;
    bool digits_and_dots = std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; });
    if (digits_and_dots && parse_float_text(s)) return Inferred::Float;
    return Inferred::Str;
}

Inferred classify(const Value& v) {
    if (v.is_int() || v.is_bool()) return Inferred::Int;
    if (v.is_double()) {
        if (to_int(v) && v.str().find('.') == std::string::npos) return Inferred::Int;
        return Inferred::Float;
    }
    if (v.is_text()) return classify_text(v.as_text());
    return Inferred::Str;  // none and containers do not read as floats
}

}  // namespace

// ------------------------------------------------------------------ fields

CellText::CellText(std::string_view v) : p_(v.data()), n_(static_cast<uint32_t>(v.size())) {
    if (v.size() > UINT32_MAX >> 1) throw SheetRenderError("a cell text of " + std::to_string(v.size()) + " bytes");
    uint32_t width = 0;
    bool odd = false;
    for (unsigned char c : v) {
        width += (c & 0xC0) != 0x80;
        odd = odd || c < 0x20 || c >= 0x7f;
    }
    width_ = width;
    may_hold_controls_ = odd;
}

BaseRField::BaseRField(BaseRSheet& rsheet, const Field& decl, std::vector<std::vector<Entry>> groups_,
                       std::string parent_key_)
    : decleration(decl),
      parent_key(std::move(parent_key_)),
      n_groups(groups_.size()),
      groups(std::move(groups_)),
      rsheet_(rsheet) {
    if (has_control_characters(decl.title)) {
        shown_title_ = std::make_unique<ShownTitle>();
        shown_title_->text = make_control_visible(decl.title);
        shown_title_->words = split(shown_title_->text, " ");
        for (const std::string& w : shown_title_->words)
            shown_title_->min_width = std::max(shown_title_->min_width, text_width(w));
    }
    const Sheet& sheet = rsheet.decleration;
    if (parent_key.empty()) {
        is_grouped_by = std::find(sheet.group_bys.begin(), sheet.group_bys.end(), decl.key) != sheet.group_bys.end();
        is_ordered_by = std::any_of(sheet.order_bys.begin(), sheet.order_bys.end(),
                                    [&](const FieldSorter& s) { return s.field_name == decl.key; });
    }
    if (decl.hidden) {
        hidden = *decl.hidden;
    } else {
        hidden = true;
        for (const auto& g : groups)
            for (const Entry& e : g)
                if (!e.is_no_entry()) {
                    hidden = false;
                    break;
                }
    }
}

EntryData BaseRField::entry_data(size_t g, size_t i) const {
    return EntryData(groups[g][i], &groups[g], RecordView(&rsheet_, g, i), &rsheet_.common, parent_key);
}

void BaseRField::prepare() {
    if (hidden) return;
    start_prepare();
    for (size_t g = 0; g < n_groups; ++g)
        for (size_t i = 0; i < groups[g].size(); ++i) convert_entry(g, i);
    finish_prepare();
}

void BaseRField::start_prepare() {
    prepare_aggregates();
    groups_converted.resize(n_groups);
    for (size_t g = 0; g < n_groups; ++g) {
        groups_converted[g].clear();
        groups_converted[g].reserve(groups[g].size());
    }
}

void BaseRField::finish_prepare() {
    prepare_aggregates_converted();
    do_prepare();
}

void BaseRField::prepare_aggregates() {
    const Sheet& sheet = rsheet_.decleration;
    aggregates.assign(n_groups, Projected());
    aggregates_converted.assign(n_groups, std::string());
    bool aggregate = !rsheet_.options.disable_aggregations && decleration.aggregator;
    for (size_t g = 0; g < n_groups; ++g) {
        const std::vector<Entry>& entries = groups[g];
        if (!aggregate) {
            if (is_grouped_by && sheet.has_aggregates && !entries.empty()) {
                const Entry& first = entries.front();
                aggregates[g] = first.is_sentinel() ? Projected() : Projected::borrowed(first.value());
                aggregates_converted[g] = first.is_error()      ? sheet.error_entry
                                          : first.is_no_entry() ? sheet.no_entry
                                                                : first.value().str();
            }
            continue;
        }
        if (std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.is_error(); })) {
            aggregates[g] = Projected::error_entry();
            continue;
        }
        std::vector<EntryData> present;
        present.reserve(entries.size());
        for (size_t i = 0; i < entries.size(); ++i)
            if (!entries[i].is_no_entry()) present.push_back(entry_data(g, i));
        try {
            Value result = decleration.aggregator->compute(present);
            aggregates[g] = result.is_none() ? Projected::no_entry() : Projected(std::move(result));
        } catch (...) {
            aggregates[g] = Projected::error_entry();
        }
    }
}

std::string BaseRField::convert(const Converter& conv, const EntryData& e, const Value& raw) const {
    if (!conv) return raw.str();
    try {
        return conv(e).str();
    } catch (...) {
        return raw.str();
    }
}

std::string_view BaseRField::convert_kept(const EntryData& e, const Value& raw) {
    try {
        return keep_str(decleration.converter(e));
    } catch (...) {
        return keep_str(raw);
    }
}

void BaseRField::convert_entry(size_t g, size_t i) {
    const std::vector<Entry>& entries = groups[g];
    std::vector<CellText>& out = groups_converted[g];
    prefetch_text(entries, i);
    const Value& v = entries[i].value();
    if (v.is_none()) {
        const Sheet& sheet = rsheet_.decleration;
        out.emplace_back(entries[i].is_error() ? sheet.error_entry : sheet.no_entry);  // the sheet outlives it
    } else if (decleration.converter) {
        out.emplace_back(convert_kept(entry_data(g, i), v));
    } else if (v.is_text()) {
        out.emplace_back(v.as_text());
    } else {
        out.emplace_back(keep_str(v));
    }
}

void BaseRField::prepare_aggregates_converted() {
    if (rsheet_.options.disable_aggregations || !decleration.aggregator) return;
    const Sheet& sheet = rsheet_.decleration;
    const Converter& conv = decleration.aggregator->converter ? decleration.aggregator->converter
                                                              : decleration.converter;
    for (size_t g = 0; g < n_groups; ++g) {
        const Projected& a = aggregates[g];
        if (a.is_no_entry()) aggregates_converted[g] = sheet.no_entry;
        else if (a.is_error()) aggregates_converted[g] = sheet.error_entry;
        else if (a.value().is_none()) aggregates_converted[g].clear();
        else aggregates_converted[g] = convert(conv, EntryData(a.value()), a.value());
    }
}

std::pair<std::string_view, std::optional<Styler>> BaseRField::entry_format(size_t g, size_t i) const {
    const Entry& e = groups[g][i];
    if (e.is_error()) {
        return {std::string_view(),
                Styler([](std::string_view text) { return terminal::styled(text, terminal::Style::fg_magenta); })};
    }
    if (decleration.formatters.empty()) return {};
    EntryData data = entry_data(g, i);
    for (const Formatter& f : decleration.formatters) {
        std::optional<Styler> s;
        try {
            s = f.func(data);
        } catch (...) {
            s.reset();
        }
        if (s) return {f.name, std::move(s)};
    }
    return {};
}

std::string BaseRField::styled_title(std::string text, size_t width, FieldAlignment alignment,
                                     bool underline) const {
    if (underline) {
        size_t plain = text.size();
        text = terminal::styled(text, terminal::Style::underline);
        width += text.size() - plain;
    }
    return terminal::styled(align(text, width, alignment), terminal::Style::bold);
}

std::string BaseRField::styled_aggregate(size_t g, size_t width, FieldAlignment alignment) const {
    std::string aligned = align(aggregates_converted[g], width, alignment);
    if (aggregate_is_null(g)) return aligned;
    std::string blue = terminal::styled(aligned, terminal::Style::fg_blue);
    return is_grouped_by ? terminal::styled(blue, terminal::Style::bold) : blue;
}

void BaseRField::append_entry_cell(std::string& out, size_t g, size_t i, size_t width,
                                   FieldAlignment alignment) const {
    std::string_view text = groups_converted[g][i].view();
    // Every styler only wraps the text in terminal styles, which print as
    // nothing without colour.
    if (terminal::color_enabled() && may_style(g, i)) {
        auto [name, styler] = entry_format(g, i);
        if (styler) {
            out += (*styler)(align(text, width, alignment));
            return;
        }
    }
    append_aligned(out, text, groups_converted[g][i].width(), width, alignment);
}

char* BaseRField::write_plain_cell(char* at, size_t g, size_t i, size_t width, FieldAlignment alignment) const {
    const CellText& t = groups_converted[g][i];
    size_t pad = width > t.width() ? width - t.width() : 0;
    size_t left = alignment == FieldAlignment::Right  ? pad
                  : alignment == FieldAlignment::Left ? 0
                                                      : pad / 2 + (pad % 2 == 1 && width % 2 == 1 ? 1 : 0);
    std::memset(at, ' ', left);
    at += left;
    std::memcpy(at, t.view().data(), t.view().size());
    at += t.view().size();
    std::memset(at, ' ', pad - left);
    return at + (pad - left);
}

void BaseRField::make_texts_visible() {
    for (auto& g : groups_converted)
        for (CellText& t : g)
            if (t.may_hold_controls() && has_control_characters(t.view()))
                t = CellText(keep(make_control_visible(t.view())));
    for (std::string& t : aggregates_converted)
        if (has_control_characters(t)) t = make_control_visible(t);
}

bool BaseRSubgroup::has_aggregate() const {
    return std::any_of(visible.begin(), visible.end(), [](const BaseRField* f) { return f->has_aggregate(); });
}

// ------------------------------------------------------------------ sheet

BaseRSheet::BaseRSheet(const Sheet& sheet, std::string title_, const DataSources& sources, RenderOptions options_)
    : decleration(sheet),
      title(std::move(title_)),
      description(options_.description),
      options(std::move(options_)),
      terminal_size(terminal::get_terminal_size()),
      sources_(sources) {
    if (options.common.is_map()) common = options.common.as_map();
}

std::optional<std::string> BaseRSheet::render() {
    if (!build()) return std::nullopt;
    return do_render();
}

Entry BaseRSheet::keep(Projected p) { return keep_in(values_, std::move(p)); }

Entry BaseRSheet::keep_in(std::deque<Value>& store, Projected p) {
    if (const Value* v = p.borrowed_value()) return Entry::of(*v, p.state);
    if (p.value().is_none()) return p.is_no_entry() ? Entry::no_entry() : p.is_error() ? Entry::error_entry() : Entry();
    store.push_back(std::move(p.owned_value()));
    return Entry::of(store.back(), p.state);
}

const Entry* BaseRSheet::lookup(std::string_view key, std::string_view member, size_t g, size_t i) const {
    auto it = rfield_index_.find(key);
    if (it == rfield_index_.end()) return member.empty() && lazy_ ? lazy_lookup(key, g, i) : nullptr;
    const RMember& m = rfields[it->second];
    if (m.field) {
        if (!member.empty()) return nullptr;
        return &m.field->groups[g][i];
    }
    if (member.empty()) return nullptr;
    for (const auto& f : m.subgroup->subfields)
        if (f->decleration.key == member) return &f->groups[g][i];
    return nullptr;
}

namespace {

constexpr uint32_t kAbsent = UINT32_MAX;

}  // namespace

// A field of the rendering before it becomes a rendering field.
struct DField {
    const Field* field = nullptr;
    const Subgroup* subgroup = nullptr;
    bool produced = false;
    // Stands for every field its placeholder produced: the renderer builds
    // them one at a time as it draws them.
    bool lazy = false;
    size_t leaf = 0;  // first leaf column
    bool removed = false;
};

// The keys one placeholder found: their texts and, per record, where each
// stands in that record's mapping, so that the fields it produces read their
// cells without look-ups. A mapping kept as a text table is read as texts:
// a key the like-patterns drop costs no value at all.
struct Placeholder {
    const DynamicFields* decl = nullptr;
    std::vector<const Value*> mappings;       // per record; nullptr: none
    // Per record, what its mapping's entries are read from: a text table,
    // or else the entries as values.
    std::vector<const TextTable*> tables;
    std::vector<const Map::Entry*> entries;
    std::vector<std::vector<uint32_t>> at;    // per record, per key: the entry's position, or kAbsent
    // Per key, where its text is: the entry of the first record that had
    // it, or (record kAbsent) the text made of a key that is not a text.
    struct KeyRef {
        uint32_t record, entry;
    };
    std::vector<KeyRef> keys;
    std::deque<std::string> owned_texts;

    const TextTable* table(size_t r) const { return tables[r]; }
    const Value& value(size_t r, uint32_t at) const { return entries[r][at].second; }
    size_t n_keys() const { return keys.size(); }
    bool key_is_text(size_t k) const { return keys[k].record != kAbsent; }
    std::string_view key_text(size_t k) const {
        const KeyRef& ref = keys[k];
        if (ref.record == kAbsent) return owned_texts[ref.entry];
        if (const TextTable* t = table(ref.record)) return t->key(ref.entry);
        return entries[ref.record][ref.entry].first.as_text();
    }
};

// One field a placeholder produces.
struct ProducedKey {
    uint32_t key = 0;  // into the placeholder's keys
    Inferred kind = Inferred::Str;
    bool fast = false;  // the pipeline reads the cells as the inferred projector would
};

// A produced field whose inferred projector the pipeline applies itself.
struct FastLeaf {
    int placeholder = -1;
    ProducedKey produced;
};

// A declared field that reads one key of each for_each item, found by the
// pipeline: at the position it stood in the record before, else by a scan
// (a look-up by the mapping's own index would build one per item).
struct ItemRead {
    size_t slot = SIZE_MAX;  // the source's slot in each record; SIZE_MAX: read through the projector
    std::string_view key;
    size_t hint = 0;

    // The key's position among `n` keys, or npos.
    template <class KeyAt>
    size_t find(size_t n, KeyAt key_at) {
        if (hint < n && key_at(hint) == key) return hint;
        for (size_t i = 0; i < n; ++i)
            if (key_at(i) == key) return hint = i;
        return std::string_view::npos;
    }
};

// Positions of a placeholder's keys by their texts, open-addressed: built
// only when a record lists its keys in another order than the first did.
class KeyPositions {
public:
    size_t find(const Placeholder& ph, std::string_view text, bool is_text) {
        if (slots_.empty()) rebuild(ph, ph.n_keys());
        for (size_t s = start(text);; s = (s + 1) & (slots_.size() - 1)) {
            uint32_t k = slots_[s];
            if (k == kAbsent) return std::string_view::npos;
            if (ph.key_is_text(k) == is_text && ph.key_text(k) == text) return k;
        }
    }
    void added(const Placeholder& ph) {
        if (slots_.empty()) return;
        if (2 * ph.n_keys() > slots_.size()) rebuild(ph, ph.n_keys());
        else insert(ph, ph.n_keys() - 1);
    }

private:
    size_t start(std::string_view text) const { return std::hash<std::string_view>{}(text) & (slots_.size() - 1); }
    void insert(const Placeholder& ph, size_t k) {
        size_t s = start(ph.key_text(k));
        while (slots_[s] != kAbsent) s = (s + 1) & (slots_.size() - 1);
        slots_[s] = static_cast<uint32_t>(k);
    }
    void rebuild(const Placeholder& ph, size_t n) {
        size_t size = 16;
        while (size < 4 * n) size *= 2;
        slots_.assign(size, kAbsent);
        for (size_t k = 0; k < n; ++k) insert(ph, k);
    }
    std::vector<uint32_t> slots_;
};

struct BaseRSheet::Pipeline {
    BaseRSheet& rs;
    const Sheet& sheet;
    std::vector<std::string> names;
    std::vector<SourceRecord> records;
    std::vector<DField> dfields;
    std::vector<FastLeaf> dfield_fast;  // parallel to dfields
    std::vector<Placeholder> placeholders;
    std::vector<const Field*> leaves;
    std::vector<FastLeaf> leaf_fast;  // parallel to leaves
    std::vector<ItemRead> item_reads;  // parallel to leaves
    KeyIndex leaf_index;  // top-level field key or key\x1fmember -> leaf
    std::vector<std::vector<Entry>> cols;  // per leaf, per record: column-major, so a
                                           // field's entries move out whole
    std::vector<size_t> kept;                  // rows left after the filter
    std::vector<std::vector<size_t>> groups;  // row indices per group
    // The visible fields of the placeholder drawn lazily (placeholders[0]).
    bool lazy = false;
    std::vector<ProducedKey> lazy_keys;
    std::vector<ProducedKey> hidden_lazy_keys;  // produced, but with no entry to show
    // Produced keys other fields looked up: key text -> position in
    // lazy_keys, then hidden_lazy_keys.
    std::unordered_map<std::string_view, size_t> lazy_index;
    std::deque<FieldSlot> looked_up;  // one per key looked up
    std::unordered_map<size_t, size_t> looked_up_at;  // lazy_keys position -> looked_up

    explicit Pipeline(BaseRSheet& r) : rs(r), sheet(r.decleration) {}

    void build_records();
    bool build_fields();
    bool can_draw_lazily() const;
    const Value* dynamic_mapping(const SourceRecord& rec, const DynamicFields& d,
                                 const std::vector<std::string>& parts) const;
    void find_keys(Placeholder& ph, const LikeSelector& selector);
    std::vector<Inferred> infer(const Placeholder& ph) const;
    void produce(const DynamicFields& d, const std::set<std::string>& ignored, const LikeSelector& selector,
                 size_t& produced_count);
    std::unique_ptr<Field> make_field(const Placeholder& ph, const ProducedKey& pk) const;
    Entry cell(const Placeholder& ph, const ProducedKey& pk, const Field& field, size_t r,
               std::deque<Value>& store) const;
    void plan_item_reads();
    Entry item_cell(const Field& field, ItemRead& read, size_t r);
    void build_produced(const ProducedKey& pk, FieldSlot& slot);
    bool all_absent(const ProducedKey& pk);
    void drop_hidden_lazy_keys();
    void project();
    void filter();
    void group();
    void diff();
    void order();
    size_t leaf_of(const std::string& key) const;
};

void BaseRSheet::Pipeline::build_records() {
    const DataSources& ds = rs.sources_;
    for (const DataSource& s : ds) names.push_back(s.name);
    // A source's key is a new row key unless an earlier source holds it (a
    // source's own keys differ from each other): the sources' own look-ups
    // find it, and no key is copied. The keys point into the sources, or
    // into `positions` for those of sequences.
    std::vector<const Value*> row_keys;
    std::deque<Value> positions;
    auto seen_before = [&](size_t j, const Value& key) {
        for (size_t i = 0; i < j; ++i)
            if (holds_row_key(*ds[i].data, key)) return true;
        return false;
    };
    for (size_t j = 0; j < ds.size(); ++j) {
        const Value& data = *ds[j].data;
        if (data.is_map()) {
            for (const auto& [k, v] : data.as_map())
                if (!seen_before(j, k)) row_keys.push_back(&k);
        } else if (data.is_sequence()) {
            while (positions.size() < data.size()) positions.emplace_back(static_cast<Int>(positions.size()));
            for (size_t i = 0; i < data.size(); ++i)
                if (!seen_before(j, positions[i])) row_keys.push_back(&positions[i]);
        }
    }
    std::vector<size_t> for_each_slots;
    for (const std::string& f : sheet.for_each)
        for (size_t i = 0; i < names.size(); ++i)
            if (names[i] == f) for_each_slots.push_back(i);

    records.reserve(row_keys.size());
    for (const Value* row_key : row_keys) {
        const Value& key = *row_key;
        std::vector<SourceSlot> slots(ds.size());
        for (size_t i = 0; i < ds.size(); ++i) slots[i].data = find_in(*ds[i].data, key);
        if (for_each_slots.empty()) {
            records.emplace_back(&names, std::move(slots));
            continue;
        }
        for (size_t fi : for_each_slots) {
            const Value* v = slots[fi].data;
            if (v && v->is_map()) {
                for (const auto& [ik, iv] : v->as_map()) {
                    std::vector<SourceSlot> copy = slots;
                    copy[fi] = SourceSlot{&iv, &ik, false};
                    records.emplace_back(&names, std::move(copy));
                }
            } else {
                std::vector<SourceSlot> copy = slots;
                copy[fi] = SourceSlot{nullptr, nullptr, true};
                records.emplace_back(&names, std::move(copy));
            }
        }
    }
}

const Value* BaseRSheet::Pipeline::dynamic_mapping(const SourceRecord& rec, const DynamicFields& d,
                                                   const std::vector<std::string>& parts) const {
    const SourceSlot* slot = rec.find(parts[0]);
    if (!slot || slot->error_entry || !slot->data) return nullptr;
    const Value* at = slot->data;
    if (slot->item_key && !(parts.size() == 1 && sheet.is_for_each(d.source))) return nullptr;
    for (size_t i = 1; i < parts.size() && at; ++i) at = at->find_text(parts[i]);
    return at && at->is_map() ? at : nullptr;
}

void BaseRSheet::Pipeline::find_keys(Placeholder& ph, const LikeSelector& selector) {
    std::vector<std::string> parts = source_hierarchy(ph.decl->source);
    ph.mappings.resize(records.size());
    ph.tables.resize(records.size());
    ph.entries.resize(records.size());
    ph.at.resize(records.size());
    KeyPositions positions;
    for (size_t r = 0; r < records.size(); ++r) {
        const Value* m = dynamic_mapping(records[r], *ph.decl, parts);
        ph.mappings[r] = m;
        if (!m) continue;
        const Map& map = m->as_map();
        const TextTable* table = map.texts();
        ph.tables[r] = table;
        if (!table && !map.empty()) ph.entries[r] = &map.entry(0);
        std::vector<uint32_t>& at = ph.at[r];
        at.assign(ph.n_keys(), kAbsent);
        // The first mapping's keys are all new, and differ from each other.
        bool fresh = ph.keys.empty();
        if (fresh) ph.keys.reserve(map.size());
        size_t pos = 0;
        std::string shown;  // the text of a key that is not a text
        for (size_t e = 0; e < map.size(); ++e) {
            std::string_view text;
            bool is_text = true;
            if (table) {
                text = table->key(e);
            } else if (const Value& k = ph.entries[r][e].first; k.is_text()) {
                text = k.as_text();
            } else {
                is_text = false;
                shown = k.str();
                text = shown;
            }
            // Nodes usually list the same keys in the same order: try the
            // position first, look up only on a miss.
            size_t idx = std::string_view::npos;
            if (!fresh) {
                if (pos < ph.n_keys() && ph.key_is_text(pos) == is_text && ph.key_text(pos) == text) idx = pos;
                else idx = positions.find(ph, text, is_text);
            }
            if (idx == std::string_view::npos) {
                // A key the like-patterns drop is never taken in: no field,
                // no column, no cell is made for it.
                if (!selector.matches(text)) continue;
                idx = ph.n_keys();
                if (is_text) {
                    ph.keys.push_back({static_cast<uint32_t>(r), static_cast<uint32_t>(e)});
                } else {
                    ph.keys.push_back({kAbsent, static_cast<uint32_t>(ph.owned_texts.size())});
                    ph.owned_texts.push_back(std::move(shown));
                }
                at.push_back(kAbsent);
                if (!fresh) positions.added(ph);
            }
            at[idx] = static_cast<uint32_t>(e);
            ++pos;
        }
    }
    // Every mapping gets a position per key, an empty one too: a record
    // whose map was empty when it was read holds none of the keys after it.
    for (size_t r = 0; r < records.size(); ++r)
        if (ph.mappings[r]) ph.at[r].resize(ph.n_keys(), kAbsent);
}

// Per key, the projector its values read as: a text when no record holds
// the key or one value reads as a text, else a float when one reads as a
// float, else an integer. Read a record at a time, as a record's values lie
// together, until every key reads as a text.
std::vector<Inferred> BaseRSheet::Pipeline::infer(const Placeholder& ph) const {
    enum class Seen : uint8_t { Nothing, Ints, Floats, Texts };
    std::vector<Seen> seen(ph.n_keys(), Seen::Nothing);
    size_t open = seen.size();
    for (size_t r = 0; r < records.size() && open > 0; ++r) {
        if (!ph.mappings[r]) continue;
        const TextTable* table = ph.table(r);
        const std::vector<uint32_t>& at = ph.at[r];
        for (size_t k = 0; k < seen.size(); ++k) {
            if (seen[k] == Seen::Texts || at[k] == kAbsent) continue;
            Inferred c = table ? classify_text(table->value(at[k])) : classify(ph.value(r, at[k]));
            if (c == Inferred::Str) {
                seen[k] = Seen::Texts;
                --open;
            } else if (c == Inferred::Float) {
                seen[k] = Seen::Floats;
            } else if (seen[k] == Seen::Nothing) {
                seen[k] = Seen::Ints;
            }
        }
    }
    std::vector<Inferred> kinds(seen.size(), Inferred::Str);
    for (size_t k = 0; k < seen.size(); ++k)
        if (seen[k] == Seen::Floats) kinds[k] = Inferred::Float;
        else if (seen[k] == Seen::Ints) kinds[k] = Inferred::Int;
    return kinds;
}

std::unique_ptr<Field> BaseRSheet::Pipeline::make_field(const Placeholder& ph, const ProducedKey& pk) const {
    const DynamicFields& d = *ph.decl;
    std::string text(ph.key_text(pk.key));
    ProjectorPtr projector;
    if (d.projector_selector) {
        if (ProjectorFactory factory = d.projector_selector(text)) projector = factory(d.source, text);
    }
    if (!projector) {
        projector = pk.kind == Inferred::Str     ? Projectors::String(d.source, text)
                    : pk.kind == Inferred::Float ? Projectors::Float(d.source, text)
                                                 : Projectors::Number(d.source, text);
    }
    FieldOptions fo;
    if (d.converter_selector) fo.converter = d.converter_selector(text);
    if (!rs.options.disable_aggregations && d.aggregator_selector)
        fo.aggregator = d.aggregator_selector(text, projector->is_numeric());
    auto field = std::make_unique<Field>(std::move(text), std::move(projector), std::move(fo));
    field->dynamic_field_decl = &d;
    return field;
}

Entry BaseRSheet::Pipeline::cell(const Placeholder& ph, const ProducedKey& pk, const Field& field, size_t r,
                                 std::deque<Value>& store) const {
    if (!pk.fast || !ph.mappings[r]) return keep_in(store, (*field.projector)(sheet, records[r]));
    // What the inferred projector would give, without its look-ups.
    uint32_t at = ph.at[r][pk.key];
    if (at == kAbsent) return Entry::no_entry();
    if (const TextTable* table = ph.table(r)) {
        Value text(table->value(at));
        switch (pk.kind) {
            case Inferred::Str: store.push_back(std::move(text)); return Entry::of(store.back());
            case Inferred::Float: return keep_in(store, Projected(float_value(text)));
            case Inferred::Int: return keep_in(store, Projected(number_value(text)));
        }
    }
    const Value& v = ph.value(r, at);
    if (v.is_none()) return Entry::no_entry();
    switch (pk.kind) {
        case Inferred::Str: return Entry::of(v);
        case Inferred::Float: return keep_in(store, Projected(float_value(v)));
        case Inferred::Int:
            // integers stay borrowed; integer texts become numbers
            return v.is_int() ? Entry::of(v) : keep_in(store, Projected(number_value(v)));
    }
    return Entry();
}

void BaseRSheet::Pipeline::build_produced(const ProducedKey& pk, FieldSlot& slot) {
    slot.rfield.reset();
    slot.values.clear();
    const Placeholder& ph = placeholders.front();
    slot.field = make_field(ph, pk);
    std::vector<std::vector<Entry>> entries(groups.size());
    for (size_t g = 0; g < groups.size(); ++g) {
        entries[g].reserve(groups[g].size());
        for (size_t r : groups[g]) entries[g].push_back(cell(ph, pk, *slot.field, r, slot.values));
    }
    slot.rfield = rs.do_create_field(*slot.field, std::move(entries), std::string());
    slot.rfield->prepare();
}

// Whether every entry of a produced field would be missing (the field is
// then hidden); only a field no mapping holds needs its entries built.
bool BaseRSheet::Pipeline::all_absent(const ProducedKey& pk) {
    const Placeholder& ph = placeholders.front();
    for (size_t r = 0; r < records.size(); ++r) {
        if (!pk.fast || !ph.mappings[r] || ph.at[r][pk.key] == kAbsent) continue;
        if (ph.table(r) || !ph.value(r, ph.at[r][pk.key]).is_none()) return false;
    }
    FieldSlot slot;
    build_produced(pk, slot);
    return slot.rfield->hidden;
}

void BaseRSheet::Pipeline::drop_hidden_lazy_keys() {
    std::erase_if(lazy_keys, [&](const ProducedKey& pk) {
        bool hidden = all_absent(pk);
        if (hidden) hidden_lazy_keys.push_back(pk);
        return hidden;
    });
}

void BaseRSheet::Pipeline::produce(const DynamicFields& d, const std::set<std::string>& ignored,
                                   const LikeSelector& selector, size_t& produced_count) {
    int ph_index = static_cast<int>(placeholders.size());
    placeholders.emplace_back().decl = &d;
    find_keys(placeholders.back(), selector);
    const Placeholder& ph = placeholders.back();
    std::vector<uint32_t> order(ph.n_keys());
    for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<uint32_t>(i);
    if (d.order != DynamicFieldOrder::Source) {
        std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
            return d.order == DynamicFieldOrder::Ascending ? ph.key_text(a) < ph.key_text(b)
                                                           : ph.key_text(a) > ph.key_text(b);
        });
    }
    if (lazy) lazy_keys.reserve(order.size());
    std::vector<Inferred> kinds;
    if (d.infer_projectors) kinds = infer(ph);
    for (uint32_t k : order) {
        if (!ignored.empty() && ignored.count(std::string(ph.key_text(k)))) continue;
        ProducedKey pk;
        pk.key = k;
        if (!d.projector_selector || !d.projector_selector(std::string(ph.key_text(k)))) {
            pk.kind = d.infer_projectors ? kinds[k] : Inferred::Str;
            // Keys that are not texts are read through the projector, which
            // looks texts up.
            pk.fast = ph.key_is_text(k);
        }
        ++produced_count;
        if (lazy) {
            lazy_keys.push_back(pk);
            continue;
        }
        auto field = make_field(ph, pk);
        DField df;
        df.field = field.get();
        df.produced = true;
        dfields.push_back(df);
        dfield_fast.push_back(pk.fast ? FastLeaf{ph_index, pk} : FastLeaf{});
        rs.produced_fields_.push_back(std::move(field));
    }
}

// The fields a placeholder produces are built one at a time while drawn
// when the renderer can, and no step before drawing reads them: no record
// filter, no dynamic diff, grouping and ordering by declared fields only.
bool BaseRSheet::Pipeline::can_draw_lazily() const {
    if (!rs.draws_produced_fields_lazily() || sheet.where || rs.options.dynamic_diff) return false;
    std::set<std::string> declared;
    size_t placeholders_declared = 0;
    for (const Member& m : sheet.fields) {
        if (const Field* f = std::get_if<Field>(&m)) declared.insert(f->key);
        else if (const Subgroup* g = std::get_if<Subgroup>(&m)) declared.insert(g->key);
        else ++placeholders_declared;
    }
    if (placeholders_declared != 1) return false;
    for (const std::string& name : sheet.group_bys)
        if (!declared.count(name)) return false;
    for (const FieldSorter& s : sheet.order_bys)
        if (!declared.count(s.field_name)) return false;
    return true;
}

bool BaseRSheet::Pipeline::build_fields() {
    LikeSelector selector(rs.options.selectors);
    std::set<std::string> ignored;
    bool required_missing = false;
    lazy = can_draw_lazily();
    for (const Member& m : sheet.fields) {
        if (const Field* f = std::get_if<Field>(&m)) {
            DField df;
            df.field = f;
            dfields.push_back(df);
            dfield_fast.emplace_back();
            if (const auto* aliases = f->projector->key_aliases()) ignored.insert(aliases->begin(), aliases->end());
        } else if (const Subgroup* g = std::get_if<Subgroup>(&m)) {
            DField df;
            df.subgroup = g;
            dfields.push_back(df);
            dfield_fast.emplace_back();
        } else {
            const DynamicFields& d = std::get<DynamicFields>(m);
            size_t produced = 0;
            produce(d, ignored, selector, produced);
            if (d.required && produced == 0) required_missing = true;
            if (lazy && produced > 0) {
                DField df;
                df.lazy = true;
                dfields.push_back(df);
                dfield_fast.emplace_back();
            }
        }
    }
    for (size_t i = 0; i < dfields.size(); ++i) {
        DField& df = dfields[i];
        df.leaf = leaves.size();
        if (df.lazy) continue;
        if (df.field) {
            leaf_index.emplace(df.field->key, leaves.size());
            leaves.push_back(df.field);
            leaf_fast.push_back(dfield_fast[i]);
        } else {
            for (const Field& member : df.subgroup->fields) {
                leaf_index.emplace(member_key(df.subgroup->key, member.key), leaves.size());
                leaves.push_back(&member);
                leaf_fast.emplace_back();
            }
        }
    }
    return !dfields.empty() && !required_missing;
}

void BaseRSheet::Pipeline::plan_item_reads() {
    item_reads.assign(leaves.size(), ItemRead());
    for (size_t l = 0; l < leaves.size(); ++l) {
        Projector::ItemKey k = leaves[l]->projector->item_key();
        // An empty key could match the blank a key that is no text reads as.
        if (leaf_fast[l].placeholder >= 0 || !k.source || k.key->empty() || !sheet.is_for_each(*k.source)) continue;
        auto at = std::find(names.begin(), names.end(), *k.source);
        if (at == names.end()) continue;
        item_reads[l].slot = static_cast<size_t>(at - names.begin());
        item_reads[l].key = *k.key;
    }
}

// What the field's projector gives for record r, its item key found here.
Entry BaseRSheet::Pipeline::item_cell(const Field& field, ItemRead& read, size_t r) {
    const SourceSlot& slot = records[r].slots()[read.slot];
    const Projector& projector = *field.projector;
    if (slot.error_entry || !slot.item_key || !slot.data || !slot.data->is_map())
        return rs.keep(projector(sheet, records[r]));
    const Map& map = slot.data->as_map();
    if (const TextTable* table = map.texts()) {
        size_t at = read.find(table->size(), [&](size_t i) { return table->key(i); });
        if (at == std::string_view::npos) return rs.keep(projector.project_found(nullptr));
        return rs.keep(projector.project_text(table->value(at)));
    }
    auto key_at = [&](size_t i) {
        const Value& k = map.entry(i).first;
        return k.is_text() ? std::string_view(k.as_text()) : std::string_view();
    };
    size_t at = read.find(map.size(), key_at);
    return rs.keep(projector.project_found(at == std::string_view::npos ? nullptr : &map.entry(at).second));
}

void BaseRSheet::Pipeline::project() {
    cols.resize(leaves.size());
    for (auto& c : cols) c.reserve(records.size());
    plan_item_reads();
    for (size_t r = 0; r < records.size(); ++r) {
        for (size_t l = 0; l < leaves.size(); ++l) {
            const FastLeaf& fast = leaf_fast[l];
            if (fast.placeholder >= 0)
                cols[l].push_back(
                    cell(placeholders[static_cast<size_t>(fast.placeholder)], fast.produced, *leaves[l], r, rs.values_));
            else if (item_reads[l].slot != SIZE_MAX)
                cols[l].push_back(item_cell(*leaves[l], item_reads[l], r));
            else
                cols[l].push_back(rs.keep((*leaves[l]->projector)(sheet, records[r])));
        }
    }
    if (!lazy) placeholders.clear();
}

void BaseRSheet::Pipeline::filter() {
    kept.reserve(records.size());
    ProjectedRows view(cols, leaf_index);
    for (size_t r = 0; r < records.size(); ++r)
        if (!sheet.where || sheet.where(RecordView(&view, r, 0))) kept.push_back(r);
    rs.n_records = kept.size();
}

size_t BaseRSheet::Pipeline::leaf_of(const std::string& key) const {
    auto it = leaf_index.find(key);
    if (it == leaf_index.end()) throw SheetRenderError("cannot group or order by the subgroup " + key);
    return it->second;
}

void BaseRSheet::Pipeline::group() {
    groups.assign(1, kept);
    for (const std::string& name : sheet.group_bys) {
        size_t leaf = leaf_of(name);
        SortKeys keys(cols[leaf]);
        std::vector<std::vector<size_t>> next;
        for (std::vector<size_t>& g : groups) {
            if (keys.usable())
                std::stable_sort(g.begin(), g.end(), [&](size_t a, size_t b) { return keys.less(a, b); });
            else
                std::stable_sort(g.begin(), g.end(), [&](size_t a, size_t b) {
                    return compare_entries(cols[leaf][a], cols[leaf][b]) < 0;
                });
            auto same = [&](size_t a, size_t b) {
                if (keys.both_values(a, b)) return keys.same_key(a, b);
                return same_group_value(cols[leaf][a], cols[leaf][b]);
            };
            for (size_t i = 0; i < g.size();) {
                size_t j = i + 1;
                while (j < g.size() && same(g[i], g[j])) ++j;
                next.emplace_back(g.begin() + static_cast<long>(i), g.begin() + static_cast<long>(j));
                i = j;
            }
        }
        groups = std::move(next);
    }
}

void BaseRSheet::Pipeline::diff() {
    rs.group_hidden_fields.assign(groups.size(), {});
    if (!rs.options.dynamic_diff || groups.empty()) return;
    for (DField& df : dfields) {
        if (!df.field || !(df.produced || df.field->allow_diff)) continue;
        size_t leaf = df.leaf;
        std::vector<bool> uniform(groups.size(), true);
        for (size_t g = 0; g < groups.size(); ++g) {
            const Entry* first = nullptr;
            for (size_t r : groups[g]) {
                const Entry& e = cols[leaf][r];
                if (e.is_sentinel()) continue;
                if (!first) first = &e;
                else if (!(e.value() == first->value())) {
                    uniform[g] = false;
                    break;
                }
            }
        }
        if (std::all_of(uniform.begin(), uniform.end(), [](bool u) { return u; })) {
            df.removed = true;
            continue;
        }
        for (size_t g = 0; g < groups.size(); ++g) {
            if (!uniform[g]) continue;
            for (size_t r : groups[g]) cols[leaf][r] = Entry();
            rs.group_hidden_fields[g].push_back(df.field->key);
        }
    }
}

void BaseRSheet::Pipeline::order() {
    for (auto it = sheet.order_bys.rbegin(); it != sheet.order_bys.rend(); ++it) {
        size_t leaf = leaf_of(it->field_name);
        bool reverse = it->reverse;
        SortKeys keys(cols[leaf]);
        for (std::vector<size_t>& g : groups) {
            if (keys.usable()) {
                std::stable_sort(g.begin(), g.end(),
                                 [&](size_t a, size_t b) { return reverse ? keys.less(b, a) : keys.less(a, b); });
                continue;
            }
            std::stable_sort(g.begin(), g.end(), [&](size_t a, size_t b) {
                int c = compare_entries(cols[leaf][a], cols[leaf][b]);
                return reverse ? c > 0 : c < 0;
            });
        }
    }
}

bool BaseRSheet::build() {
    auto pipeline = std::make_unique<Pipeline>(*this);
    Pipeline& p = *pipeline;
    p.build_records();
    if (!p.build_fields()) return false;
    p.project();
    p.filter();
    p.group();
    p.diff();
    p.order();
    if (p.lazy) p.drop_hidden_lazy_keys();
    n_groups_ = p.groups.size();

    // One group holding every record in order: the column moves out whole.
    bool identity = p.groups.size() == 1 && p.groups[0].size() == p.records.size();
    for (size_t i = 0; identity && i < p.groups[0].size(); ++i) identity = p.groups[0][i] == i;
    auto column = [&](size_t leaf) {
        std::vector<std::vector<Entry>> out(p.groups.size());
        if (identity) {
            out[0] = std::move(p.cols[leaf]);
            return out;
        }
        for (size_t g = 0; g < p.groups.size(); ++g) {
            out[g].reserve(p.groups[g].size());
            for (size_t r : p.groups[g]) out[g].push_back(std::move(p.cols[leaf][r]));
        }
        std::vector<Entry>().swap(p.cols[leaf]);
        return out;
    };
    size_t lazy_at = 0;
    for (const DField& df : p.dfields) {
        if (df.removed) continue;
        if (df.lazy) {
            lazy_at = rfields.size();
            continue;
        }
        RMember m;
        if (df.field) {
            m.field = do_create_field(*df.field, column(df.leaf), std::string());
        } else {
            m.subgroup = do_create_tuple_field(*df.subgroup, n_groups_);
            for (size_t k = 0; k < df.subgroup->fields.size(); ++k)
                m.subgroup->subfields.push_back(
                    do_create_field(df.subgroup->fields[k], column(df.leaf + k), df.subgroup->key));
            for (auto& f : m.subgroup->subfields)
                if (!f->hidden) m.subgroup->visible.push_back(f.get());
            m.subgroup->hidden = m.subgroup->visible.empty();
        }
        rfield_index_.emplace(m.key(), rfields.size());
        rfields.push_back(std::move(m));
    }
    for (size_t i = 0; i < rfields.size(); ++i) {
        if (rfields[i].hidden()) continue;
        if (i < lazy_at) ++lazy_visible_at_;
        visible_rfields.push_back(&rfields[i]);
    }
    // Before the fields prepare: their converters may read produced fields.
    if (p.lazy && !p.placeholders.empty()) {
        p.cols.clear();
        lazy_ = std::move(pipeline);
    }
    // The records and positions go before the texts are made, which can
    // then take their memory instead of fresh pages.
    pipeline.reset();
    prepare_fields();
    return true;
}

// Every shown field's entries are converted a record at a time, the fields
// side by side: a record's values lie together in its data, and one field's
// values of every record lie far apart. The fields' own preparation follows,
// a subgroup's after its members'.
void BaseRSheet::prepare_fields() {
    std::vector<BaseRField*> shown;
    for (RMember& m : rfields) {
        if (m.field && !m.field->hidden) shown.push_back(m.field.get());
        if (m.subgroup && !m.subgroup->hidden)
            for (auto& f : m.subgroup->subfields)
                if (!f->hidden) shown.push_back(f.get());
    }
    for (BaseRField* f : shown) f->start_prepare();
    for (size_t g = 0; g < n_groups_ && !shown.empty(); ++g) {
        size_t n = shown.front()->n_entries_in_group(g);
        for (size_t i = 0; i < n; ++i)
            for (BaseRField* f : shown) f->convert_entry(g, i);
    }
    for (BaseRField* f : shown) f->finish_prepare();
    for (RMember& m : rfields)
        if (m.subgroup) m.subgroup->finish_prepare();
}

BaseRSheet::~BaseRSheet() = default;

size_t BaseRSheet::n_visible_fields() const {
    return visible_rfields.size() + (lazy_ ? lazy_->lazy_keys.size() : 0);
}

BaseRField& BaseRSheet::visible_field(size_t i, FieldSlot& slot) {
    size_t n_lazy = lazy_ ? lazy_->lazy_keys.size() : 0;
    if (i < lazy_visible_at_ || n_lazy == 0) return *visible_rfields[i]->field;
    if (i >= lazy_visible_at_ + n_lazy) return *visible_rfields[i - n_lazy]->field;
    // The first fields built stay, up to a bound, so that a rendering of
    // modest size builds each field once, as an eager one does.
    constexpr size_t kept_fields = 4096, kept_cells = 1 << 20;
    size_t k = i - lazy_visible_at_;
    if (k < kept_.size()) return *kept_[k].rfield;
    size_t cells = lazy_->records.size();
    if (k == kept_.size() && kept_.size() < kept_fields && cells_kept_ + cells <= kept_cells) {
        lazy_->build_produced(lazy_->lazy_keys[k], kept_.emplace_back());
        cells_kept_ += cells;
        return *kept_.back().rfield;
    }
    lazy_->build_produced(lazy_->lazy_keys[k], slot);
    return *slot.rfield;
}

// A field that another field's converter or formatter reads while the
// produced fields are drawn one at a time: built once, on the first read.
const Entry* BaseRSheet::lazy_lookup(std::string_view key, size_t g, size_t i) const {
    Pipeline& p = *lazy_;
    auto produced = [&](size_t k) -> const ProducedKey& {
        return k < p.lazy_keys.size() ? p.lazy_keys[k] : p.hidden_lazy_keys[k - p.lazy_keys.size()];
    };
    if (p.lazy_index.empty())
        for (size_t k = 0; k < p.lazy_keys.size() + p.hidden_lazy_keys.size(); ++k)
            p.lazy_index.emplace(p.placeholders.front().key_text(produced(k).key), k);
    auto it = p.lazy_index.find(key);
    if (it == p.lazy_index.end()) return nullptr;
    auto [at, fresh] = p.looked_up_at.emplace(it->second, p.looked_up.size());
    if (fresh) p.build_produced(produced(it->second), p.looked_up.emplace_back());
    return &p.looked_up[at->second].rfield->groups[g][i];
}

// ------------------------------------------------------------------ text styles

size_t BaseRSheetCLI::do_render_title(size_t width) {
    const std::string& f = decleration.title_fill;
    std::string shown = make_control_visible(title);
    long cols = std::max(1, terminal_size.first);
    size_t m = std::max(static_cast<size_t>(cols), text_width(shown) + 6);
    size_t n = width / m;
    std::string bar;
    if (width > m && n != 1 && !options.disable_title_fill_repeat) {
        size_t w = m + ((static_cast<size_t>(cols) % m) / n);
        for (size_t i = 0; i < n; ++i) bar += center(shown, w, f);
        size_t len = text_width(bar);
        for (; len < width; ++len) bar += f;
    } else {
        bar = center(shown, width, f);
    }
    if (!bar.empty() && !f.empty()) {
        if (bar.compare(0, f.size(), f) != 0) bar.insert(0, f);
        if (bar.size() < f.size() || bar.compare(bar.size() - f.size(), f.size(), f) != 0) bar += f;
    }
    add_line(terminal::styled(bar, terminal::Style::bold));
    return text_width(bar);
}

void BaseRSheetCLI::do_render_description(size_t line_width, long desc_width) {
    if (description.empty()) return;
    std::vector<std::string> words = split(make_control_visible(description), " ");
    std::vector<std::string> out_lines;
    std::vector<std::string> line;
    auto joined = [](const std::vector<std::string>& ws) { return join(ws, " "); };
    for (const std::string& w : words) {
        line.push_back(w);
        if (static_cast<long>(text_width(joined(line))) >= desc_width) {
            if (line.size() > 1) {
                std::string last = line.back();
                line.pop_back();
                out_lines.push_back(joined(line));
                line = {last};
            } else {
                out_lines.push_back(joined(line));
                line.clear();
            }
        }
    }
    if (!line.empty()) out_lines.push_back(joined(line));
    for (const std::string& l : out_lines)
        add_line(terminal::styled(center(l, line_width, " "), terminal::Style::dim, terminal::Off::reset));
}

BaseRSheetCLI::TitleBreaks BaseRSheetCLI::title_breaks(long titles_width, const std::vector<long>& widths) const {
    TitleBreaks b;
    b.position = titles_width;
    for (size_t i = 0; i < widths.size(); ++i) {
        if (i == 0 || b.position + widths[i] < terminal_size.first) {
            b.position += widths[i];
        } else {
            b.before.insert(i);
            b.position = titles_width + widths[i];
        }
    }
    return b;
}

void BaseRSheetCLI::do_render_n_rows(size_t n) {
    add_line(terminal::styled("Number of rows: " + std::to_string(n), terminal::Style::dim));
}

}  // namespace zv::sheet
