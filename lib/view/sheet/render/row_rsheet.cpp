/*
 * Draws one line per visible field and one column per record, with the aggregate in a last column.
 * A first pass over the fields gathers the column widths, then the places of the row titles and
 * the table width are settled, and a second pass draws the lines group by group. What the second
 * pass needs from the first is held in local vectors indexed by field or column, because the
 * fields themselves may be rebuilt in between.
 */
#include "lib/view/sheet/render/row_rsheet.h"

#include <algorithm>
#include <set>

#include "lib/utils/terminal.h"

namespace zv::sheet {

void RFieldRow::do_prepare() {
    // Comes before the measuring, so that the widths below belong to the texts as this call leaves
    // them.
    make_texts_visible();
    title_width = text_width(title());
    aggregate_widths.clear();
    for (const std::string& t : aggregates_converted) aggregate_widths.push_back(text_width(t));
}

std::string RFieldRow::row_title(size_t width) const {
    return styled_title(title(), width, FieldAlignment::Left, is_ordered_by);
}

void RFieldRow::append_cell(std::string& out, size_t g, size_t i, size_t width) const {
    append_entry_cell(out, g, i, width, decleration.align.value_or(FieldAlignment::Left));
}

std::string RFieldRow::aggregate_cell(size_t g) const {
    // Pads to this group's own aggregate width, which do_prepare must have filled in.
    return styled_aggregate(g, aggregate_widths[g], decleration.align.value_or(FieldAlignment::Left));
}

std::optional<std::string> RowRSheet::do_render() {
    // Fields are read through visible_field only: a produced field is built
    // when measured and again when drawn, and never kept.
    size_t n_fields = n_visible_fields();
    // Returns before the title and description are drawn, so a sheet without fields yields nothing
    // at all.
    if (n_fields == 0) return std::nullopt;
    FieldSlot slot;
    // All calls share one slot, so a returned reference should be used only until the next call.
    auto field_at = [&](size_t k) -> RFieldRow& { return static_cast<RFieldRow&>(visible_field(k, slot)); };

    size_t sep = separator_width();
    size_t r_width = 0, a_width = 0;
    bool any_aggregate = false;
    size_t n_columns = 0;
    std::vector<size_t> col_width;
    std::vector<bool> is_title(n_fields);
    for (size_t k = 0; k < n_fields; ++k) {
        const RFieldRow& f = field_at(k);
        r_width = std::max(r_width, f.title_width);
        if (!f.aggregate_widths.empty()) a_width = std::max(a_width, f.aggregate_widths.front());
        any_aggregate = any_aggregate || f.has_aggregate();
        // The first field fixes the number of columns as the size of its largest group: groups of
        // 2 and 5 records give 5 columns, whose widths start at 0.
        if (k == 0) {
            for (size_t g = 0; g < n_groups(); ++g) n_columns = std::max(n_columns, f.n_entries_in_group(g));
            col_width.assign(n_columns, 0);
        }
        // Widths are shared by all groups, so that a column lines up from one group to the next.
        for (size_t g = 0; g < n_groups(); ++g)
            for (size_t i = 0; i < f.groups_converted[g].size() && i < n_columns; ++i)
                col_width[i] = std::max(col_width[i], f.groups_converted[g][i].width());
        // Remembered by position, so that the drawing order can be worked out without building the
        // fields again.
        is_title[k] = decleration.title_field_keys.count(f.decleration.key) > 0;
    }
    a_width += 1;

    // Columns before which the row titles stand; n_columns is the aggregate column.
    std::set<size_t> title_positions{0};
    size_t titles_width = r_width + sep;
    if (options.title_repeat) {
        // The separators do not count here.
        std::vector<long> widths(col_width.begin(), col_width.end());
        // Adds the columns where title_breaks wants the titles again; column 0 is in the set
        // already. The aggregate column joins them when it would reach the terminal's right edge.
        TitleBreaks breaks = title_breaks(static_cast<long>(titles_width), widths);
        title_positions.merge(breaks.before);
        if (any_aggregate && breaks.position + static_cast<long>(a_width) >= terminal_size.first)
            title_positions.insert(n_columns);
        // The titles take up their width once per position: a width of 12 with the separator, at 3
        // positions, comes to 36.
        titles_width *= title_positions.size();
    }
    size_t table_width = titles_width + n_columns * sep + a_width;
    for (size_t w : col_width) table_width += w;

    do_render_title(table_width);
    // The subtraction is done on a signed number, as a table narrower than 10 would wrap round to
    // a huge width otherwise: 6 gives -4.
    do_render_description(table_width, static_cast<long>(table_width) - 10);

    // The fields in drawing order: with title repetition, the title fields
    // again before every screenful of the others.
    auto in_order = [&](auto&& draw) {
        if (!options.title_repeat) {
            for (size_t k = 0; k < n_fields; ++k) draw(k);
            return;
        }
        std::vector<size_t> titles;
        for (size_t k = 0; k < n_fields; ++k)
            if (is_title[k]) titles.push_back(k);
        // A two-line terminal still gets the titles once per field.
        size_t every = static_cast<size_t>(std::max(1L, static_cast<long>(terminal_size.second) - 2));
        size_t others = 0;
        for (size_t k = 0; k < n_fields; ++k) {
            if (is_title[k]) continue;
            // Only fields that are not titles are counted. On a terminal of 24 lines `every` is
            // 22, so the titles are drawn before the others numbered 0, 22, 44 and so on.
            if (others++ % every == 0)
                for (size_t t : titles) draw(t);
            draw(k);
        }
        // If all fields are title fields, the loop above has drawn nothing, so they are drawn here
        // once.
        if (others == 0)
            for (size_t t : titles) draw(t);
    };
    size_t n_order = 0;
    // A trial run that only counts. Repeated title lines are included, which both the reservation
    // and the row count below rely on.
    in_order([&](size_t) { ++n_order; });

    std::string vsep = decleration.formatted_vertical_separator_func();
    // The extra line per group leaves room for the dashes between groups. Escape sequences and
    // multi-byte characters are not counted, so the text may still grow.
    out_.reserve(out_.size() + (n_order + 1) * n_groups() * (table_width + 1));
    size_t skipped = 0;
    std::string line;  // reused: one allocation for all lines
    for (size_t g = 0; g < n_groups(); ++g) {
        const std::vector<std::string>& hidden_here = group_hidden_fields[g];
        in_order([&](size_t k) {
            const RFieldRow& f = field_at(k);
            // Fields can be hidden in one group and shown in another. The return leaves only this
            // call, and the order goes on with the next field.
            if (std::find(hidden_here.begin(), hidden_here.end(), f.decleration.key) != hidden_here.end()) {
                ++skipped;
                return;
            }
            std::string title = f.row_title(r_width);
            line.clear();
            bool first = true;
            // Puts the separator before each part except the line's first, so that no line starts
            // or ends with one.
            auto sep = [&] {
                if (!first) line += vsep;
                first = false;
            };
            auto put = [&](const std::string& part) {
                sep();
                line += part;
            };
            bool repeated = title_positions.size() > 1;
            for (size_t i = 0; i < f.n_entries_in_group(g); ++i) {
                if (i == 0 || (repeated && title_positions.count(i))) put(title);
                sep();
                f.append_cell(line, g, i, col_width[i]);
            }
            if (any_aggregate) {
                // With no records n_columns is 0, which is in the set from the start, so the title
                // still stands before the aggregate.
                if (title_positions.count(n_columns)) put(title);
                put(f.aggregate_cell(g));
            }
            add_line(line);
        });
        // The dashes go between groups only, never after the last one.
        if (n_groups() > 1 && g + 1 < n_groups()) {
            std::string dashes;
            for (size_t i = 0; i < table_width; ++i) dashes += decleration.horizontal_seperator;
            add_line(terminal::styled(dashes, terminal::Style::dim));
        }
    }
    // Counts drawn lines, not fields: an order of 12 over 2 groups with 3 lines hidden gives 21.
    do_render_n_rows(n_order * n_groups() - skipped);
    return joined_output();
}

}  // namespace zv::sheet
