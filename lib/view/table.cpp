#include "lib/view/table.h"

#include <algorithm>

#include "lib/view/sheet/render/render_utils.h"
#include "lib/utils/terminal.h"

namespace zv {

namespace {

// A cell: "N/E" for a missing value, "error" for an error object, else
// the value's text form.
std::string cell_text(const Map& row, const std::string& column) {
    const Value* v = row.find(Value(column));
    if (!v) return "N/E";
    if (v->is_error()) return "error";
    return v->str();
}

// The title centred with "~", beginning and ending with "~".
std::string title_piece(const std::string& title, size_t width) {
    std::string t = sheet::center(title, width, "~");
    if (t.empty() || t.front() != '~') t.insert(t.begin(), '~');
    if (t.back() != '~') t.push_back('~');
    return t;
}

}  // namespace

Table::Table(std::string title, std::vector<std::string> column_names, TitleFormats, Orientation)
    : title_(std::move(title)), column_names_(std::move(column_names)) {}

void Table::insert_row(Value row) {
    if (!row.is_map() || row.as_map().empty()) return;
    rows_.push_back(std::move(row.as_map()));
}

std::string Table::str(int repeat) const {
    // Column names held by some row, in order.
    std::vector<std::pair<std::string, std::string>> labels;  // (name, shown)
    for (const auto& name : column_names_) {
        bool held = std::any_of(rows_.begin(), rows_.end(), [&](const Map& r) { return r.contains(Value(name)); });
        if (held) labels.emplace_back(name, std::string(sheet::strip_space(name)));
    }
    if (labels.empty()) return "";
    size_t w0 = 0;
    for (const auto& l : labels) w0 = std::max(w0, sheet::text_width(l.second));
    std::vector<std::vector<std::string>> cells(rows_.size());
    std::vector<size_t> widths(rows_.size(), 0);
    for (size_t c = 0; c < rows_.size(); ++c) {
        for (const auto& l : labels) {
            cells[c].push_back(cell_text(rows_[c], l.first));
            widths[c] = std::max(widths[c], sheet::text_width(cells[c].back()));
        }
    }
    const size_t n = rows_.size();
    const size_t per = repeat > 0 && static_cast<size_t>(repeat) < n ? static_cast<size_t>(repeat) : n;

    std::string title_line;
    for (size_t first = 0; first < n; first += per) {
        size_t last = std::min(n, first + per);
        size_t width = w0 + 1;
        for (size_t c = first; c < last; ++c) width += widths[c] + 3;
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
                sheet::append_aligned(line, labels[li].second, w0, sheet::FieldAlignment::Left);
                line += ":   ";
            }
            sheet::append_aligned(line, cells[c][li], widths[c], sheet::FieldAlignment::Left);
            line += "   ";
        }
        // The NODE line is bold to its end.
        out += labels[li].first == "NODE" ? terminal::styled(line, terminal::Style::bold) : line;
    }
    out += "\n";
    return out;
}

}  // namespace zv
