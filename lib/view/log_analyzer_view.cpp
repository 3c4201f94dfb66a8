// The log analyzer's four outputs: matching lines, counts per slice (a
// declared sheet), and the difference and latency pages (the older vertical
// table).
#include "lib/view/log_analyzer_view.h"

#include <algorithm>

#include "lib/utils/civil_time.h"
#include "lib/utils/stdout_sink.h"
#include "lib/view/core_view.h"
#include "lib/view/sheet/sheet.h"
#include "lib/view/table.h"
#include "lib/view/templates.h"
#include "lib/utils/terminal.h"

namespace zv {

namespace {

// The range from tab to carriage return covers the control characters that count as white space,
// without depending on the locale. Empty text is blank too, as all_of holds for an empty range.
bool blank(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

// Anything but a map gives an empty list, which callers take to mean there are no columns to draw.
std::vector<std::string> text_keys(const Value& map) {
    std::vector<std::string> keys;
    if (!map.is_map()) return keys;
    for (const auto& [k, v] : map.as_map()) keys.push_back(k.str());
    return keys;
}

// The page's file keys in text order.
std::vector<Value> file_keys(const Value& page) {
    // Reads the page as a map without checking, so callers must have ruled out other pages with
    // empty_page first.
    std::vector<Value> keys = page.as_map().keys();
    std::sort(keys.begin(), keys.end(), [](const Value& a, const Value& b) { return a.str() < b.str(); });
    return keys;
}

// The first file's entry that is not an error object (none reads as empty):
// its keys give the table's lines.
const Value& first_entry(const Value& page) {
    // Static because the function returns a reference, which must outlive the call when no entry
    // qualifies.
    static const Value none;
    for (const auto& [key, entry] : page.as_map())
        if (!entry.is_error()) return entry;
    return none;
}

// Judged by the first file that is not an error. A page whose files all failed is empty, as
// first_entry then yields none.
bool empty_page(const Value& page) {
    return !page.is_map() || !first_entry(page).is_map() || first_entry(page).as_map().empty();
}

// The NODE and "." cells of a row.
Map labels(const Value& node, std::string_view label) {
    // The two keys must match the fixed headings that table_columns puts first, or the cells would
    // have no column.
    Map cells;
    cells.set(Value("NODE"), node);
    cells.set(Value("."), Value(label));
    return cells;
}

// "|" under NODE, "." and every key of `keys`.
Value separator(const Value& keys) {
    Map row;
    row.set(Value("NODE"), Value("|"));
    row.set(Value("."), Value("|"));
    // Keys are written as text to match the column names. When there is no map, only the two label
    // cells are filled.
    if (keys.is_map())
        for (const auto& [k, v] : keys.as_map()) row.set(Value(k.str()), Value("|"));
    return Value(std::move(row));
}

// NODE and "." lead, followed by the times in order and then other keys such as a total.
std::vector<std::string> table_columns(const std::vector<std::string>& keys) {
    std::vector<std::string> columns = {"NODE", "."};
    auto sorted = LogAnalyzerView::_sort_list_with_string_and_datetime(keys);
    columns.insert(columns.end(), sorted.begin(), sorted.end());
    return columns;
}

// Tells a threshold such as (8, ms) from ("ops/sec", none) and the named statistics, whose first
// part is not a number.
bool is_bucket_key(const Value& k) { return k.is_tuple() && k.size() == 2 && k[0].is_number(); }

}  // namespace

void LogAnalyzerView::show_grep(std::string_view, std::string_view grep_result) {
    if (blank(grep_result)) return;
    CoreView::print_result(grep_result);
}

void LogAnalyzerView::show_grep_count(std::string_view title, const Value& grep_result, int title_every_nth) {
    if (!grep_result.is_map()) return;
    // The sheet's second source maps each file key to a record holding that same key as its node,
    // so a file is labelled by its own key.
    Map node_ids;
    for (const auto& [key, v] : grep_result.as_map()) {
        Map node;
        node.set(Value("node"), key);
        node_ids.set(key, Value(std::move(node)));
    }
    sheet::RenderOptions r;
    // Only zero or nonzero matters here; the number itself is not used as an interval, unlike on
    // the diff and latency pages.
    r.title_repeat = title_every_nth != 0;
    auto text = sheet::render(templates::grep_count_sheet(), title,
                              sheet::DataSources{{"data", grep_result}, {"node_ids", Value(std::move(node_ids))}},
                              std::move(r));
    if (text) CoreView::print_result(std::string_view(*text));
}

void LogAnalyzerView::show_grep_diff(std::string_view title, const Value& grep_result, int title_every_nth) {
    if (empty_page(grep_result)) return;
    // Copied because the diff_end flags are removed from the values below, while the caller's page
    // is const.
    Value page = grep_result;
    bool several_writers = false;
    const Value diff_end("diff_end");
    // diff_end sits among the times, so it has to be taken out before the keys become columns.
    // Whether pages carry it is decided by the first readable file.
    if (first_entry(page).get(Value("value")).contains(diff_end)) {
        for (auto& [key, entry] : page.as_map()) {
            Value* values = entry.is_map() ? entry.find(Value("value")) : nullptr;
            if (!values || !values->is_map()) continue;
            // The flag is read before the erase, which destroys the value it points to. One file
            // with it set is enough for the note.
            if (const Value* flag = values->find(diff_end); flag && flag->truthy()) several_writers = true;
            values->as_map().erase(diff_end);
        }
    }
    // Read after the removal above, so only times are left to name the columns. This file's times
    // serve for the whole table.
    const Value& first_values = first_entry(page).get(Value("value"));
    std::vector<std::string> times = text_keys(first_values);
    if (times.empty()) return;
    Table table(std::string(title), table_columns(times));
    // Each file's rows form a block of Total, Diff and separator, so they must stay in the order
    // they are inserted.
    table.ignore_sort();
    for (const Value& key : file_keys(page)) {
        const Value& entry = page.at(key);
        // A failed file still gets its three rows, without figures. This keeps the file visible
        // and every block the same height, which the title interval depends on.
        if (entry.is_error()) {
            table.insert_row(Value(), labels(key, "Total"));
            table.insert_row(Value(), labels(Value("."), "Diff"));
            table.insert_row(Value(), labels(Value("|"), "|"));
            continue;
        }
        const Value& values = entry.get(Value("value"));
        table.insert_row(values, labels(key, "Total"));
        table.insert_row(entry.get(Value("diff")), labels(Value("."), "Diff"));
        table.insert_row(separator(values));
    }
    // The interval is given in files but counted in rows, three per file: a title_every_nth of 2
    // repeats the titles every 6 rows.
    CoreView::print_result(std::string_view(table.str(title_every_nth * 3)));
    if (several_writers) {
        write_stdout("\n" +
                     terminal::styled("Input Key is not uniq, multiple writer instance (server_file:line_no) found.",
                                      terminal::Style::fg_red, terminal::Off::reset) +
                     "\n");
    }
}

bool LogAnalyzerView::show_log_latency(std::string_view title, const Value& grep_result, int title_every_nth) {
    const Value ops_key = Value::tuple({Value("ops/sec"), Value()});
    if (empty_page(grep_result)) return false;
    // The ops/sec row of the first readable file supplies the time columns; without it there is
    // nothing to line the figures up with, so the page counts as empty.
    const Value& first_ops = first_entry(grep_result).get(ops_key);
    if (!first_ops.is_map() || first_ops.as_map().empty()) return false;
    Table table(std::string(title), table_columns(text_keys(first_ops)));
    table.ignore_sort();
    std::optional<std::string> first_unit, current_unit;
    bool units_changed = false;
    size_t measures = 0;
    for (const Value& key : file_keys(grep_result)) {
        const Value& entry = grep_result.at(key);
        // A file that failed adds no rows here, whereas the diff page shows an empty block for it.
        if (!entry.is_map()) continue;
        std::vector<Value> buckets, stats;
        // Sorts the measures into thresholds and other statistics. ops/sec goes into neither,
        // since it has a fixed place between them.
        for (const auto& [measure, v] : entry.as_map()) {
            if (is_bucket_key(measure)) buckets.push_back(measure);
            else if (measure != ops_key) stats.push_back(measure);
        }
        // Compared as numbers, so 8 comes before 64; as text it would come after.
        std::stable_sort(buckets.begin(), buckets.end(),
                         [](const Value& a, const Value& b) { return a[0].as_double() < b[0].as_double(); });
        bool first_row = true;
        for (const Value& b : buckets) {
            std::string unit = b[1].str();
            // Only the first threshold row carries the file key; the rest show ".". The measure
            // (8, ms) is labelled "% >8ms".
            table.insert_row(entry.at(b), labels(first_row ? key : Value("."), "% >" + b[0].str() + unit));
            first_row = false;
            // The warning names the unit that differs from the first one: a
            // later file still in the first unit must not make it read
            // "from ms to ms".
            if (!first_unit) {
                first_unit = unit;
            } else if (unit != *first_unit) {
                units_changed = true;
                // Overwritten by each later differing unit, so ms, us, s is reported as a change
                // from ms to s.
                current_unit = unit;
            }
        }
        const Value& ops = entry.get(ops_key);
        table.insert_row(ops, labels(Value("."), "ops/sec"));
        for (const Value& s : stats) {
            // A statistic keyed (name, none) is labelled by its first part alone; any other key by
            // its whole text.
            std::string name = s.is_tuple() && s.size() > 0 ? s[0].str() : s.str();
            table.insert_row(entry.at(s), labels(Value("."), name));
        }
        table.insert_row(separator(ops));
        measures = buckets.size() + 1 + stats.size();
    }
    // One more than the measures, for the separator. Three thresholds, ops/sec and one statistic
    // make 5 measures and 6 rows, so a title_every_nth of 2 gives 12. The count comes from the
    // last file drawn.
    CoreView::print_result(std::string_view(table.str(title_every_nth * static_cast<int>(measures + 1))));
    // Beyond this point both units are set, because units_changed is raised only together with
    // current_unit and after first_unit.
    if (!units_changed) return true;
    const std::string warning = "WARNING: zvsh stopped early because latency units have changed from " + *first_unit +
                                " to " + *current_unit +
                                ".\nUse 'histogram -h <histogram> -f <datetime> to bypass this problem.";
    write_stdout(warning + "\n");  // past the pager, like the writer warning
    return false;
}

std::vector<std::string> LogAnalyzerView::_sort_list_with_string_and_datetime(const std::vector<std::string>& keys) {
    std::vector<DateTime> times;
    std::vector<std::string> others;
    for (const auto& k : keys) {
        // Keys that parse are held as times, so they sort by moment and not by spelling. The rest,
        // such as "total", are kept apart to follow them.
        if (auto t = parse_datetime(k)) times.push_back(*t);
        else others.push_back(k);
    }
    std::sort(times.begin(), times.end());
    std::sort(others.begin(), others.end());
    std::vector<std::string> out;
    for (const auto& t : times) out.push_back(t.str());
    out.insert(out.end(), others.begin(), others.end());
    return out;
}

}  // namespace zv
