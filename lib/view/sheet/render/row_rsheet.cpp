#include "lib/view/sheet/render/row_rsheet.h"

#include <algorithm>
#include <set>

#include "lib/utils/terminal.h"

namespace zv::sheet {

void RFieldRow::do_prepare() {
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
    return styled_aggregate(g, aggregate_widths[g], decleration.align.value_or(FieldAlignment::Left));
}

std::optional<std::string> RowRSheet::do_render() {
    std::vector<RFieldRow*> fields;
    for (RMember* m : visible_rfields) fields.push_back(static_cast<RFieldRow*>(m->field.get()));
    if (fields.empty()) return std::nullopt;

    size_t sep = separator_width();
    size_t r_width = 0, a_width = 0;
    bool any_aggregate = false;
    for (const RFieldRow* f : fields) {
        r_width = std::max(r_width, f->title_width);
        if (!f->aggregate_widths.empty()) a_width = std::max(a_width, f->aggregate_widths.front());
        any_aggregate = any_aggregate || f->has_aggregate();
    }
    a_width += 1;

    size_t n_columns = 0;
    for (size_t g = 0; g < n_groups(); ++g) n_columns = std::max(n_columns, fields.front()->n_entries_in_group(g));
    std::vector<size_t> col_width(n_columns, 0);
    for (const RFieldRow* f : fields)
        for (size_t g = 0; g < n_groups(); ++g)
            for (size_t i = 0; i < f->groups_converted[g].size(); ++i)
                col_width[i] = std::max(col_width[i], text_width(f->groups_converted[g][i].view()));

    // Columns before which the row titles stand; n_columns is the aggregate column.
    std::set<size_t> title_positions{0};
    size_t titles_width = r_width + sep;
    if (options.title_repeat) {
        // The separators do not count here.
        std::vector<long> widths(col_width.begin(), col_width.end());
        TitleBreaks breaks = title_breaks(static_cast<long>(titles_width), widths);
        title_positions.merge(breaks.before);
        if (any_aggregate && breaks.position + static_cast<long>(a_width) >= terminal_size.first)
            title_positions.insert(n_columns);
        titles_width *= title_positions.size();
    }
    size_t table_width = titles_width + n_columns * sep + a_width;
    for (size_t w : col_width) table_width += w;

    do_render_title(table_width);
    do_render_description(table_width, static_cast<long>(table_width) - 10);

    std::vector<RFieldRow*> order;
    if (options.title_repeat) {
        auto [titles, others] = split_title_fields(fields, [](const RFieldRow* f) { return f->decleration.key; });
        // A two-line terminal still gets the titles once per field.
        size_t every = static_cast<size_t>(std::max(1L, static_cast<long>(terminal_size.second) - 2));
        for (size_t i = 0; i < others.size(); ++i) {
            if (i % every == 0) order.insert(order.end(), titles.begin(), titles.end());
            order.push_back(others[i]);
        }
        if (others.empty()) order = titles;
    } else {
        order = fields;
    }

    std::string vsep = decleration.formatted_vertical_separator_func();
    out_.reserve(out_.size() + (order.size() + 1) * n_groups() * (table_width + 1));
    size_t skipped = 0;
    std::string line;  // reused: one allocation for all lines
    for (size_t g = 0; g < n_groups(); ++g) {
        const std::vector<std::string>& hidden_here = group_hidden_fields[g];
        for (RFieldRow* f : order) {
            if (std::find(hidden_here.begin(), hidden_here.end(), f->decleration.key) != hidden_here.end()) {
                ++skipped;
                continue;
            }
            std::string title = f->row_title(r_width);
            line.clear();
            bool first = true;
            auto sep = [&] {
                if (!first) line += vsep;
                first = false;
            };
            auto put = [&](const std::string& part) {
                sep();
                line += part;
            };
            bool repeated = title_positions.size() > 1;
            for (size_t i = 0; i < f->n_entries_in_group(g); ++i) {
                if (i == 0 || (repeated && title_positions.count(i))) put(title);
                sep();
                f->append_cell(line, g, i, col_width[i]);
            }
            if (any_aggregate) {
                if (title_positions.count(n_columns)) put(title);
                put(f->aggregate_cell(g));
            }
            add_line(line);
        }
        if (n_groups() > 1 && g + 1 < n_groups()) {
            std::string dashes;
            for (size_t i = 0; i < table_width; ++i) dashes += decleration.horizontal_seperator;
            add_line(terminal::styled(dashes, terminal::Style::dim));
        }
    }
    do_render_n_rows(order.size() * n_groups() - skipped);
    return joined_output();
}

}  // namespace zv::sheet
