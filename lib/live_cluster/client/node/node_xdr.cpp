// A node's cross-datacenter replication: its datacenters, their statistics,
// configuration and filters, and the set-commands that shape them. Servers
// changed the XDR layout at 5.0, so nearly every method looks at the build
// first; the build and the datacenter list come from the node's caches, so
// the many readings of one command cost one round trip each.
#include <algorithm>
#include <utility>

#include <asio/error.hpp>

#include "lib/live_cluster/client/wire/constants.h"
#include "lib/live_cluster/client/node/node.h"
#include "lib/live_cluster/client/node/node_info_util.h"
#include "lib/utils/constants.h"
#include "lib/utils/logger.h"
#include "lib/utils/util.h"

namespace zv {

using node_info::at_least;
using node_info::checked_text;
using node_info::is_error_reply;
using node_info::raise_error;
using node_info::refuse_control_chars;
using node_info::reply_text;

namespace {

// Reads and changes a node's cross-datacenter replication through info commands whose spelling
// depends on the server's build. Readings over several datacenters or namespaces start one task
// per name, gather them and pair the results with the names by position. The per-namespace
// readings first settle the datacenters, then read each one's configuration for the namespaces it
// ships, then ask for those. Set-commands check the names, pick the datacenter keyword for the
// build, send the command uncached and accept nothing but an exact "ok". The general parameter
// command looks at the datacenter list after a refusal, to tell an unknown datacenter from a
// rejected value.
Logger& log() { return get_logger("lib.live_cluster.client.node"); }

using Names = std::vector<std::string>;
using OptionalNames = std::optional<Names>;

bool new_layout(const std::string& build) { return at_least(build, SERVER_NEW_XDR5_VERSION); }

// Pieces of `text` split at `delimiter`, empty ones dropped.
Names pieces(const std::string& text, std::string_view delimiter) {
    // With "," as delimiter, "a,,b," gives "a" and "b", and an empty text gives no names rather
    // than one empty name.
    Names out;
    for (auto& piece : info_to_list(Value(text), delimiter))
        if (!piece.empty()) out.push_back(std::move(piece));
    return out;
}

// Needs a list of texts. Callers rule out an error value first, or ask for the list with raising
// on.
Names texts_of(const Value& list) {
    Names out;
    for (const auto& v : list.as_list()) out.push_back(v.as_text());
    return out;
}

bool contains(const Names& names, const std::string& name) {
    return std::find(names.begin(), names.end(), name) != names.end();
}


// An error value whose text is `message`, raised.
[[noreturn]] void raise_plain(const std::string& message) { throw OwnMessageError(message); }

// The set-commands succeed on exactly "ok"; "OK" and an empty reply are
// refusals too, told with the reply itself.
Value exact_ok(const std::string& reply, const std::string& message) {
    if (reply == ZVINFO_RESPONSE_OK) return Value(std::string(ZVINFO_RESPONSE_OK));
    // Lowering the reply catches "OK" and "Ok", which go with the empty reply to ZVInfoError; any
    // other text goes to ZVInfoResponseError as the server's own refusal.
    std::string lowered = lower(reply);
    if (reply.empty() || lowered == ZVINFO_RESPONSE_OK)
        throw ZVInfoError(message, reply.empty() ? std::string("empty reply") : reply);
    throw ZVInfoResponseError(message, reply);
}

// Accepts "all" or a whole number with an optional sign, such as "120" or "+30"; refuses "", "-"
// and "1.5". The size of the number is not limited here.
bool valid_rewind(const std::string& rewind) {
    if (rewind == "all") return true;
    size_t start = !rewind.empty() && (rewind[0] == '+' || rewind[0] == '-') ? 1 : 0;
    // The length test is needed because all_of is true for an empty range, which would let a lone
    // "+" through.
    return rewind.size() > start &&
           std::all_of(rewind.begin() + long(start), rewind.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Pairs names with the gathered values, in list order.
Value paired(const Names& names, std::vector<Value> values) {
    // Needs a value for each name, in the same order. If a name is given twice, the later value
    // replaces the earlier one.
    Value out = Value::empty_map();
    for (size_t i = 0; i < names.size(); ++i) out[names[i]] = std::move(values[i]);
    return out;
}

// The command is taken by value so that it lives in the coroutine until the request is awaited;
// callers pass temporaries and gather later. The reply goes to the parser without checked_text, so
// no error-reply check is made here.
asio::awaitable<Value> fetch_dict(Node* node, std::string command) {
    co_return info_to_dict(co_await node->request_info(std::move(command)));
}

}  // namespace

// ---- readings ----------------------------------------------------------------

asio::awaitable<Value> Node::info_dcs(RaiseException raise) {
    return call_guarded("info_dcs", [this]() -> asio::awaitable<Value> {
        std::string build = (co_await gated_build("info_dcs")).as_text();
        Names names;
        if (new_layout(build)) {
            // Parsed without the error-reply check: a server that answers
            // the XDR context with an error has no datacenters to list.
            Value config = info_to_dict(co_await request_info("get-config:context=xdr"));
            const Value* dcs = config.find("dcs");
            // The new layout lists datacenters in one field separated by commas, the old one in a
            // whole reply separated by semicolons. A missing field leaves the list empty, while an
            // error reply to the old command fails the reading.
            if (dcs && dcs->is_text()) names = pieces(dcs->as_text(), ",");
        } else {
            names = pieces(checked_text(co_await request_info("dcs"), "Failed to get DCs"), ";");
        }
        Value out = Value::empty_list();
        for (auto& name : names) out.push_back(Value(std::move(name)));
        co_return out;
    }, raise);
}

asio::awaitable<Value> Node::info_XDR_statistics(RaiseException raise) {
    return call_guarded("info_XDR_statistics", [this]() -> asio::awaitable<Value> {
        std::string build = (co_await gated_build("info_XDR_statistics")).as_text();
        // The node-wide statistics command belongs to the old layout. Newer builds get an empty
        // map with no request sent, so callers can ask without looking at the build.
        if (new_layout(build)) co_return Value::empty_map();
        co_return info_to_dict(
            Value(checked_text(co_await request_info("statistics/xdr"), "Failed to get XDR statistics")));
    }, raise);
}

asio::awaitable<Value> Node::info_dc_statistics(std::string dc, RaiseException raise) {
    return call_guarded("info_dc_statistics", [this, dc]() -> asio::awaitable<Value> {
        refuse_control_chars("datacenter", dc);
        // The build is read directly rather than through gated_build, so that the failure can name
        // the datacenter. raise_plain does not return, which makes as_text() valid below.
        Value build = co_await info_build();
        if (build.is_error()) {
            log().error(build.str());
            raise_plain("Unable to get stats for dc " + dc + " : " + build.str());
        }
        // For a datacenter A this is "get-stats:context=xdr;dc=A" in the new layout and "dc/A" in
        // the old.
        std::string command = new_layout(build.as_text()) ? "get-stats:context=xdr;dc=" + dc : "dc/" + dc;
        co_return info_to_dict(
            Value(checked_text(co_await request_info(command), "Failed to get DC statistics for " + dc)));
    }, raise);
}

asio::awaitable<Value> Node::info_all_dc_statistics(OptionalNames dcs, RaiseException raise) {
    return call_guarded("info_all_dc_statistics", [this, dcs]() -> asio::awaitable<Value> {
        Names names;
        // A given list is used as it stands, even when empty, which leads to an empty map. Without
        // one the node's own list is fetched, and its failure ends the reading.
        if (dcs) {
            names = *dcs;
        } else {
            Value listed = co_await info_dcs();
            if (listed.is_error()) raise_plain("Unable to get dcs : " + listed.str());
            names = texts_of(listed);
        }
        std::vector<asio::awaitable<Value>> tasks;
        for (const auto& dc : names) tasks.push_back(info_dc_statistics(dc));
        co_return paired(names, co_await gather(std::move(tasks)));
    }, raise);
}

asio::awaitable<Value> Node::info_xdr_dc_namespaces_statistics(std::string dc, Names namespaces,
                                                               RaiseException raise) {
    return call_guarded("info_xdr_dc_namespaces_statistics", [this, dc, namespaces]() -> asio::awaitable<Value> {
        refuse_control_chars("datacenter", dc);
        // The names are checked before any task is made, because fetch_dict does not check them.
        // One bad name therefore refuses the whole call, not just its own entry.
        for (const auto& ns : namespaces) refuse_control_chars("namespace", ns);
        std::vector<asio::awaitable<Value>> tasks;
        for (const auto& ns : namespaces)
            tasks.push_back(fetch_dict(this, "get-stats:context=xdr;dc=" + dc + ";namespace=" + ns));
        co_return paired(namespaces, co_await gather(std::move(tasks)));
    }, raise);
}

asio::awaitable<Value> Node::info_xdr_single_dc_config(std::string dc, RaiseException raise) {
    return call_guarded("info_xdr_single_dc_config", [this, dc]() -> asio::awaitable<Value> {
        refuse_control_chars("datacenter", dc);
        // This form belongs to the new layout and is sent whatever the build is.
        // info_xdr_dcs_config calls it after checking the build; a direct caller has to do the
        // same.
        co_return info_to_dict(Value(checked_text(co_await request_info("get-config:context=xdr;dc=" + dc),
                                                  "Failed to get XDR DC config for " + dc)));
    }, raise);
}

asio::awaitable<Value> Node::info_xdr_dcs_config(OptionalNames dcs, RaiseException raise) {
    return call_guarded("info_xdr_dcs_config", [this, dcs]() -> asio::awaitable<Value> {
        Value build, listed;
        if (dcs) {
            build = co_await info_build();
        } else {
            // Neither request needs the other's result here, so they are gathered together; got[0]
            // is the build and got[1] the list, as they were pushed.
            std::vector<asio::awaitable<Value>> both;
            both.push_back(info_build());
            both.push_back(info_dcs());
            auto got = co_await gather(std::move(both));
            build = std::move(got[0]);
            listed = std::move(got[1]);
        }
        // The build's error is dealt with before the list's, because the list's handling reads the
        // build as text.
        if (build.is_error()) {
            log().error(build.str());
            raise_error(build);
        }
        if (!dcs && listed.is_error()) {
            if (new_layout(build.as_text())) log().error(listed.str());
            raise_error(listed);
        }
        Names names = dcs ? *dcs : texts_of(listed);
        // The new layout is asked once per datacenter, so each name gets an entry. The old layout
        // answers for all datacenters in one reply, which is then cut down to the names wanted.
        if (new_layout(build.as_text())) {
            std::vector<asio::awaitable<Value>> tasks;
            for (const auto& dc : names) tasks.push_back(info_xdr_single_dc_config(dc));
            co_return paired(names, co_await gather(std::move(tasks)));
        }
        // Older servers know one of two spellings; a value holding ":" (a
        // host and port) is joined back to its field.
        std::optional<std::string> text;
        try {
            text = reply_text(co_await request_info("get-dc-config"));
        } catch (const std::exception& e) {
            // A cancelled operation must stop here. Taking it for an unknown spelling would send a
            // second request after the cancellation.
            if (is_cancellation(e)) throw;
            log().debug("get-dc-config on " + sock_name() + " failed, trying get-dc-config: : " + e.what());
        }
        // The second try stands outside the handler because co_await is not allowed inside a catch
        // block; an empty `text` carries the failure over to this line.
        if (!text) text = reply_text(co_await request_info("get-dc-config:"));
        if (is_error_reply(*text)) throw ZVInfoResponseError("Failed to get XDR DC config", *text);
        // Entries are split at ";" and their fields at ":", and each entry is keyed by whichever
        // of the two name fields it has.
        Value all = info_to_dict_multi_level(Value(*text), {"dc-name", "DC_Name"}, ";", ":", DropFields::Keep);
        Value out = Value::empty_map();
        // A wanted name that the server did not report is left out without an error, so callers
        // must look entries up with find, as shipped_namespaces does.
        for (auto& [dc, config] : all.as_map())
            if (dc.is_text() && contains(names, dc.as_text())) out[dc] = std::move(config);
        co_return out;
    }, raise);
}

asio::awaitable<Value> Node::info_xdr_dc_single_namespace_config(std::string dc, std::string namespace_,
                                                                 RaiseException raise) {
    return call_guarded("info_xdr_dc_single_namespace_config", [this, dc, namespace_]() -> asio::awaitable<Value> {
        refuse_control_chars("datacenter", dc);
        refuse_control_chars("namespace", namespace_);
        co_return info_to_dict(
            Value(checked_text(co_await request_info("get-config:context=xdr;dc=" + dc + ";namespace=" + namespace_),
                               "Failed to get XDR config for DC " + dc + " and namespace " + namespace_)));
    }, raise);
}

asio::awaitable<Value> Node::info_xdr_dc_namespaces_config(std::string dc, Names namespaces, RaiseException raise) {
    return call_guarded("info_xdr_dc_namespaces_config", [this, dc, namespaces]() -> asio::awaitable<Value> {
        std::vector<asio::awaitable<Value>> tasks;
        // Name checks happen inside each single reading, so a bad namespace fails its own task,
        // unlike in the statistics counterpart, which checks all names up front.
        for (const auto& ns : namespaces) tasks.push_back(info_xdr_dc_single_namespace_config(dc, ns));
        co_return paired(namespaces, co_await gather(std::move(tasks)));
    }, raise);
}

namespace {

// The datacenters a per-namespace reading covers: the given ones, else the
// node's list (a failed list fails the reading).
asio::awaitable<Names> chosen_dcs(Node& node, const OptionalNames& dcs, const char* failure) {
    // An empty list counts as none given and falls back to the node's own list. This differs from
    // info_all_dc_statistics, where an empty list means no datacenters.
    if (dcs && !dcs->empty()) co_return *dcs;
    Value listed = co_await node.info_dcs();
    if (listed.is_error()) {
        std::string message = failure + listed.str();
        log().error(message);
        raise_plain(message);
    }
    co_return texts_of(listed);
}

// The namespaces a datacenter ships, kept to `wanted` when given.
asio::awaitable<Names> shipped_namespaces(Node& node, std::string dc, OptionalNames wanted, std::string failure) {
    Names one{dc};
    Value configs = co_await node.info_xdr_dcs_config(std::move(one));
    // Points at the error of the whole reading or at this datacenter's entry, so one pair of tests
    // below covers both. It points into `configs`, which must stay unchanged while it is in use.
    const Value* config = configs.is_error() ? &configs : configs.find(dc);
    if (!config) raise_plain(failure + "no configuration");
    if (config->is_error()) raise_plain(failure + config->str());
    const Value* shipped = config->find("namespaces");
    // A missing field is a failure, but a field that is present and empty gives no names, and the
    // datacenter then ends with an empty map.
    if (!shipped || !shipped->is_text()) raise_plain(failure + "no namespaces in its configuration");
    Names names;
    // The configuration's order is kept and wanted names that are not shipped are dropped: "a,b,c"
    // with c, a and z wanted gives a, c.
    for (auto& ns : pieces(shipped->as_text(), ","))
        if (!wanted || contains(*wanted, ns)) names.push_back(std::move(ns));
    co_return names;
}

}  // namespace

asio::awaitable<Value> Node::info_all_xdr_namespaces_statistics(OptionalNames namespaces, OptionalNames dcs,
                                                                RaiseException raise) {
    return call_guarded("info_all_xdr_namespaces_statistics", [this, namespaces, dcs]() -> asio::awaitable<Value> {
        std::string build = (co_await gated_build("info_all_xdr_namespaces_statistics")).as_text();
        // Builds below the new layout get an empty map before any datacenter is asked about.
        if (!new_layout(build)) co_return Value::empty_map();
        Names names = co_await chosen_dcs(*this, dcs, "Could not retrieve dcs: ");
        std::vector<asio::awaitable<Value>> tasks;
        // Each datacenter needs two steps in order, its shipped namespaces and then their
        // statistics. Wrapping both in one task keeps that order inside a datacenter while the
        // datacenters are gathered together.
        for (const auto& dc : names)
            tasks.push_back(call_guarded("info_all_xdr_namespaces_statistics", [this, dc, namespaces]() -> asio::awaitable<Value> {
                Names shipped = co_await shipped_namespaces(*this, dc, namespaces, "Could not get stats for dc " + dc + " : ");
                co_return co_await info_xdr_dc_namespaces_statistics(dc, shipped);
            }, RaiseException::Yes));
        co_return paired(names, co_await gather(std::move(tasks)));
    }, raise);
}

asio::awaitable<Value> Node::info_xdr_namespaces_config(OptionalNames namespaces, OptionalNames dcs,
                                                        RaiseException raise) {
    return call_guarded("info_xdr_namespaces_config", [this, namespaces, dcs]() -> asio::awaitable<Value> {
        std::string build = (co_await gated_build("info_xdr_namespaces_config")).as_text();
        // The same gate as for the statistics: an old build gives an empty map, not an error.
        if (!new_layout(build)) co_return Value::empty_map();
        Names names = co_await chosen_dcs(*this, dcs, "Could not retrieve dcs: ");
        std::vector<asio::awaitable<Value>> tasks;
        for (const auto& dc : names)
            tasks.push_back(call_guarded("info_xdr_namespaces_config", [this, dc, namespaces]() -> asio::awaitable<Value> {
                // A datacenter whose configuration cannot be read, or has no namespaces field,
                // raises here before any of its namespaces is asked for. The prefix puts its name
                // into the message.
                Names shipped = co_await shipped_namespaces(*this, dc, namespaces, "Could not get config for dc " + dc + " : ");
                co_return co_await info_xdr_dc_namespaces_config(dc, shipped);
            }, RaiseException::Yes));
        co_return paired(names, co_await gather(std::move(tasks)));
    }, raise);
}

asio::awaitable<Value> Node::info_get_xdr_filter(OptionalNames dcs, RaiseException raise) {
    return call_guarded("info_get_xdr_filter", [this, dcs]() -> asio::awaitable<Value> {
        Names names;
        if (dcs) {
            names = *dcs;
        } else {
            Value listed = co_await info_dcs();
            // The list's own error is raised unchanged, without the added wording that chosen_dcs
            // gives it.
            if (listed.is_error()) raise_error(listed);
            names = texts_of(listed);
        }
        std::vector<asio::awaitable<Value>> tasks;
        for (const auto& dc : names)
            tasks.push_back(call_guarded("info_get_xdr_filter", [this, dc]() -> asio::awaitable<Value> {
                refuse_control_chars("datacenter", dc);
                // An error reply would parse to no namespaces: a failure, not an empty answer.
                std::string message = "Failed to get XDR filter for DC " + dc;
                // The filters are read twice, as plain text and in base64. Both replies must pass
                // the check before anything is merged.
                std::string plain = checked_text(co_await request_info("xdr-get-filter:dc=" + dc), message);
                std::string encoded = checked_text(co_await request_info("xdr-get-filter:dc=" + dc + ";b64=true"), message);
                Value filters = info_to_dict_multi_level(Value(plain), {"namespace"});
                Value encoded_filters = info_to_dict_multi_level(Value(encoded), {"namespace"});
                // The base64 text is added beside the plain one: a plain entry with exp=P and an
                // encoded one with exp=Q end as exp=P, b64-exp=Q. A namespace found in the plain
                // listing alone stays without "b64-exp"; one found in the base64 listing alone
                // means the two replies disagree and fails the task.
                for (const auto& [ns, fields] : encoded_filters.as_map()) {
                    Value* filter = filters.find(ns);
                    if (!filter) throw ZVInfoError(message, "namespace " + ns.str() + " only in the base64 listing");
                    if (const Value* exp = fields.find("exp")) (*filter)["b64-exp"] = *exp;
                }
                co_return filters;
            }, RaiseException::Yes));
        co_return paired(names, co_await gather(std::move(tasks)));
    }, raise);
}

// ---- set-commands --------------------------------------------------------------

namespace {

// Raising is asked for explicitly, because texts_of needs a list and could not work on an error
// value.
asio::awaitable<Names> dc_list(Node& node) { co_return texts_of(co_await node.info_dcs(RaiseException::Yes)); }

// "dc" from the 5.0 layout, "datacenter" below it.
asio::awaitable<std::string> dc_key(Node& node, const char* method) {
    // If the build cannot be read this throws, so a set-command that awaits the key first is not
    // sent with a guessed keyword.
    std::string build = (co_await node.gated_build(method)).as_text();
    co_return new_layout(build) ? "dc" : "datacenter";
}

}  // namespace

asio::awaitable<Value> Node::info_set_config_xdr_create_dc(std::string dc) {
    return call_guarded("info_set_config_xdr_create_dc", [this, dc]() -> asio::awaitable<Value> {
        refuse_control_chars("datacenter", dc);
        std::string message(ErrorsMsgs::DC_CREATE_FAIL);
        // An existing name is refused before the server is asked to create it, which gives a clear
        // reason. The list can be older than the server's state, so the reply below still decides.
        if (contains(co_await dc_list(*this), dc)) throw ZVInfoResponseError(message, std::string(ErrorsMsgs::DC_EXISTS));
        std::string key = co_await dc_key(*this, "info_set_config_xdr_create_dc");
        // Commands that change the server go out uncached: an answer from a cache would report
        // success without the command being sent again.
        co_return exact_ok(
            reply_text(co_await request_info_uncached("set-config:context=xdr;" + key + "=" + dc + ";action=create")),
            message);
    });
}

asio::awaitable<Value> Node::info_set_config_xdr_delete_dc(std::string dc) {
    return call_guarded("info_set_config_xdr_delete_dc", [this, dc]() -> asio::awaitable<Value> {
        refuse_control_chars("datacenter", dc);
        std::string message(ErrorsMsgs::DC_DELETE_FAIL);
        // The reverse of the test in create: the datacenter must be in the node's list, or nothing
        // is sent. Names are compared exactly, including case.
        if (!contains(co_await dc_list(*this), dc)) throw ZVInfoResponseError(message, std::string(ErrorsMsgs::DC_DNE));
        std::string key = co_await dc_key(*this, "info_set_config_xdr_delete_dc");
        co_return exact_ok(
            reply_text(co_await request_info_uncached("set-config:context=xdr;" + key + "=" + dc + ";action=delete")),
            message);
    });
}

asio::awaitable<Value> Node::info_set_config_xdr_add_namespace(std::string dc, std::string namespace_,
                                                               std::optional<std::string> rewind) {
    return call_guarded("info_set_config_xdr_add_namespace", [this, dc, namespace_, rewind]() -> asio::awaitable<Value> {
        refuse_control_chars("datacenter", dc);
        refuse_control_chars("namespace", namespace_);
        std::string message(ErrorsMsgs::DC_NS_ADD_FAIL);
        // The datacenter's existence is not looked up here; an unknown one shows in the server's
        // reply, which exact_ok passes on with the message.
        std::string key = co_await dc_key(*this, "info_set_config_xdr_add_namespace");
        std::string command = "set-config:context=xdr;" + key + "=" + dc + ";namespace=" + namespace_ + ";action=add";
        // An empty rewind counts as none. A malformed one is refused before sending; a good one is
        // appended last, as in ";action=add;rewind=30".
        if (rewind && !rewind->empty()) {
            if (!valid_rewind(*rewind)) throw ZVInfoResponseError(message, std::string(ErrorsMsgs::INVALID_REWIND));
            command += ";rewind=" + *rewind;
        }
        co_return exact_ok(reply_text(co_await request_info_uncached(command)), message);
    });
}

asio::awaitable<Value> Node::info_set_config_xdr_remove_namespace(std::string dc, std::string namespace_) {
    return call_guarded("info_set_config_xdr_remove_namespace", [this, dc, namespace_]() -> asio::awaitable<Value> {
        refuse_control_chars("datacenter", dc);
        refuse_control_chars("namespace", namespace_);
        std::string key = co_await dc_key(*this, "info_set_config_xdr_remove_namespace");
        // Differs from adding a namespace in its action and in taking no rewind; the reply is
        // judged by the same exact test.
        co_return exact_ok(reply_text(co_await request_info_uncached("set-config:context=xdr;" + key + "=" + dc +
                                                                     ";namespace=" + namespace_ + ";action=remove")),
                           std::string(ErrorsMsgs::DC_NS_REMOVE_FAIL));
    });
}

asio::awaitable<Value> Node::info_set_config_xdr_add_node(std::string dc, std::string node) {
    return call_guarded("info_set_config_xdr_add_node", [this, dc, node]() -> asio::awaitable<Value> {
        refuse_control_chars("datacenter", dc);
        // The address is checked for control characters and nothing more. Its form is left to the
        // server, which receives it unchanged as node-address-port.
        refuse_control_chars("node", node);
        std::string key = co_await dc_key(*this, "info_set_config_xdr_add_node");
        co_return exact_ok(reply_text(co_await request_info_uncached("set-config:context=xdr;" + key + "=" + dc +
                                                                     ";node-address-port=" + node + ";action=add")),
                           std::string(ErrorsMsgs::DC_NODE_ADD_FAIL));
    });
}

asio::awaitable<Value> Node::info_set_config_xdr_remove_node(std::string dc, std::string node) {
    return call_guarded("info_set_config_xdr_remove_node", [this, dc, node]() -> asio::awaitable<Value> {
        refuse_control_chars("datacenter", dc);
        refuse_control_chars("node", node);
        std::string key = co_await dc_key(*this, "info_set_config_xdr_remove_node");
        // The address goes out as the caller wrote it, so it has to match what the server holds
        // for the removal to find it.
        co_return exact_ok(reply_text(co_await request_info_uncached("set-config:context=xdr;" + key + "=" + dc +
                                                                     ";node-address-port=" + node + ";action=remove")),
                           std::string(ErrorsMsgs::DC_NODE_REMOVE_FAIL));
    });
}

asio::awaitable<Value> Node::info_set_config_xdr(std::string param, std::string value, std::optional<std::string> dc,
                                                 std::optional<std::string> namespace_) {
    return call_guarded("info_set_config_xdr", [=, this]() -> asio::awaitable<Value> {
        refuse_control_chars("parameter", param);
        refuse_control_chars("value", value);
        // An empty name counts as none given.
        const bool has_dc = dc && !dc->empty();
        const bool has_ns = namespace_ && !namespace_->empty();
        if (has_dc) refuse_control_chars("datacenter", *dc);
        if (has_ns) refuse_control_chars("namespace", *namespace_);
        // Thrown before any request is sent, since the command built below has no form for a
        // namespace without its datacenter.
        if (has_ns && !has_dc) throw std::invalid_argument("Namespace must be accompanied by a dc.");
        std::string command = "set-config:context=xdr;" + param + "=" + value;
        // With parameter p, value v, datacenter A and namespace n, a new-layout server gets
        // "set-config:context=xdr;p=v;dc=A;namespace=n". The build is looked up for the keyword
        // when a datacenter is given and not otherwise.
        if (has_dc) command += ";" + co_await dc_key(*this, "info_set_config_xdr") + "=" + *dc;
        if (has_ns) command += ";namespace=" + *namespace_;
        std::string reply = reply_text(co_await request_info_uncached(command));
        // The same exact match as in exact_ok, written out here because a refusal needs the
        // context and parameter for its error.
        if (reply == ZVINFO_RESPONSE_OK) co_return Value(std::string(ZVINFO_RESPONSE_OK));
        std::string message = "Failed to set XDR configuration parameter " + param + " to " + value;
        std::vector<std::string> context{"xdr"};
        if (has_dc) {
            context.push_back("dc");
            // Looked up after a refusal, so a successful command costs no list request. If the
            // list itself cannot be read, that failure is raised instead of the server's reply.
            if (!contains(co_await dc_list(*this), *dc))
                throw ZVInfoResponseError(message, std::string(ErrorsMsgs::DC_DNE));
        }
        if (has_ns) context.push_back("namespace");
        // The context runs from the outermost level inwards, "xdr", "dc", "namespace", as far as
        // names were given. It uses "dc" even where the command said "datacenter".
        throw ZVInfoConfigError(message, reply, *this, context, param, value);
    });
}

}  // namespace zv
