/*
 * Draws a sheet as a table with one column per field and one line per entry. Widths are settled
 * first: a field measures its texts, a subgroup then may widen its members to make room for its
 * own title, and only after that are the members' titles wrapped. do_render puts fields and
 * subgroups behind one small view so both are drawn alike, places the title columns again where
 * the terminal's edge falls, and appends headings, entries and aggregates to the shared output.
 * Widths set both padding and buffer room, so they must not change once drawing starts.
 */
#include "lib/view/sheet/render/column_rsheet.h"

#include <algorithm>

#include "lib/utils/terminal.h"
#include "lib/utils/text.h"

namespace zv::sheet {

// Greedy word wrap. A word joins the line when both widths sum to less than `width`, the strict
// comparison leaving a column for the space. With width 10, "total cost used" gives "total cost"
// (4 + 5 < 10), then "used". A single word wider than `width` is not broken and overflows its
// line, so callers that need a fit must pass at least the longest word's width.
std::vector<std::string> wrap_title(const std::string& title, const std::vector<std::string>& words, size_t width) {
    if (text_width(title) <= width || words.empty()) return {title};
    std::vector<std::string> lines;
    std::string line = words[0];
    for (size_t i = 1; i < words.size(); ++i) {
        if (text_width(words[i]) + text_width(line) < width) {
            line += ' ';
            line += words[i];
        } else {
            lines.push_back(std::move(line));
            line = words[i];
        }
    }
    lines.push_back(std::move(line));
    return lines;
}

// ------------------------------------------------------------------ fields

void RFieldColumn::do_prepare() {
    // Comes before measuring, because making control characters visible can change a text's width
    // and byte count.
    make_texts_visible();
    alignment_ = alignment();
    width = min_title_width();
    for (const auto& g : groups_converted)
        for (const CellText& t : g) {
            width = std::max(width, t.width());
            // Kept apart from the width because a UTF-8 text can take more bytes than columns; the
            // plain-text path sizes its buffer from this.
            most_bytes = std::max(most_bytes, t.view().size());
        }
    for (const std::string& t : aggregates_converted) width = std::max(width, text_width(t));
    // A subgroup's member waits: the subgroup may still widen it, and then wraps its title itself.
    if (parent_key.empty()) compute_title_lines();
}

void RFieldColumn::compute_title_lines() {
    title_lines = wrap_title(title(), title_words(), width);
    n_title_lines = title_lines.size();
}

FieldAlignment RFieldColumn::alignment() const {
    if (decleration.align) return *decleration.align;
    return decleration.projector->field_type() == FieldType::Number ? FieldAlignment::Right : FieldAlignment::Left;
}

// Fields with fewer title lines than the deepest one are padded below with the sheet's filler
// text, which is never underlined. Headings are right-aligned whatever the alignment of the
// entries.
std::string RFieldColumn::heading_line(size_t k) const {
    bool own = k < title_lines.size();
    std::string text = own ? title_lines[k] : rsheet_.decleration.subtitle_empty_line;
    return styled_title(std::move(text), width, FieldAlignment::Right, own && is_ordered_by);
}

void RFieldColumn::append_cell(std::string& out, size_t g, size_t i) const {
    append_entry_cell(out, g, i, width, alignment_);
}

std::string RFieldColumn::aggregate_cell(size_t g) const { return styled_aggregate(g, width, alignment_); }

// ------------------------------------------------------------------ subgroups

void RSubgroupColumn::do_prepare() {
    // The members must be prepared already, as their widths are summed here, and at least one must
    // be visible, since n - 1 is unsigned.
    size_t sep = text_width(sheet_.vertical_separator);
    size_t n = visible.size();
    size_t members = 0;
    for (size_t i = 0; i < n; ++i) members += member(i)->width;
    std::string title = make_control_visible(decleration.title);
    std::vector<std::string> words = split(title, " ");
    size_t longest_word = 0;
    for (const std::string& w : words) longest_word = std::max(longest_word, text_width(w));
    // Wide enough for the members with their separators and for the longest title word, so no
    // title word overflows.
    width = std::max(members + sep * (n - 1), longest_word);
    auto longest_line = [&] {
        size_t l = 0;
        for (const std::string& t : title_lines) l = std::max(l, text_width(t));
        return l;
    };
    title_lines = wrap_title(title, words, width);
    size_t longest = longest_line();
    // A title line that fills the width, or all but one column, would leave no fill on both sides
    // when centred. Both cases widen to the longest line plus two: a line of 10 turns width 10 or
    // 11 into 12. The title is wrapped again because more words may now fit on a line.
    if (longest == width || longest + 1 == width) {
        width += longest == width ? 2 : 1;
        title_lines = wrap_title(title, words, width);
    }
    size_t inner = width - sep * (n - 1);
    if (inner > members) {
        size_t d = inner - members;
        // Shares the spare columns so that members and separators add up to exactly the subgroup's
        // width; the remainder goes to the first members. Five spare columns over three members
        // add 2, 2 and 1.
        for (size_t i = 0; i < n; ++i) member(i)->width += d / n + (i < d % n ? 1 : 0);
    }
    size_t deepest = 0;
    for (size_t i = 0; i < n; ++i) {
        // Wrapped only now, against the final member widths.
        member(i)->compute_title_lines();
        deepest = std::max(deepest, member(i)->n_title_lines);
    }
    n_title_lines = deepest + title_lines.size();
}

std::string RSubgroupColumn::heading_line(size_t k) const {
    // The subgroup's own title lines come first; later lines belong to the members, whose
    // numbering restarts at zero.
    if (k < title_lines.size())
        return terminal::styled(center(title_lines[k], width, sheet_.subtitle_fill), terminal::Style::bold);
    std::string sep = sheet_.formatted_vertical_separator_func();
    std::string out;
    for (size_t i = 0; i < visible.size(); ++i) {
        if (i) out += sep;
        out += member(i)->heading_line(k - title_lines.size());
    }
    return out;
}

void RSubgroupColumn::append_cell(std::string& out, size_t g, size_t e, std::string_view sep) const {
    for (size_t i = 0; i < visible.size(); ++i) {
        if (i) out += sep;
        member(i)->append_cell(out, g, e);
    }
}

// Checks no bounds: the caller must have made room for at least most_bytes. Returns the position
// after the last byte, where the next cell starts.
char* RSubgroupColumn::write_cell(char* at, size_t g, size_t e, std::string_view sep) const {
    for (size_t i = 0; i < visible.size(); ++i) {
        if (i) at = std::copy(sep.begin(), sep.end(), at);
        at = member(i)->write_cell(at, g, e);
    }
    return at;
}

// Here `sep` is the separator's size in bytes, not its width in columns. Each member counts its
// longest text plus a full width of blanks, an upper bound that holds for every entry.
size_t RSubgroupColumn::most_bytes(size_t sep) const {
    size_t n = 0;
    for (size_t i = 0; i < visible.size(); ++i) n += (i ? sep : 0) + member(i)->most_bytes + member(i)->width;
    return n;
}

std::string RSubgroupColumn::aggregate_cell(size_t g) const {
    std::string sep = sheet_.formatted_vertical_separator_func();
    std::string out;
    for (size_t i = 0; i < visible.size(); ++i) {
        if (i) out += sep;
        out += member(i)->aggregate_cell(g);
    }
    return out;
}

// ------------------------------------------------------------------ sheet

namespace {

// The column view of one top-level member.
struct Col {
    // Exactly one of `field` and `subgroup` is set, and every method picks its branch by testing
    // `field`.
    RFieldColumn* field = nullptr;
    RSubgroupColumn* subgroup = nullptr;
    const RMember* member = nullptr;

