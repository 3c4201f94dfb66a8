// A node's configuration outside XDR: the set-commands of the service,
// network, security, namespace and logging contexts, and the getters.
// A set succeeds only on a reply of exactly "ok".
#include "lib/live_cluster/client/wire/constants.h"
#include "lib/live_cluster/client/node/node.h"
#include "lib/live_cluster/client/node/node_info_util.h"
#include "lib/utils/conf_parser.h"
#include "lib/utils/constants.h"
#include "lib/utils/logger.h"
#include "lib/utils/text.h"

namespace zv {

using node_info::checked_text;
using node_info::refuse_control_chars;
using node_info::reply_text;

namespace {

Logger& log() { return get_logger("lib.live_cluster.client.node"); }

// Where a server on this host keeps its configuration file.
constexpr const char* LOCAL_SERVER_CONF = "/etc/zorvan/zorvan.conf";

// A null pointer stands for an optional value that was not given and is skipped. The first value
// refused throws, and the error carries its label, so the labels are what the user reads.
void refuse_all(std::initializer_list<std::pair<std::string_view, const std::string*>> values) {
    for (const auto& [what, v] : values)
        if (v) refuse_control_chars(what, *v);
}

std::vector<std::string> network_context(const std::string& sub) { return {"network", sub}; }

}  // namespace

// The shared send of the service, network, security and logging setters. It sends the command as
// it stands, so callers run refuse_all first. The reply must equal "ok" in full: "ok;" or "OK"
// counts as a failure. Context, parameter and value play no part in the request and only fill the
// ZVInfoConfigError.
asio::awaitable<Value> Node::set_config_plain(std::string command, std::string message,
                                              std::vector<std::string> context, std::string param,
                                              std::string value) {
    std::string reply = reply_text(co_await request_info_uncached(command));
    if (reply == ZVINFO_RESPONSE_OK) co_return Value(std::string(ZVINFO_RESPONSE_OK));
    throw ZVInfoConfigError(message, reply, *this, context, param, value);
}

asio::awaitable<Value> Node::info_set_config_service(std::string param, std::string value) {
    // The awaitable runs after this function has returned, when its parameters are gone, so the
    // lambda holds copies instead of references. The other guarded commands here do the same.
    return call_guarded("info_set_config_service", [this, param, value]() -> asio::awaitable<Value> {
        refuse_all({{"parameter", &param}, {"value", &value}});
        co_return co_await set_config_plain("set-config:context=service;" + param + "=" + value,
                                            "Failed to set service configuration parameter " + param + " to " + value,
                                            std::vector<std::string>(1, "service"), param, value);
    });
}

// The sub-context is always put before the parameter: sub-context "a", parameter "b" and value "1"
// send "set-config:context=network;a.b=1". An empty sub-context would leave a leading dot.
asio::awaitable<Value> Node::info_set_config_network(std::string param, std::string value, std::string subcontext) {
    return call_guarded("info_set_config_network", [this, param, value, subcontext]() -> asio::awaitable<Value> {
        refuse_all({{"parameter", &param}, {"value", &value}, {"sub-context", &subcontext}});
        co_return co_await set_config_plain(
            "set-config:context=network;" + subcontext + "." + param + "=" + value,
            "Failed to set network configuration parameter " + param + " to " + value, network_context(subcontext), param,
            value);
    });
}

asio::awaitable<Value> Node::info_set_config_security(std::string param, std::string value,
                                                      std::optional<std::string> subcontext) {
    return call_guarded("info_set_config_security", [this, param, value, subcontext]() -> asio::awaitable<Value> {
        refuse_all({{"parameter", &param}, {"value", &value}, {"sub-context", subcontext ? &*subcontext : nullptr}});
        std::vector<std::string> context{"security"};
        std::string name = param;
        // Presence decides here, not emptiness. With sub-context "a", parameter "b" is sent as
        // "a.b" and the error's context is security, a; without one it is sent as plain "b". The
        // error's parameter stays "b" in both cases.
        if (subcontext) {
            context.push_back(*subcontext);
            name = *subcontext + "." + param;
        }
        co_return co_await set_config_plain("set-config:context=security;" + name + "=" + value,
                                            "Failed to set security configuration parameter " + param + " to " + value,
                                            context, param, value);
    });
}

// Sends the set first and asks for the namespace list only after a refusal, to tell an unknown
// namespace from a rejected parameter. A successful set therefore costs no list request. This
// second step is why it does not go through set_config_plain.
asio::awaitable<Value> Node::info_set_config_namespace(std::string param, std::string value, std::string namespace_,
                                                       std::optional<std::string> set_,
                                                       std::optional<std::string> subcontext) {
    return call_guarded("info_set_config_namespace", [=, this]() -> asio::awaitable<Value> {
        refuse_all({{"parameter", &param},
                    {"value", &value},
                    {"namespace", &namespace_},
                    {"set", set_ ? &*set_ : nullptr},
                    {"sub-context", subcontext ? &*subcontext : nullptr}});
        // Both the parameter's prefix and the selector below depend on the build, so it must be
        // known before the command is put together.
        std::string build = (co_await gated_build("info_set_config_namespace")).as_text();
        std::string name = param;
        // "storage-engine" is never put before the parameter, and "index-type" only from the
        // version that takes it. Other sub-contexts are joined with a dot, except
        // "geo2dsphere-within", which takes a hyphen: with parameter "max-cells" it gives
        // "geo2dsphere-within-max-cells", while "storage-engine" leaves "max-cells" as it is.
        if (subcontext && *subcontext != "storage-engine" &&
            !(*subcontext == "index-type" && !node_info::at_least(build, SERVER_INDEX_TYPE_PREFIX_FIRST_VERSION)))
            name = *subcontext + (*subcontext == "geo2dsphere-within" ? "-" : ".") + param;
        // An unreadable build counts as below the version, so it gets the older "id" selector.
        std::string selector =
            node_info::at_least(build, SERVER_INFO_NAMESPACE_SELECTOR_VERSION) ? "namespace" : "id";
        std::string command = "set-config:context=namespace;" + selector + "=" + namespace_ + ";" + name + "=" + value;
        // An empty set name adds no field, so the command then names the namespace alone.
        if (set_ && !set_->empty()) command += ";set=" + *set_;
        std::string reply = reply_text(co_await request_info_uncached(command));
        if (reply == ZVINFO_RESPONSE_OK) co_return Value(std::string(ZVINFO_RESPONSE_OK));
        // The path for the error message, from outer to inner. It holds the word "set", not the
        // set's name.
        std::vector<std::string> context{"namespace"};
        if (set_) context.push_back("set");
        if (subcontext) context.push_back(*subcontext);
        std::string message = "Failed to set namespace configuration parameter " + param + " to " + value;
        Value namespaces = co_await info_namespaces();
        // Without the list the cause of the refusal can't be told apart, so the list's own error
        // becomes the result.
        if (namespaces.is_error()) {
            log().error("Failed to get namespaces while setting config: " + namespaces.str());
            co_return namespaces;
        }
        bool known = false;
        for (const auto& ns : namespaces.as_list()) known = known || ns.as_text() == namespace_;
        // The server's reply is dropped here in favour of the message for a missing namespace; it
        // is kept in the error below, where the namespace does exist.
        if (!known) throw ZVInfoResponseError(message, std::string(ErrorsMsgs::NS_DNE));
        throw ZVInfoConfigError(message, reply, *this, context, param, value);
    });
}

// Gives a map from log path to id, the direction the callers need: they know a file and must send
// its id. With RaiseException::Yes a failure is thrown into the caller's guard instead of coming
// back as an error value.
asio::awaitable<Value> Node::info_logs_ids(RaiseException raise) {
    return call_guarded("info_logs_ids", [this]() -> asio::awaitable<Value> {
        std::string text = checked_text(co_await request_info("logs"), "Failed to get log IDs");
        Value out = Value::empty_map();
        if (text.empty()) co_return out;
        // Entries are "<id>:<path>" joined by ";", and a path may hold ";"
        // or ":" itself: the id is the digits before the first ":", and a
        // piece that does not start with one continues the path before it.
        std::vector<std::pair<std::string, std::string>> entries;  // (path, id)
        for (const auto& piece : split(text, ";")) {
            if (piece.empty()) continue;
            const size_t colon = piece.find(':');
            // True only if everything before the first colon is digits, and at least one digit is
            // there. In "12:/a" the colon and the first non-digit are both at 2, so it starts an
            // entry; in "a1:b" they are at 2 and 0, so it does not.
            const bool starts_entry = colon != std::string::npos && colon > 0 &&
                                      piece.find_first_not_of("0123456789") == colon;
            if (starts_entry) {
                entries.emplace_back(piece.substr(colon + 1), piece.substr(0, colon));
            } else if (!entries.empty()) {
                // Puts back the ";" that the split removed: "0:/a;b;1:/c" becomes path "/a;b" with
                // id 0 and path "/c" with id 1.
                entries.back().first += ";" + piece;
            } else {
                throw ZVInfoError("Failed to get log IDs", "malformed entry " + piece);
            }
        }
        // If a path is listed twice, the later id wins.
        for (auto& [path, id] : entries) out[path] = Value(id);
        if (log().enabled_for(LogLevel::Debug)) log().debug(sock_name() + " log ids: " + out.str());
        co_return out;
    }, raise);
}

// Looks up the id of the log file, then sets the parameter by that id: a file with id 0 gives
// "log-set:id=0;" and the assignment. The file name is left out of the check because it is only
// looked up and never sent.
asio::awaitable<Value> Node::info_set_config_logging(std::string file, std::string param, std::string value) {
    return call_guarded("info_set_config_logging", [=, this]() -> asio::awaitable<Value> {
        refuse_all({{"parameter", &param}, {"value", &value}});
        std::string message = "Failed to set logging configuration parameter " + param + " to " + value;
        // Raising matters here: an error value would otherwise be searched as if it were the map
        // of ids.
        Value ids = co_await info_logs_ids(RaiseException::Yes);
        const Value* id = ids.find(file);
        if (!id) throw ZVInfoResponseError(message, file + " does not exist");
        co_return co_await set_config_plain("log-set:id=" + id->as_text() + ";" + param + "=" + value, message,
                                            std::vector<std::string>(1, "logging"), param, value);
    });
}

// Namespace and XDR configuration have their own commands and replies; other stanzas share one
// flat request. The namespace argument counts only for the "namespace" stanza, and an empty stanza
// asks for the configuration without a context.
asio::awaitable<Value> Node::info_get_config(std::string stanza, std::string namespace_) {
    if (stanza == "namespace") return info_namespace_config(namespace_);
    if (stanza == "xdr") return info_xdr_config();
    return call_guarded("info_get_config", [this, stanza]() -> asio::awaitable<Value> {
        refuse_control_chars("stanza", stanza);
        std::string command = stanza.empty() ? "get-config:" : "get-config:context=" + stanza;
        std::string message = stanza.empty() ? "Failed to get config" : "Failed to get config for context " + stanza;
        Value config = info_to_dict(Value(checked_text(co_await request_info(command), message)));
        if (log().enabled_for(LogLevel::Debug)) log().debug(sock_name() + " config " + stanza + ": " + config.str());
        co_return config;
    });
}

// The command must already end in "namespace=" or "id=", since the name is appended directly.
asio::awaitable<Value> Node::info_single_namespace_config(std::string getconfig_namespace_command,
                                                          std::string namespace_) {
    return call_guarded("info_single_namespace_config", [=, this]() -> asio::awaitable<Value> {
        co_return info_to_dict(co_await request_info(getconfig_namespace_command + namespace_));
    });
}

// With an empty name it covers the namespaces from namespace_list(), otherwise just the one named.
// The result is keyed by namespace in both cases, so callers read one shape.
asio::awaitable<Value> Node::info_namespace_config(std::string namespace_) {
    return call_guarded("info_namespace_config", [this, namespace_]() -> asio::awaitable<Value> {
        refuse_control_chars("namespace", namespace_);
        std::string build = (co_await gated_build("info_namespace_config")).as_text();
        std::string prefix = std::string("get-config:context=namespace;") +
                             (node_info::at_least(build, SERVER_INFO_NAMESPACE_SELECTOR_VERSION) ? "namespace=" : "id=");
        std::vector<std::string> names;
        if (!namespace_.empty())
            names.push_back(namespace_);
        else
            names = co_await namespace_list();
        std::vector<asio::awaitable<Value>> tasks;
        for (const auto& ns : names) tasks.push_back(info_single_namespace_config(prefix, ns));
        // Results are matched to names by index, so the tasks must be made in the order of names.
        std::vector<Value> results = co_await gather(std::move(tasks));
        Value out = Value::empty_map();
        for (size_t i = 0; i < names.size(); ++i) out[names[i]] = std::move(results[i]);
        co_return out;
    });
}

asio::awaitable<Value> Node::info_xdr_config() {
    return call_guarded("info_xdr_config", [this]() -> asio::awaitable<Value> {
        co_return info_to_dict(
            Value(checked_text(co_await request_info("get-config:context=xdr"), "Failed to get XDR config")));
    });
}

asio::awaitable<Value> Node::info_logging_config() {
    return call_guarded("info_logging_config", [this]() -> asio::awaitable<Value> {
        Value ids = co_await info_logs_ids(RaiseException::Yes);
        std::vector<asio::awaitable<Value>> tasks;
        std::vector<Value> files;
        for (const auto& [file, id] : ids.as_map()) {
            files.push_back(file);
            // Each file has its own guard, which raises: one failed file fails the whole command
            // rather than leaving an error among the configurations.
            tasks.push_back(call_guarded("info_logging_config", [this, id = id.as_text()]() -> asio::awaitable<Value> {
                co_return info_to_dict(Value(checked_text(co_await request_info("log/" + id),
                                                          "Failed to get logging config for " + id)),
                                       ";", ":");
            }, RaiseException::Yes));
        }
        std::vector<Value> results = co_await gather(std::move(tasks));
        Value out = Value::empty_map();
        for (size_t i = 0; i < files.size(); ++i) out[files[i]] = std::move(results[i]);
        co_return out;
    });
}

// Reads the configuration file on disk, so it answers only for a node on this host; for other
// nodes, and for a stanza the file lacks, the map is empty. The parsed file is kept in
// zv_conf_data_, so later edits to it are not seen once a non-empty result is stored.
asio::awaitable<Value> Node::info_get_originalconfig(std::string stanza) {
    return call_guarded("info_get_originalconfig", [this, stanza]() -> asio::awaitable<Value> {
        if (!localhost_) co_return Value::empty_map();
        if (zv_conf_data_.empty()) {
            // The loop below turns {"test": {"service": {"a": "1"}}} into {"test": {"a": "1"}}. It
            // copies the inner map before assigning, because that map lives inside the value being
            // replaced.
            Value parsed = parse_file(LOCAL_SERVER_CONF);
            // The namespace stanza maps each namespace straight to its
            // parameters.
            if (Value* namespaces = parsed.find("namespace"); namespaces && namespaces->is_map())
                for (auto& [ns, conf] : namespaces->as_map())
                    if (const Value* service = conf.find("service")) conf = Value(*service);
            zv_conf_data_ = std::move(parsed);
        }
        const Value* part = zv_conf_data_.find(stanza);
        co_return part ? *part : Value::empty_map();
    });
}

}  // namespace zv
