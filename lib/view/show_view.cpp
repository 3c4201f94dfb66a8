// The show outputs beyond configuration, statistics and histograms:
// mappings, the partition map, users and roles, modules, indexes, masking
// rules, the roster, best practices, jobs, racks and user agents, and the
// manage command's killed jobs beside the jobs table.
#include "lib/view/show_view.h"

#include <algorithm>

#include "lib/utils/constants.h"
#include "lib/utils/errors.h"
#include "lib/utils/text.h"
#include "lib/view/core_view.h"
#include "lib/view/manage_view.h"
#include "lib/view/sheet/render/render_utils.h"
#include "lib/view/sheet/sheet.h"
#include "lib/view/templates_show.h"
#include "lib/view/view_support.h"

namespace zv {

using sheet::DataSources;
using sheet::RenderOptions;
using sheet::SheetStyle;
using namespace view_support;

namespace {

// The per-node map narrowed to the nodes of `keys`.
Value narrowed_to(const NodeDict<std::string>& all, const Value& keys) {
    // The result follows the order of `all`, not of `keys`. A node of `keys` that `all` does not
    // know is not added.
    Map m;
    for (const auto& [k, v] : all)
        if (keys.contains(Value(k))) m.set(Value(k), Value(v));
    return Value(std::move(m));
}

// Outside text shown as plain lines: control characters made visible,
// line feeds and tabs kept.
std::string visible_text(std::string_view text) { return make_control_visible(text, LineBreaks::keep); }

void print_keyed_table(const sheet::Sheet& sheet, const std::string& title, const Value& data, const ViewOptions& o,
                       std::string description = {}) {
    // Empty data prints nothing at all, not even the title. The callers for users, roles and
    // modules rely on this and make no check of their own.
    if (empty_data(data)) return;
    LikeFilter like(o.like);
    Value source = indexed_source(data, like);
    print_rendered(sheet::render(sheet, title + CoreView::get_timestamp_suffix(o.timestamp),
                                 DataSources{{"data", source}}, {.description = std::move(description)}));
}

}  // namespace

void ShowView::show_mapping(std::string_view col1, std::string_view col2, const Value& mapping, const ViewOptions& o) {
    // Anything but a filled map prints nothing.
    if (empty_data(mapping) || !mapping.is_map()) return;
    LikeFilter like(o.like);
    std::vector<Value> rows;
    // The like patterns are tried on the key only, never on the value it maps to. Each entry that
    // passes becomes a (key, value) pair, one row of the table.
    for (const auto& [k, v] : mapping.as_map())
        if (like.matches(k.str())) rows.push_back(Value::tuple({k, v}));
    Value source = by_position(rows);
    // Only the exact word "IPs" selects the IP sheet; every other col2 gets the ID sheet, though
    // the title still shows the word as given.
    const auto& sheet = col2 == "IPs" ? templates::show_mapping_to_ip_sheet() : templates::show_mapping_to_id_sheet();
    print_rendered(sheet::render(
        sheet,
        std::string(col1) + " to " + std::string(col2) + " Mappings" + CoreView::get_timestamp_suffix(o.timestamp),
        DataSources{{"mapping", source}}));
}

void ShowView::show_pmap(const Value& pmap_data, ClusterLike& cluster, const ViewOptions& o) {
    // The with selection narrows the names and ids only; pmap_data goes to the sheet whole. There
    // is no check for empty data here, so the sheet is rendered in any case.
    Value names = node_names_of(cluster, o.with_);
    Value ids = node_ids_of(cluster, o.with_);
    print_rendered(sheet::render(templates::show_pmap_sheet(),
                                 "Partition Map Analysis" + CoreView::get_timestamp_suffix(o.timestamp),
                                 DataSources{{"node_names", names}, {"node_ids", ids}, {"pmap", pmap_data}},
                                 {.common = CoreView::common(cluster)}));
}

void ShowView::show_users(const Value& users_data, const ViewOptions& o) {
    print_keyed_table(templates::show_users(), "Users", users_data, o,
                      "To see individual users metrics run 'show users statistics <username>'");
}

void ShowView::show_users_stats(ClusterLike& cluster, const Value& users_data, const ViewOptions& o) {
    if (empty_data(users_data)) return;
    LikeFilter like(o.like);
    // The like patterns are tried on the outer keys of users_data. Emptiness was tested before
    // this filter, so patterns that match nothing still lead to a render, with an empty data
    // source.
    Value data = filtered_map(users_data, [&](const Value& k, const Value&) { return like.matches(k.str()); });
    Value names = node_names_of(cluster, o.with_);
    print_rendered(sheet::render(templates::show_users_stats(),
                                 "Users Statistics" + CoreView::get_timestamp_suffix(o.timestamp),
                                 DataSources{{"data", data}, {"node_names", names}},
                                 {.common = CoreView::common(cluster)}));
}

void ShowView::show_roles(const Value& roles_data, const ViewOptions& o) {
    print_keyed_table(templates::show_roles(), "Roles", roles_data, o);
}

void ShowView::show_udfs(const Value& udfs_data, const ViewOptions& o) {
    print_keyed_table(templates::show_udfs(), "UDF Modules", udfs_data, o);
}

void ShowView::show_single_udf(const Value& udf_info, std::string_view filename, const ViewOptions& o) {
    // The file name is outside text too, so it is made visible like the fields below. The two line
    // feeds leave a blank line under the heading.
    std::string out = "UDF Content: " + visible_text(filename) + CoreView::get_timestamp_suffix(o.timestamp) + "\n\n";
    if (udf_info.is_map()) {
        for (const auto& [name, value] : udf_info.as_map()) {
            out += visible_text(name.str()) + ":\n";
            // Only the module's source, under "Content", is printed flush left with its own lines.
            // The other fields go on a line indented by two spaces.
            if (name == Value("Content")) {
                std::string content = visible_text(value.str());
                out += content;
                // The source has to end its line before the blank separator is added. A final line
                // feed of its own is not doubled, and empty content adds none.
                if (!content.empty() && content.back() != '\n') out += "\n";
            } else {
                out += "  " + visible_text(value.str()) + "\n";
            }
            out += "\n";
        }
    }
    // There is always a character to remove, since the heading alone ends in two line feeds. A
    // field "Type" of "LUA" leaves the text ending in "  LUA" and one line feed.
    out.pop_back();  // print_result ends the block
    CoreView::print_result(std::string_view(out));
}

void ShowView::show_sindex(const Value& sindexes_data, const ViewOptions& o) {
    if (empty_data(sindexes_data) || !sindexes_data.is_sequence()) return;
    LikeFilter like(o.like);
    std::vector<Value> kept;
    for (const Value& rec : sindexes_data.as_list()) {
        // Without patterns each record is kept, whatever its shape. With patterns, a record that
        // is not a map or has no "indexname" has nothing to match and is dropped.
        if (like.active()) {
            const Value* name = rec.is_map() ? rec.find(Value("indexname")) : nullptr;
            if (!name || !like.matches(name->str())) continue;
        }
        kept.push_back(rec);
    }
    // The filter may have left no record; the sheet is then still rendered, with no rows.
    Value source = by_position(kept);
    print_rendered(sheet::render(templates::show_sindex(),
                                 "Secondary Indexes" + CoreView::get_timestamp_suffix(o.timestamp),
                                 DataSources{{"data", source}}));
}

void ShowView::show_masking_rules(const Value& masking_data, const ViewOptions& o) {
    if (empty_data(masking_data) || !masking_data.is_sequence()) return;
    std::vector<Value> rules;
    // Each rule is normalized before it reaches the sheet. The like patterns are not applied to
    // masking rules.
    for (const Value& rule : masking_data.as_list()) rules.push_back(normalize_masking_rule_data(rule));
    Value source = by_position(rules);
    print_rendered(sheet::render(templates::show_masking_rules(),
                                 "Masking Rules" + CoreView::get_timestamp_suffix(o.timestamp),
                                 DataSources{{"data", source}}));
}

void ShowView::show_roster(const Value& roster_data, ClusterLike& cluster, const ViewOptions& o) {
    if (empty_data(roster_data)) return;
    Value data = roster_data;
    // The for patterns choose namespaces inside each node, not nodes. A node whose namespaces are
    // all filtered out stays in the data with an empty map, and a node whose value is not a map
    // keeps it as it is.
    if (!o.for_.empty() && data.is_map()) {
        LikeFilter for_filter(o.for_);
        for (auto& [node, per_ns] : data.as_map()) {
            if (!per_ns.is_map()) continue;
            per_ns = filtered_map(per_ns, [&](const Value& ns, const Value&) { return for_filter.matches(ns.str()); });
        }
    }
    Value names = node_names_of(cluster, o.with_);
    Value ids = node_ids_of(cluster, o.with_);
    RenderOptions r;
    // An empty style leaves the layout to the sheet. Flipping asks for Rows here but for Columns
    // in show_jobs, so the two lines cannot be exchanged.
    r.style = o.flip_output ? std::optional(SheetStyle::Rows) : std::nullopt;
    r.common = CoreView::common(cluster);
    r.dynamic_diff = o.diff;
    print_rendered(sheet::render(templates::show_roster(), "Roster" + CoreView::get_timestamp_suffix(o.timestamp),
                                 DataSources{{"data", data}, {"node_names", names}, {"node_ids", ids}}, std::move(r)));
}

void ShowView::show_best_practices(ClusterLike& cluster, const Value& failed_practices, const ViewOptions& o) {
    Value names = node_names_of(cluster, o.with_);
    Value ids = node_ids_of(cluster, o.with_);
    // The table is rendered even when failed_practices is empty, and the text below follows in
    // each case.
    print_rendered(sheet::render(templates::show_best_practices(),
                                 "Best Practices" + CoreView::get_timestamp_suffix(o.timestamp),
                                 DataSources{{"data", failed_practices}, {"node_names", names}, {"node_ids", ids}},
                                 {.common = CoreView::common(cluster)}));
    // The view points into a temporary string. It lives until the end of this full expression, so
    // it covers the call but must not be stored in a variable first.
    CoreView::print_result(std::string_view(
        "Following Zorvan's best-practices are required for optimal stability and performance.\n"
        "Descriptions of each can be found @ " +
        std::string(BEST_PRACTICES_URL)));
}

void ShowView::show_jobs(std::string_view title, ClusterLike& cluster, const Value& jobs_data,
                        const std::optional<std::vector<std::string>>& trid, const ViewOptions& o) {
    if (jobs_data.is_none() || !jobs_data.is_map()) return;
    // A node counts as refused only when its whole value is an error of kind Corrupt. Errors of
    // other kinds stay in the data and reach the sheet.
    auto refused = [](const Value& jobs) { return jobs.is_error() && error_kind(jobs) == ErrorKind::Corrupt; };
    const auto& all = jobs_data.as_map();
    // The data is only copied when some of it is left out: a cluster's jobs
    // can be many.
    Value kept;
    // An engaged trid forces the copy even when its list is empty, and an empty list then keeps no
    // job of any node.
    if (trid || std::any_of(all.begin(), all.end(), [&](const auto& entry) { return refused(entry.second); })) {
        Map data;
        for (const auto& [node, jobs] : all) {
            if (refused(jobs)) continue;
            if (trid && jobs.is_map()) {
                // Job ids are compared as whole texts. With trid "12", a node holding jobs 11 and
                // 12 keeps 12, and a node holding only 11 stays in the data with an empty map.
                data.set(node, filtered_map(jobs, [&](const Value& id, const Value&) {
                             return std::find(trid->begin(), trid->end(), id.str()) != trid->end();
                         }));
                continue;
            }
            // This is reached without a trid filter, or by a node whose value is not a map and so
            // has no jobs to filter.
            data.set(node, jobs);
        }
        kept = Value(std::move(data));
    }
    // A none `kept` means that no copy was made. When every node was refused, `kept` is an empty
    // map and not none, so the refused data is not picked up again and the next line returns.
    const Value& source = kept.is_none() ? jobs_data : kept;
    if (source.empty()) return;
    // A node left out must not come back as a row of error marks.
    Value names = narrowed_to(cluster.get_node_names(o.with_), source);
    Value ids = narrowed_to(cluster.get_node_ids(o.with_), source);
    RenderOptions r;
    r.style = o.flip_output ? std::optional(SheetStyle::Columns) : std::nullopt;
    r.common = CoreView::common(cluster);
    // The like patterns go to the renderer as selectors, so they choose fields of the table; the
    // jobs themselves are chosen by trid alone.
    r.selectors = o.like;
    r.disable_title_fill_repeat = o.flip_output;
    print_rendered(sheet::render(templates::show_jobs(),
                                 std::string(title) + CoreView::get_timestamp_suffix(o.timestamp),
                                 DataSources{{"data", source}, {"node_names", names}, {"node_ids", ids}}, std::move(r)));
}

void ShowView::show_racks(const Value& rack_data, const ViewOptions& o) {
    if (empty_data(rack_data)) return;
    Value data = squash_dict(rack_data);
    // Nodes can be present with no racks on them. One node with racks is enough to print the
    // table, which then gets all of the data; with none, not even the title appears.
    bool any = false;
    for (const auto& [node, racks] : data.as_map()) any = any || !empty_data(racks);
    if (!any) return;
    print_rendered(sheet::render(templates::show_racks(), "Racks" + CoreView::get_timestamp_suffix(o.timestamp),
                                 DataSources{{"data", data}}));
}

void ManageView::killed_jobs(ClusterLike& cluster, const Value& jobs_data, const ViewOptions& o) {
    if (empty_data(jobs_data) || !jobs_data.is_map()) return;
    // The nodes shown are those that have an entry in jobs_data, not the ones of the with
    // modifier, which is not read here.
    std::vector<std::string> keys;
    for (const auto& [k, v] : jobs_data.as_map()) keys.push_back(k.str());
    OutputNodeSelection selection = keys;
    // The selection asks the cluster for these nodes, and narrowed_to then drops any other node it
    // may return, so that no row appears without an entry in jobs_data.
    Value names = narrowed_to(cluster.get_node_names(selection), jobs_data);
    Value ids = narrowed_to(cluster.get_node_ids(selection), jobs_data);
    // A kill that failed shows why, in red, in the table and the document.
    Value data = jobs_data;
    for (auto& [node, jobs] : data.as_map()) {
        // Nodes whose value is not a map have no job records to rewrite and keep their value.
        if (!jobs.is_map()) continue;
        for (auto& [id, rec] : jobs.as_map()) {
            Value* response = rec.is_map() ? rec.find(Value("response")) : nullptr;
            // The new value is complete before the assignment, so reading the message out of the
            // very value being replaced is well defined. Afterwards the response is plain text and
            // no longer an error.
            if (response && response->is_error()) *response = Value(response->as_error().message);
        }
    }
    print_rendered(sheet::render(templates::kill_jobs(), "Kill Jobs" + CoreView::get_timestamp_suffix(o.timestamp),
                                 DataSources{{"data", data}, {"node_names", names}, {"node_ids", ids}},
                                 {.common = CoreView::common(cluster)}));
}

void ShowView::show_user_agents(ClusterLike& cluster, const Value& user_agents_data, const ViewOptions& o) {
    // Unset means that each node is shown, which is the case without a with modifier and also when
    // looking up the names fails.
    std::optional<NodeDict<std::string>> selected;
    if (o.with_) {
        try {
            selected = cluster.get_node_names(o.with_);
        } catch (const std::exception&) {
            selected.reset();  // no filtering
        }
    }
    std::vector<Value> rows;
    if (user_agents_data.is_map()) {
        for (const auto& [node, agents] : user_agents_data.as_map()) {
            // Nodes are compared by the text of their key, since the selection is keyed by
            // strings.
            if (selected && !selected->find(node.str())) continue;
            // A node without agents adds no row. A node with two agents gives two rows, both
            // carrying its name.
            if (!agents.is_sequence() || agents.size() == 0) continue;
            for (const Value& agent : agents.as_list()) {
                Map row;
                row.set(Value("node"), node);
                for (const char* key : {"client_version", "app_id", "count"}) {
                    // Fields the agent lacks are left out of the row instead of being filled in.
                    // An agent that is not a map still gives a row, with the node alone.
                    const Value* v = agent.is_map() ? agent.find(Value(key)) : nullptr;
                    if (v) row.set(Value(key), *v);
                }
                rows.push_back(Value(std::move(row)));
            }
        }
    }
    // Nothing returns early in this function: with no rows at all the sheet is still rendered,
    // over an empty source.
    Value source = by_position(rows);
    print_rendered(sheet::render(templates::user_agents_sheet(),
                                 "User Agent Information" + CoreView::get_timestamp_suffix(o.timestamp),
                                 DataSources{{"data", source}}));
}

}  // namespace zv