    size_t width() const { return field ? field->width : subgroup->width; }
    size_t n_title_lines() const { return field ? field->n_title_lines : subgroup->n_title_lines; }
    std::string heading(size_t k) const { return field ? field->heading_line(k) : subgroup->heading_line(k); }
    void append_entry(std::string& out, size_t g, size_t i, std::string_view sep) const {
        field ? field->append_cell(out, g, i) : subgroup->append_cell(out, g, i, sep);
    }
    char* write_entry(char* at, size_t g, size_t i, std::string_view sep) const {
        return field ? field->write_cell(at, g, i) : subgroup->write_cell(at, g, i, sep);
    }
    // The most bytes an entry's cell takes.
    size_t most_bytes(size_t sep) const { return field ? field->most_bytes + field->width : subgroup->most_bytes(sep); }
    std::string aggregate(size_t g) const { return field ? field->aggregate_cell(g) : subgroup->aggregate_cell(g); }
};

}  // namespace

std::optional<std::string> ColumnRSheet::do_render() {
    std::vector<Col> fields;
    for (RMember* m : visible_rfields) {
        Col c;
        c.member = m;
        if (m->field) c.field = static_cast<RFieldColumn*>(m->field.get());
        else c.subgroup = static_cast<RSubgroupColumn*>(m->subgroup.get());
        fields.push_back(c);
    }
    if (fields.empty()) return std::string();

    size_t n_heading = 0;
    for (const Col& c : fields) n_heading = std::max(n_heading, c.n_title_lines());
    size_t sep = separator_width();

    std::vector<const Col*> arranged;
    for (const Col& c : fields) arranged.push_back(&c);
    if (options.title_repeat) {
        auto [titles, others] = split_title_fields(arranged, [](const Col* c) { return c->member->key(); });
        long t = 0;
        for (const Col* c : titles) t += static_cast<long>(c->width());
        if (!titles.empty()) t += static_cast<long>(sep * (titles.size() - 1));
        std::vector<long> widths;
        // Each column carries the separator before it, while the title columns' total counts only
        // those between them.
        for (const Col* c : others) widths.push_back(static_cast<long>(c->width() + sep));
        std::set<size_t> again = title_breaks(t, widths).before;
        arranged = titles;
        for (size_t i = 0; i < others.size(); ++i) {
            // The same column objects are listed again, not copied. With title column a, others b,
            // c, d and a break at index 2, the order becomes a b c a d.
            if (again.count(i)) arranged.insert(arranged.end(), titles.begin(), titles.end());
            arranged.push_back(others[i]);
        }
    }

    size_t table_width = sep * (arranged.size() - 1);
    for (const Col* c : arranged) table_width += c->width();
    size_t bar = do_render_title(table_width);
    do_render_description(bar, static_cast<long>(bar));

    std::string vsep = decleration.formatted_vertical_separator_func();
    std::vector<std::string> headings;
    for (size_t k = 0; k < n_heading; ++k) {
        std::string line;
        for (size_t i = 0; i < arranged.size(); ++i) {
            if (i) line += vsep;
            line += arranged[i]->heading(k);
        }
        headings.push_back(std::move(line));
    }
    // Lines between repeated headings: a screenful less the headings and one line, but at least
    // 24. A 50-line terminal with 3 heading lines gives 46; a 20-line one gives 24.
    long interval = std::max(24L, static_cast<long>(terminal_size.second) - static_cast<long>(n_heading) - 1);
    auto add_headings = [&] {
        for (const std::string& h : headings) add_line(h);
    };
    add_headings();

    bool any_aggregate = std::any_of(fields.begin(), fields.end(), [](const Col& c) { return c.member->has_aggregate(); });
    size_t n_lines = n_heading + 2;
    for (size_t g = 0; g < n_groups(); ++g) n_lines += fields.front().member->n_entries_in_group(g) + 1;
    // Only a capacity estimate to avoid regrowth; a wrong guess costs a reallocation, not
    // correctness.
    out_.reserve(out_.size() + n_lines * (table_width + 1 + (terminal::color_enabled() ? 16 : 0)));
    long counter = 0;
    std::string line;  // reused: one allocation for all lines
    // Without colour no cell is styled: a line's cells are written into room
    // made for the longest line there can be.
    bool plain = !terminal::color_enabled();
    // The 1 is for the line break. Sizes are in bytes, and repeated title columns count each time
    // they appear.
    size_t most_line_bytes = 1 + vsep.size() * (arranged.size() - 1);
    for (const Col* c : arranged) most_line_bytes += c->most_bytes(vsep.size());
    for (size_t g = 0; g < n_groups(); ++g) {
        size_t n = fields.front().member->n_entries_in_group(g);
        for (size_t e = 0; e < n; ++e) {
            // The headings above already serve the first entry, hence the test for zero. The
            // counter runs across groups and includes aggregate lines, but not the headings.
            if (options.title_repeat && counter != 0 && counter % interval == 0) add_headings();
            ++counter;
            if (plain) {
                size_t start = out_.size();
                out_.resize(start + most_line_bytes);
                // Taken after the resize, which may move the buffer. The line is then cut back to
                // the bytes really written.
                char* at = out_.data() + start;
                for (size_t i = 0; i < arranged.size(); ++i) {
                    if (i) at = std::copy(vsep.begin(), vsep.end(), at);
                    at = arranged[i]->write_entry(at, g, e, vsep);
                }
                *at++ = '\n';
                out_.resize(static_cast<size_t>(at - out_.data()));
                continue;
            }
            // Straight into the output: a line is written once.
            for (size_t i = 0; i < arranged.size(); ++i) {
                if (i) out_ += vsep;
                arranged[i]->append_entry(out_, g, e, vsep);
            }
            out_ += '\n';
        }
        if (any_aggregate) {
            if (options.title_repeat && counter % interval == 0) add_headings();
            ++counter;
            line.clear();
            for (size_t i = 0; i < arranged.size(); ++i) {
                if (i) line += vsep;
                line += arranged[i]->aggregate(g);
            }
            add_line(line);
        }
    }
    do_render_n_rows(n_records);
    // Moves the output out, so nothing may be added after this.
    return joined_output();
}

}  // namespace zv::sheet
