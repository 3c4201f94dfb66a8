#include "lib/live_cluster/summary_controller.h"

#include <string>
#include <utility>
#include <vector>

#include "lib/help_rows.h"
#include "lib/live_cluster/fan_out.h"
#include "lib/live_cluster/get_features_controller.h"
#include "lib/live_cluster/ssh_options.h"
#include "lib/live_cluster/ssh_options_help.h"
#include "lib/utils/async.h"
#include "lib/utils/common/summary.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"
#include "lib/view/summary_view.h"

namespace zv {

namespace {

bool usable_text(const Value& v) { return v.is_text() && !v.as_text().empty(); }

const Value& none() {
    static const Value value;
    return value;
}

// Awaits a task into a place of the caller's, so tasks of different result
// types can be gathered together.
template <class T>
asio::awaitable<void> into(asio::awaitable<T> task, T& out) {
    out = co_await std::move(task);
}

// The build with the edition's letter in front: "V-8.1.0.1"; the plain
// build when the edition text names no known edition.
std::string versioned_build(const std::string& build, const Value& edition) {
    std::string e = edition.is_text() ? lower(edition.as_text()) : "";
    for (const auto& [name, prefix] : {std::pair{"valorum", "V-"}, std::pair{"pellion", "P-"},
                                       std::pair{"sartine", "S-"}})
        if (e.find(name) != std::string::npos) return prefix + build;
    return build;
}

// Who the nodes are: builds, edition texts and cluster names, and with
// them each host's lsb and uname data, both from one collection per host:
// one SSH connection, and one error line when the host fails.
struct Identity {
    Value builds, cluster_names, editions, hosts;
};

asio::awaitable<Identity> fetch_identity(Cluster& cluster, NodeSelector nodes, SSHOptions ssh) {
    std::vector<asio::awaitable<Value>> fetches;
    fetches.push_back(raw_info_value(cluster, "build", nodes));
    fetches.push_back(raw_info_value(cluster, "cluster-name", nodes));
    fetches.push_back(fan_out_value(cluster, nodes, [](Node& n) { return n.info_version(); }));
    Cluster::NodeCall host_data = [ssh](Node& n) {
        return n.info_system_statistics({"lsb", "uname"}, ssh.enable, ssh.config);
    };
    fetches.push_back(fan_out_value(cluster, nodes, std::move(host_data)));
    std::vector<Value> r = co_await gather(std::move(fetches));
    co_return Identity{std::move(r[0]), std::move(r[1]), std::move(r[2]), std::move(r[3])};
}

struct Statistics {
    FeatureInputs inputs;
    Value feature_keys;
};

asio::awaitable<Statistics> fetch_statistics(Cluster& cluster, NodeSelector nodes) {
    auto keys = fan_out_value(cluster, nodes, [](Node& n) { return n.info_feature_key(); });
    auto inputs = fetch_feature_inputs(cluster, std::move(nodes));
    Statistics s;
    // Gathered, so the two run together.
    std::vector<asio::awaitable<void>> pending;
    pending.push_back(into(std::move(keys), s.feature_keys));
    pending.push_back(into(std::move(inputs), s.inputs));
    co_await gather(std::move(pending));
    co_return s;
}

Value metadata_of(const Identity& id) {
    Map builds, versions, names, os;
    for (const auto& [node, build] : id.builds.as_map()) {
        if (!usable_text(build)) continue;
        builds.set(node, build);
        versions.set(node, Value(versioned_build(build.as_text(), id.editions.get(node))));
        const Value& name = id.cluster_names.get(node);
        if (usable_text(name)) names.set(node, name);
    }
    // A node without lsb data has no description; uname adds the kernel.
    try {
        if (id.hosts.is_map())
            for (const auto& [node, host] : id.hosts.as_map()) {
                const Value& lsb = host.is_map() ? host.get(Value("lsb")) : none();
                if (!lsb.is_map()) continue;
                Value record = lsb;
                const Value& uname = host.get(Value("uname"));
                if (uname.is_map() && usable_text(uname.get(Value("kernel_release"))))
                    record["description"] = Value(record.get(Value("description")).str() + " (" +
                                                  uname.get(Value("kernel_release")).as_text() + ")");
                os.set(node, std::move(record));
            }
    } catch (const std::exception&) {
        // Host data of an unexpected shape leaves the descriptions as they are.
    }
    Map meta;
    meta.set(Value("server_build"), Value(std::move(builds)));
    meta.set(Value("server_version"), Value(std::move(versions)));
    meta.set(Value("cluster_name"), Value(std::move(names)));
    meta.set(Value("os_version"), Value(std::move(os)));
    return Value(std::move(meta));
}

}  // namespace

SummaryController::SummaryController() {
    modifiers = {"with"};
    set_help(help_rows::summary().plus(" [" + std::string(SSH_OPTIONS_USAGE) + "]", ssh_options_modifier_help()));
}

asio::awaitable<CommandResult> SummaryController::_do_default(Words line) {
    std::vector<std::string> groups(modifiers.begin(), modifiers.end());
    bool list_view = check_arg_and_delete_from_mods(line, "-l", false, groups, mods);
    SSHOptions ssh = take_ssh_options(line, mods, groups);
    NodeSelector selected = nodes();

    Identity id;
    Statistics stats;
    std::vector<asio::awaitable<void>> parts;
    parts.push_back(into(fetch_identity(cluster(), selected, std::move(ssh)), id));
    parts.push_back(into(fetch_statistics(cluster(), selected), stats));
    co_await gather(std::move(parts));
    data_gathered();

    FeatureInputs& in = stats.inputs;
    SummaryDict summary = create_summary(in.service_stats, in.ns_stats, in.xdr_dc_stats, metadata_of(id),
                                         in.service_configs, in.ns_configs, in.security_configs, stats.feature_keys);
    SummaryView::print_summary(summary, list_view);
    co_return CommandResult();
}

}  // namespace zv
