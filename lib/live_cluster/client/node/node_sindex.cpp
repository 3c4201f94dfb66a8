// A node's secondary indexes and the client user agents it reports. The
// listing joins two replies: the plain one shows an index's compiled
// expression, only the "b64=true" one echoes the ZEL source a client sent.
#include <cctype>
#include <map>
#include <system_error>
#include <utility>

#include <asio/error.hpp>

#include "lib/live_cluster/client/wire/constants.h"
#include "lib/live_cluster/client/wire/msgpack.h"
#include "lib/live_cluster/client/node/node.h"
#include "lib/live_cluster/client/node/node_info_util.h"
#include "lib/utils/constants.h"
#include "lib/utils/logger.h"
#include "lib/utils/util.h"

namespace zv {

using node_info::checked_text;
using node_info::is_error_reply;
using node_info::refuse_control_chars;
using node_info::reply_text;

namespace {

Logger& log() { return get_logger("lib.live_cluster.client.node"); }

// ";"-separated records of ":"-separated fields, empty pieces dropped.
Value records_of(const std::string& text) {
    Value out = Value::empty_list();
    for (const auto& piece : info_to_list(Value(text), ";"))
        if (!piece.empty()) out.push_back(info_to_dict(Value(piece), ":"));
    return out;
}

// A missing field and one that is not text both read as empty, so callers need no check of their
// own.
std::string field_text(const Value& record, const char* key) {
    const Value* v = record.find(key);
    return v && v->is_text() ? v->as_text() : std::string();
}

// A feature the map does not mention counts as unsupported, whereas namespace_selector below
// throws for its own key.
bool feature(const std::map<std::string, bool>& features, const std::string& name) {
    auto it = features.find(name);
    return it != features.end() && it->second;
}

// "namespace" or "ns"; a feature map that does not say is refused.
std::string namespace_selector(const std::map<std::string, bool>& features) {
    auto it = features.find("namespace_query_selector_support");
    if (it == features.end())
        throw std::invalid_argument("feature map lacks namespace_query_selector_support");
    return it->second ? "namespace" : "ns";
}


// "ok" in any case succeeds; an empty reply fails with a detail of its own.
Value ok_or_fail(const std::string& reply, const std::string& message) {
    // Used for creating and deleting indexes, where silence from the node is not taken as success.
    if (lower(reply) == ZVINFO_RESPONSE_OK) return Value(std::string(ZVINFO_RESPONSE_OK));
    if (reply.empty()) throw ZVInfoError(message, "empty reply");
    throw ZVInfoResponseError(message, reply);
}

}  // namespace

asio::awaitable<Value> Node::info_sindex(RaiseException raise) {
    return call_guarded("info_sindex", [this]() -> asio::awaitable<Value> {
        std::string build = build_.value_or("");
        std::string command = node_info::at_least(build, SERVER_SINDEX_INTEGER_TYPE_FIRST_VERSION)
                                  ? "sindex-list:v=v2"
                                  : "sindex-list:";
        Value sindexes = records_of(checked_text(co_await request_info(command), "Failed to get sindex list"));
        // The plain listing has to be complete first, as the merge edits its records in place and
        // adds none of its own.
        if (node_info::at_least(build, SERVER_SINDEX_ON_ZEL_FIRST_VERSION))
            co_await merge_zel_expressions(command, sindexes);
        if (log().enabled_for(LogLevel::Debug)) log().debug(sock_name() + " sindexes: " + sindexes.str());
        co_return sindexes;
    }, raise);
}

asio::awaitable<void> Node::merge_zel_expressions(std::string command, Value& sindexes) {
    // The option follows a bare command directly and otherwise needs a separator: "sindex-list:"
    // becomes "sindex-list:b64=true", and "sindex-list:v=v2" becomes "sindex-list:v=v2;b64=true".
    std::string b64_command = command + (!command.empty() && command.back() == ':' ? "" : ";") + "b64=true";
    std::string text;
    try {
        text = reply_text(co_await request_info(b64_command));
        // Thrown into the handler just below, so an error reply is treated like a failed request.
        if (is_error_reply(text)) throw ZVInfoResponseError("Failed to get sindex list", text);
    } catch (const std::exception& e) {
        // The second listing is optional: any other failure is logged and leaves the plain listing
        // as it was. Cancellation must still reach the caller.
        if (is_cancellation(e)) throw;
        log().debug("info_sindex node=" + ip_ + " failed to get base64 sindex list: " + e.what());
        co_return;
    }
    // Keyed by namespace and index name together, so equal index names in different namespaces
    // stay apart.
    std::map<std::pair<std::string, std::string>, std::string> sources;
    Value entries = records_of(text);
    for (const auto& entry : entries.as_list()) {
        std::string exp = field_text(entry, "exp");
        // An index without an expression has nothing to decode.
        if (exp.empty() || exp == "null") continue;
        // Server-supplied bytes: the decoder bounds every size and never throws.
        if (auto src = unpack_zel_expression(exp))
            sources[{field_text(entry, "ns"), field_text(entry, "indexname")}] = std::move(*src);
    }
    if (sources.empty() || !sindexes.is_list()) co_return;
    for (auto& record : sindexes.as_list()) {
        auto it = sources.find({field_text(record, "ns"), field_text(record, "indexname")});
        // Records without a decoded source keep their compiled expression in "exp".
        if (it == sources.end()) continue;
        record["zel"] = Value(it->second);
        // The source takes the place of the compiled form, so a record does not show the same
        // expression twice.
        record["exp"] = Value("null");
    }
}

asio::awaitable<Value> Node::info_sindex_statistics(std::string namespace_, std::string indexname,
                                                    RaiseException raise) {
    return call_guarded("info_sindex_statistics", [this, namespace_, indexname]() -> asio::awaitable<Value> {
        refuse_control_chars("namespace", namespace_);
        refuse_control_chars("index name", indexname);
        co_return info_to_dict(
            Value(checked_text(co_await request_info("sindex-stat:namespace=" + namespace_ + ";indexname=" + indexname),
                               std::string(ErrorsMsgs::INFO_SERVER_ERROR_RESPONSE))));
    }, raise);
}

asio::awaitable<Value> Node::info_sindex_create(std::string index_name, std::string namespace_, std::string bin_name,
                                                std::string bin_type, std::string index_type, std::string set_,
                                                CDTContext ctx, std::string cdt_ctx_base64, std::string exp_base64,
                                                std::string zel_src, std::map<std::string, bool> feature_support) {
    return call_guarded("info_sindex_create", [=, this]() -> asio::awaitable<Value> {
        // ZEL source travels in Base64, so its line feeds never reach the command.
        for (const auto& [what, v] : {std::pair<const char*, const std::string*>{"index name", &index_name},
                                      {"namespace", &namespace_},
                                      {"bin", &bin_name},
                                      {"bin type", &bin_type},
                                      {"index type", &index_type},
                                      {"set", &set_},
                                      {"context", &cdt_ctx_base64},
                                      {"expression", &exp_base64}})
            refuse_control_chars(what, *v);
        std::string type = bin_type;
        // Only the name "numeric" is translated, and only when the feature map says so; other
        // types are sent as given.
        if (type == "numeric" && feature(feature_support, "integer_type_support")) type = "integer";
        std::string command = "sindex-create:indexname=" + index_name + ";";
        if (!index_type.empty()) command += "indextype=" + index_type + ";";
        command += namespace_selector(feature_support) + "=" + namespace_ + ";";
        if (!set_.empty()) command += "set=" + set_ + ";";
        // A structured context wins over one already encoded, so at most one "context=" field is
        // sent.
        if (!ctx.empty())
            command += "context=" + cdt_context_to_base64(ctx) + ";";
        else if (!cdt_ctx_base64.empty())
            command += "context=" + cdt_ctx_base64 + ";";
        // An expression wins over a bin name, and ZEL source wins over an expression already in
        // Base64. With neither an expression nor a bin, the command ends after the context and
        // names no type.
        if (!exp_base64.empty() || !zel_src.empty()) {
            std::string exp = zel_src.empty() ? exp_base64 : pack_zel_expression(zel_src);
            command += "exp=" + exp + ";type=" + type;
        } else if (!bin_name.empty()) {
            // For bin "age" of type "numeric" this adds "bin=age;type=numeric" with expression
            // indexing, or the older "indexdata=age,numeric" without it.
            command += feature(feature_support, "expression_indexing") ? "bin=" + bin_name + ";type=" + type
                                                                        : "indexdata=" + bin_name + "," + type;
        }
        co_return ok_or_fail(reply_text(co_await request_info_uncached(command)), "Failed to create sindex " + index_name);
    });
}

asio::awaitable<Value> Node::info_sindex_delete(std::string index_name, std::string namespace_,
                                                std::optional<std::string> set_,
                                                std::map<std::string, bool> feature_support) {
    return call_guarded("info_sindex_delete", [=, this]() -> asio::awaitable<Value> {
        refuse_control_chars("index name", index_name);
        refuse_control_chars("namespace", namespace_);
        if (set_) refuse_control_chars("set", *set_);
        // The feature map picks the namespace key: for index "idx" in "test" without a set, the
        // command is "sindex-delete:ns=test;indexname=idx" or the same with "namespace=". A map
        // lacking that entry throws before anything is sent.
        std::string command = "sindex-delete:" + namespace_selector(feature_support) + "=" + namespace_ + ";";
        if (set_) command += "set=" + *set_ + ";";
        command += "indexname=" + index_name;
        co_return ok_or_fail(reply_text(co_await request_info_uncached(command)), "Failed to delete sindex " + index_name);
    });
}

asio::awaitable<Value> Node::info_user_agents(RaiseException raise) {
    return call_guarded("info_user_agents", [this]() -> asio::awaitable<Value> {
        // The result is a list with one map per record, in the order of the reply.
        Value agents = records_of(checked_text(co_await request_info("user-agents"), "Failed to get user agents"));
        if (log().enabled_for(LogLevel::Debug)) log().debug(sock_name() + " user agents: " + agents.str());
        co_return agents;
    }, raise);
}

}  // namespace zv
