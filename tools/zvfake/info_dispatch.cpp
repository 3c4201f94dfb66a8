/*
 * Turns an info command into its value by trying a series of sources on one node and stopping at
 * the first that answers. The last source is a table of rows, each pairing a command name or
 * prefix with a handler that reads the node and fixture through the context. Fixture texts and
 * overrides pass through placeholder substitution, while table results go back as the handler made
 * them. The empty request is built on the same lookup, so whatever changes a single answer also
 * changes its line there. An empty optional means an unknown command, which differs from a known
 * command with an empty value.
 */
#include "info_dispatch.h"

#include "vocab.h"

#include <functional>

namespace zv::fake {

namespace {

using Handler = std::function<std::optional<std::string>(const InfoContext&, const std::string& command)>;

// A row with prefix false needs the whole command to equal the name. Handlers receive the full
// command, prefix included, and must pick out their own parameters.
struct Builtin {
    const char* name;
    bool prefix;  // matches every command that begins with the name
    Handler handler;
};

// An address with a colon is taken as IPv6 and bracketed, so that the port's colon stays distinct:
// address "a::b" with port 3000 gives "[a::b]:3000", and "h1" gives "h1:3000".
std::string endpoint(const std::string& address, std::uint16_t port) {
    bool v6 = address.find(':') != std::string::npos;
    return (v6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

// An empty result means the node has no port of that kind. Callers then leave out the node, or the
// port text, rather than print a zero.
std::optional<std::uint16_t> port_of(const Node& n, bool tls) {
    if (tls) return n.tls_port;
    return n.port;
}

// The list kind only decides whether alumni-only nodes appear; the reply format is the same for
// both.
enum class PeerList { peers, alumni };

// "<generation>,<default port>,[[<node id>,<tls name>,[<address>:<port>]],...]" over every
// other node of the fixture; a node without the asked kind of port is left out, and so
// is an unlisted node, and an alumni-only node from the peer lists.
std::string peers_reply(const InfoContext& ctx, bool tls, PeerList list = PeerList::peers) {
    std::string peers;
    for (const auto& other : ctx.fixture.nodes) {
        // The asking node is recognised by its address in memory, so ctx.node must be the
        // fixture's own object. A copy would list itself as its own peer.
        if (other.get() == &ctx.node || other->unlisted) continue;
        if (other->alumni_only && list == PeerList::peers) continue;
        auto port = port_of(*other, tls);
        // Skipped before the separator is added, so an omitted node leaves no stray comma.
        if (!port) continue;
        if (!peers.empty()) peers += ",";
        peers += "[" + other->node_id + "," + other->tls_name + ",[" + endpoint(other->address, *port) + "]]";
    }
    // The generation is the same constant that "peers-generation" answers, and the two must change
    // together. A node without the asked port still replies, with that field empty: "1,,[...]".
    auto own = port_of(ctx.node, tls);
    return "1," + (own ? std::to_string(*own) : std::string()) + ",[" + peers + "]";
}

// A missing port gives an empty value, not an empty optional, so the command still counts as known
// and no later source is needed.
std::string service_reply(const Node& n, std::optional<std::uint16_t> port) {
    return port ? endpoint(n.address, *port) : std::string();
}

// A command family answered from the node's structured data (vocab_*.cpp).
template <vocab::Answer (*Family)(Node&, const Fixture&, const std::string&)>
std::optional<std::string> from_data(const InfoContext& c, const std::string& command) {
    // The command family is a template argument, so each instantiation is an ordinary function
    // that fits Handler. The context is const, but its node member is a reference, so a family can
    // still modify the node.
    return Family(c.node, c.fixture, command);
}

// One row per command; add a row to teach every fake node a new command. A prefix row
// takes every command that begins with its name; the first matching row answers.
const std::vector<Builtin>& builtins() {
    // Built once, on the first call, and shared by all nodes. That works because no handler
    // captures anything: what varies comes in through the context. The punctuation in a name
    // matters for matching: "query-abort:" does not take "query-abort-all:", because the colon
    // differs from the dash. A broad prefix such as "sets" placed above a longer name that starts
    // the same way would hide that row.
    static const std::vector<Builtin> table = {
        {"node", false, [](const InfoContext& c, const std::string&) { return c.node.node_id; }},
        {"build", false, [](const InfoContext& c, const std::string&) { return c.node.build; }},
        {"connection", false,
         [](const InfoContext& c, const std::string&) {
             // Depends on the listener in the context, so one node can give different answers on
             // different connections.
             return std::string(c.listener == ListenerKind::admin ? "admin=true" : "admin=false");
         }},
        {"peers-generation", false, [](const InfoContext&, const std::string&) { return std::string("1"); }},
        {"service-clear-std", false, [](const InfoContext& c, const std::string&) { return service_reply(c.node, c.node.port); }},
        {"service-clear-alt", false, [](const InfoContext& c, const std::string&) { return service_reply(c.node, c.node.port); }},
        {"service-tls-std", false, [](const InfoContext& c, const std::string&) { return service_reply(c.node, c.node.tls_port); }},
        {"service-tls-alt", false, [](const InfoContext& c, const std::string&) { return service_reply(c.node, c.node.tls_port); }},
        {"admin-clear-std", false, [](const InfoContext& c, const std::string&) { return service_reply(c.node, c.node.admin_port); }},
        {"admin-tls-std", false, [](const InfoContext&, const std::string&) { return std::string(); }},
        {"peers-clear-std", false, [](const InfoContext& c, const std::string&) { return peers_reply(c, false); }},
        {"peers-clear-alt", false, [](const InfoContext& c, const std::string&) { return peers_reply(c, false); }},
        {"peers-tls-std", false, [](const InfoContext& c, const std::string&) { return peers_reply(c, true); }},
        {"peers-tls-alt", false, [](const InfoContext& c, const std::string&) { return peers_reply(c, true); }},
        {"alumni-clear-std", false, [](const InfoContext& c, const std::string&) { return peers_reply(c, false, PeerList::alumni); }},
        {"alumni-clear-alt", false, [](const InfoContext& c, const std::string&) { return peers_reply(c, false, PeerList::alumni); }},
        {"alumni-tls-std", false, [](const InfoContext& c, const std::string&) { return peers_reply(c, true, PeerList::alumni); }},
        {"alumni-tls-alt", false, [](const InfoContext& c, const std::string&) { return peers_reply(c, true, PeerList::alumni); }},
        {"user-agent-set:", true, from_data<vocab::user_agent_set>},
        {"user-agents", false, from_data<vocab::user_agents>},
        {"partition-info", false, from_data<vocab::partition_info>},
        // statistics
        {"statistics", false, from_data<vocab::statistics>},
        {"namespaces", false, from_data<vocab::namespaces>},
        {"namespace/", true, from_data<vocab::namespace_statistics>},
        {"sets", true, from_data<vocab::sets>},
        {"health-outliers", false, from_data<vocab::health_outliers>},
        {"best-practices", false, from_data<vocab::best_practices>},
        {"bins", false, from_data<vocab::bins>},
        // configuration
        {"get-config:", true, from_data<vocab::get_config>},
        {"set-config:", true, from_data<vocab::set_config>},
        {"logs", false, from_data<vocab::logs>},
        {"log/", true, from_data<vocab::log_sink>},
        {"log-set:", true, from_data<vocab::log_set>},
        // latency, modules, roster, racks, histograms
        {"latency:", true, from_data<vocab::latency>},
        {"latencies:", true, from_data<vocab::latencies>},
        {"udf-list", false, from_data<vocab::udf_list>},
        {"udf-get:", true, from_data<vocab::udf_get>},
        {"udf-put:", true, from_data<vocab::udf_put>},
        {"udf-remove:", true, from_data<vocab::udf_remove>},
        {"roster:", true, from_data<vocab::roster>},
        {"roster-set:", true, from_data<vocab::roster_set>},
        {"cluster-stable:", true, from_data<vocab::cluster_stable>},
        {"racks:", false, from_data<vocab::racks>},
        {"rack-ids", false, from_data<vocab::rack_ids>},
        {"hist-dump:", true, from_data<vocab::hist_dump>},
        {"histogram:", true, from_data<vocab::histogram>},
        // cluster operations, jobs, masking, checkpoints
        {"truncate", true, from_data<vocab::truncate>},
        {"recluster:", false, from_data<vocab::recluster>},
        {"quiesce", true, from_data<vocab::quiesce>},
        {"revive:", true, from_data<vocab::revive>},
        {"jobs:", true, from_data<vocab::jobs>},
        {"query-show", false, from_data<vocab::job_show>},
        {"scan-show", false, from_data<vocab::job_show>},
        {"query-abort:", true, from_data<vocab::job_abort>},
        {"scan-abort:", true, from_data<vocab::job_abort>},
        {"query-abort-all:", false, from_data<vocab::job_abort_all>},
        {"scan-abort-all:", false, from_data<vocab::job_abort_all>},
        {"masking:", true, from_data<vocab::masking>},
        {"masking-show:", true, from_data<vocab::masking_show>},
        {"checkpoint-save", true, from_data<vocab::checkpoint_save>},
        {"checkpoint-status", false, from_data<vocab::checkpoint_status>},
        // secondary indexes
        {"sindex-list:", true, from_data<vocab::sindex_list>},
        {"sindex-stat:", true, from_data<vocab::sindex_stat>},
        {"sindex-create:", true, from_data<vocab::sindex_create>},
        {"sindex-delete:", true, from_data<vocab::sindex_delete>},
        // XDR: the layout below 5.0, then the newer statistics and filters
        {"dcs", false, from_data<vocab::xdr_old>},
        {"dc/", true, from_data<vocab::xdr_old>},
        {"statistics/xdr", false, from_data<vocab::xdr_old>},
        {"get-dc-config", true, from_data<vocab::xdr_old>},
        {"get-stats:", true, from_data<vocab::get_stats>},
        {"xdr-get-filter:", true, from_data<vocab::xdr_filter>},
        // identity
        {"release", false, from_data<vocab::release>},
        {"version", false, from_data<vocab::version>},
        {"feature-key", false, from_data<vocab::feature_key>},
        {"edition", false, from_data<vocab::edition>},
        {"cluster-name", false, from_data<vocab::cluster_name>},
    };
    return table;
}

// A fixture prefix reply may name the whole request ("{request}") or what follows the prefix ("{arg}").
std::string fill_request(std::string reply, const std::string& command, const std::string& prefix) {
    // The search resumes after the inserted value, so a value that itself contains the key is not
    // expanded again and the loop ends.
    auto replace_all = [&](const std::string& key, const std::string& value) {
        for (std::size_t at = reply.find(key); at != std::string::npos; at = reply.find(key, at + value.size()))
            reply.replace(at, key.size(), value);
    };
    replace_all("{request}", command);
    // The caller has already matched the prefix, so the command is at least that long and substr
    // cannot throw. With prefix "histogram:" and command "histogram:type=x", "{arg}" becomes
    // "type=x".
    replace_all("{arg}", command.substr(prefix.size()));
    return reply;
}

}  // namespace

// The order of the steps is the precedence: moving one changes which source wins when several know
// the command.
std::optional<std::string> answer_info(const InfoContext& ctx, const std::string& command) {
    const Node& n = ctx.node;
    if (auto it = n.overrides.find(command); it != n.overrides.end()) {
        // An override that is present but holds no value makes the command unknown, even when the
        // fixture or the table could answer it.
        if (!it->second) return std::nullopt;
        return substitute_placeholders(*it->second, n, ctx.fixture);
    }
    // Comes ahead of the fixture's own replies, and its text is returned without a substitution
    // step here.
    if (auto parked = parked_reply(n, ctx.fixture, command)) return parked;
    if (auto it = n.info.find(command); it != n.info.end()) return substitute_placeholders(it->second, n, ctx.fixture);
    // The first matching prefix in the container's order wins. The request text is filled in
    // before the node placeholders are substituted.
    for (const auto& [prefix, reply] : n.info_prefix)
        if (command.compare(0, prefix.size(), prefix) == 0)
            return substitute_placeholders(fill_request(reply, command, prefix), n, ctx.fixture);
    // A command shorter than a prefix never matches it: "set" compared with "sets" is unequal.
    for (const auto& b : builtins())
        if (b.prefix ? command.compare(0, std::char_traits<char>::length(b.name), b.name) == 0 : command == b.name)
            return b.handler(ctx, command);
    return std::nullopt;
}

// A fixture reply for the empty request replaces the whole payload. Otherwise the lines are the
// node id, the build and the fixture's plain commands; other rows of the built-in table are not
// listed.
std::string answer_empty_request(const InfoContext& ctx) {
    const Node& n = ctx.node;
    if (auto it = n.info.find(""); it != n.info.end()) return substitute_placeholders(it->second, n, ctx.fixture);
    std::string out;
    // Going through answer_info lets overrides apply here too. A command that an override makes
    // unknown loses its line.
    auto add = [&](const std::string& name) {
        if (auto v = answer_info(ctx, name)) out += name + "\t" + *v + "\n";
    };
    add("node");
    add("build");
    // The two names already added are skipped to avoid double lines. A name containing ":", "/" or
    // "=" is taken to carry parameters and is left out.
    for (const auto& [name, _] : n.info)
        if (name != "node" && name != "build" && name.find_first_of(":/=") == std::string::npos) add(name);
    return out;
}

}  // namespace zv::fake
