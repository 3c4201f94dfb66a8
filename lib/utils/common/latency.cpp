/*
 * Brings latency answers of two shapes into one map of nodes. Each input is first split into
 * tables and errors; a newer node's tables then serve as the template that is blanked and refilled
 * for each older node. Without newer tables the older ones pass through unchanged. Errors are
 * added last and are never used as a template.
 */
#include "lib/utils/common/latency.h"

#include "lib/utils/constants.h"

namespace zv {

namespace {

const Value NOT_AVAILABLE("N/A");

// One result parted by whether a node's value is an error; both maps keep the node as key.
struct Split {
    Map tables;
    Map failures;
};

Split split(const Value& result) {
    Split out;
    if (result.is_map())
        for (const auto& [node, v] : result.as_map()) (v.is_error() ? out.failures : out.tables).set(node, v);
    return out;
}

// The template copy of one table: every cell "N/A", then the older table's
// cells where the column titles meet, row by row.
void fill_from_old(Value& table, const Value& old_table) {
    Value* rows = table.find(Value("values"));
    if (!rows || !rows->is_sequence()) return;
    // Blanking comes before the early return below, so the newer node's figures never remain in an
    // older node's copy, even when the older table is missing or malformed.
    for (auto& row : rows->as_list())
        if (row.is_sequence())
            for (auto& cell : row.as_list()) cell = NOT_AVAILABLE;

    const Value& columns = table.get(Value("columns"));
    const Value& old_columns = old_table.get(Value("columns"));
    const Value& old_rows = old_table.get(Value("values"));
    if (!columns.is_sequence() || !old_columns.is_sequence() || !old_rows.is_sequence()) return;
    // Columns are matched by title, not by position. With template columns A, B, C and old columns
    // A, C, old cell 1 goes to cell 2 of the copy and B stays "N/A".
    for (size_t j = 0; j < columns.size(); ++j) {
        size_t at = 0;
        while (at < old_columns.size() && old_columns[at] != columns[j]) ++at;
        if (at == old_columns.size()) continue;
        List& copy_rows = rows->as_list();
        // Rows are paired by index up to the shorter table. Further template rows keep "N/A", and
        // further old rows are dropped.
        for (size_t i = 0; i < copy_rows.size() && i < old_rows.size(); ++i) {
            const Value& old_row = old_rows[i];
            if (copy_rows[i].is_sequence() && j < copy_rows[i].size() && old_row.is_sequence() && at < old_row.size())
                copy_rows[i].as_list()[j] = old_row[at];
        }
    }
}

// The template decides the shape: histograms and namespaces found only in the older node's tables
// do not appear in the result. The template is copied first, so it can be used again for the next
// node.
Value older_node_tables(const Value& template_tables, const Value& old_tables) {
    Value copy = template_tables;
    if (!copy.is_map()) return copy;
    for (auto& [histogram, kinds] : copy.as_map()) {
        if (!kinds.is_map()) continue;
        const Value& old_kinds = old_tables.get(histogram);
        if (Value* total = kinds.find(Value("total"))) fill_from_old(*total, old_kinds.get(Value("total")));
        if (Value* namespaces = kinds.find(Value("namespace")); namespaces && namespaces->is_map()) {
            const Value& old_namespaces = old_kinds.get(Value("namespace"));
            for (auto& [ns, table] : namespaces->as_map()) fill_from_old(table, old_namespaces.get(ns));
        }
    }
    return copy;
}

}  // namespace

bool is_new_latencies_version(std::string_view version) {
    if (version.empty()) return false;
    // A build that cannot be parsed makes the comparison throw; it then counts as an older server.
    try {
        return version_at_least(version, SERVER_NEW_LATENCIES_CMD_FIRST_VERSION);
    } catch (const std::exception&) {
        return false;
    }
}

Value merge_latency_results(const Value& new_result, const Value& old_result) {
    Split fresh = split(new_result);
    Split old = split(old_result);
    Map merged;
    if (fresh.tables.empty()) {
        merged = old.tables;
    } else {
        merged = fresh.tables;
        // A newer node whose request failed answers no tables at all: it
        // cannot lend the older nodes its layout.
        const Value* template_tables = &fresh.tables.entry(0).second;
        for (const auto& [node, tables] : fresh.tables)
            if (tables.is_map() && !tables.empty()) {
                template_tables = &tables;
                break;
            }
        for (const auto& [node, tables] : old.tables) merged.set(node, older_node_tables(*template_tables, tables));
    }
    // Both failure maps are added after the tables, the older one first.
    for (const Split* s : {&old, &fresh})
        for (const auto& [node, error] : s->failures) merged.set(node, error);
    return Value(std::move(merged));
}

}  // namespace zv
