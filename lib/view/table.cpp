/*
 * Collects rows as cell texts and prints them turned on their side: each inserted row becomes an
 * output column and each column name an output line. insert_row turns values into text at once and
 * records which names have been held by some row; str then drops the other names, measures the
 * widths and builds the title and the lines. Rendering changes nothing in the table, so it can be
 * repeated with another repeat count or after further rows.
 */
#include "lib/view/table.h"

#include <algorithm>

#include "lib/utils/text.h"
#include "lib/view/sheet/render/render_utils.h"
#include "lib/utils/terminal.h"

namespace zv {

namespace {

// A cell: "error" for an error object, else the value's text form, with
// the control characters of log text made visible.
std::string cell_text(const Value& v) { return v.is_error() ? "error" : make_control_visible(v.str()); }

// The title centred with "~", beginning and ending with "~".
std::string title_piece(const std::string& title, size_t width) {
    // Centring can leave no "~" on a side when the title fills the width, so the ends are checked
    // and added; the piece may then be wider than asked.
    std::string t = sheet::center(make_control_visible(title), width, "~");
    if (t.empty() || t.front() != '~') t.insert(t.begin(), '~');
    if (t.back() != '~') t.push_back('~');
    return t;
}

}  // namespace

Table::Table(std::string title, std::vector<std::string> column_names, TitleFormats, Orientation)
    : title_(std::move(title)), column_names_(std::move(column_names)), held_(column_names_.size(), false) {}

void Table::insert_row(const Value& row, const Map& extra) {
    const bool has_row = row.is_map() && !row.as_map().empty();
    // A row that is not a map counts as empty, yet it is still added when there are extra cells.
    if (!has_row && extra.empty()) return;
    std::vector<std::optional<std::string>> cells(column_names_.size());
    for (size_t c = 0; c < column_names_.size(); ++c) {
        const Value key(column_names_[c]);
        const Value* v = extra.find(key);
        if (!v && has_row) v = row.as_map().find(key);
        if (!v) continue;
        cells[c] = cell_text(*v);
        held_[c] = true;
    }
    // A row that matches no column name is added too and shows "N/E" throughout.
    rows_.push_back(std::move(cells));
}

std::string Table::str(int repeat) const {
    // Column names held by some row, in order: (index, name, shown).
    struct Label {
        size_t index;
        std::string name, shown;
    };
    std::vector<Label> labels;
    for (size_t i = 0; i < column_names_.size(); ++i)
        if (held_[i]) labels.push_back({i, column_names_[i], make_control_visible(trim_view(column_names_[i]))});
    // A name is marked as held only by a row that is then stored, so past this point there is at
    // least one row and the step of the title loop below cannot be 0.
    if (labels.empty()) return "";
    size_t w0 = 0;
    for (const auto& l : labels) w0 = std::max(w0, sheet::text_width(l.shown));
    // A value missing from a row shows "N/E".
    static const std::string kMissing = "N/E";
    auto cell = [&](size_t row, const Label& l) -> const std::string& {
        const auto& c = rows_[row][l.index];
        return c ? *c : kMissing;
    };
    std::vector<size_t> widths(rows_.size(), 0);
    for (size_t c = 0; c < rows_.size(); ++c)
        for (const auto& l : labels) widths[c] = std::max(widths[c], sheet::text_width(cell(c, l)));
    const size_t n = rows_.size();
    const size_t per = repeat > 0 && static_cast<size_t>(repeat) < n ? static_cast<size_t>(repeat) : n;

    std::string title_line;
    for (size_t first = 0; first < n; first += per) {
        size_t last = std::min(n, first + per);
        size_t width = w0 + 1;
        for (size_t c = first; c < last; ++c) width += widths[c] + 3;
        // A data line is w0 + 4 plus each width + 3. The title leaves out the last three blanks,
        // except before another block, whose title must start above its labels. With w0 = 4 and
        // one column of width 5, the title takes 13, or 16 if a block follows.
        if (per < n && last < n) width += 3;
        title_line += title_piece(title_, width);
    }
    std::string out = terminal::styled(title_line, terminal::Style::bold);
    for (size_t li = 0; li < labels.size(); ++li) {
        out += "\n";
        terminal::style(out, terminal::bg_clear, terminal::fg_clear);
        std::string line;
        for (size_t c = 0; c < n; ++c) {
            if (c % per == 0) {
                sheet::append_aligned(line, labels[li].shown, w0, sheet::FieldAlignment::Left);
                line += ":   ";
            }
            sheet::append_aligned(line, cell(c, labels[li]), widths[c], sheet::FieldAlignment::Left);
            line += "   ";
        }
        // The NODE line is bold to its end.
        out += labels[li].name == "NODE" ? terminal::styled(line, terminal::Style::bold) : line;
    }
    out += "\n";
    return out;
}

}  // namespace zv
