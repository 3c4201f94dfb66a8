// A node's statistics: service, namespaces, sets, bins, and the server's
// own health-outlier and best-practice reports. Values stay the texts the
// server wrote; the callers convert what they show.
#include "lib/live_cluster/client/node/node.h"

#include <optional>
#include <string_view>

#include "lib/live_cluster/client/node/node_info_util.h"
#include "lib/utils/constants.h"
#include "lib/utils/logger.h"

namespace zv {

using node_info::checked_reply;
using node_info::checked_text;
using node_info::refuse_control_chars;

namespace {

// Asks one node for its statistics by info command and turns the text replies into maps and lists.
// A reading sends its command, has the reply checked for failure and hands the text to a parser,
// all inside call_guarded, which receives the caller's choice of raising. Wider readings build on
// narrower ones: the statistics of all namespaces start from the namespace list and then gather
// one reading per name. Two helpers stay outside the guard and throw straight to their caller: the
// raw namespace list and the build look-up, whose result decides whether bins are asked for at
// all.
Logger& log() { return get_logger("lib.live_cluster.client.node"); }

// The text at `key` of a parsed reply, read from its text table when it has
// one: a large reply's values are not all built for one look-up.
std::optional<std::string_view> text_at(const Value& fields, std::string_view key) {
    // When a text table exists its answer is final: a key missing from it ends the look-up without
    // trying the map. The returned view points into `fields`, so it must be used before that value
    // is changed or destroyed.
    if (const TextTable* t = fields.is_map() ? fields.as_map().texts() : nullptr) {
        for (size_t i = 0; i < t->size(); ++i)
            if (t->key(i) == key) return t->value(i);
        return std::nullopt;
    }
    const Value& v = fields.get(Value(key));
    if (v.is_text()) return std::string_view(v.as_text());
    return std::nullopt;
}

// Takes off one character at most: "a=1;;" becomes "a=1;", and an empty text stays empty. The
// empty test must come first, since back() on an empty string is undefined.
std::string drop_one_trailing(std::string text, char c) {
    if (!text.empty() && text.back() == c) text.pop_back();
    return text;
}

}  // namespace

// Turns a failed build look-up into an exception, so callers can use as_text() on the result
// without testing it for an error first.
asio::awaitable<Value> Node::gated_build(const std::string& method) {
    Value build = co_await info_build();
    if (build.is_error()) {
        log().error(build.str());
        const auto& cause = build.as_error().cause;
        // The stored cause is thrown again as it was, so handlers still see its own type; an error
        // without a cause becomes a ZVInfoError carrying its text.
        if (cause) std::rethrow_exception(cause);
        throw ZVInfoError(build.str());
    }
    (void)method;
    co_return build;
}

asio::awaitable<Value> Node::info_statistics(RaiseException raise) {
    return call_guarded("info_statistics", [this]() -> asio::awaitable<Value> {
        // The reply is parsed where it is: a million fields are not copied first.
        std::string command = "statistics";
        Value reply = co_await request_info(std::move(command));
        // The text reply goes to the parser without passing through a new string. A reply that is
        // not text takes the checked_text path with the same failure message.
        Value stats = reply.is_text() ? info_to_dict(checked_reply(reply, "Failed to get statistics"))
                                      : info_to_dict(Value(checked_text(reply, "Failed to get statistics")));
        // The level is tested first because str() would write out the whole map even when the line
        // is not logged.
        if (log().enabled_for(LogLevel::Debug)) log().debug(sock_name() + " statistics: " + stats.str());
        co_return stats;
    }, raise);
}

// Has no guard of its own, so a failure throws; info_namespaces awaits it inside its own guard.
asio::awaitable<std::vector<std::string>> Node::namespace_list() {
    std::string text = checked_text(co_await request_info("namespaces"), "Failed to get namespaces");
    co_return info_to_list(Value(text), ";");
}

asio::awaitable<Value> Node::info_namespaces(RaiseException raise) {
    return call_guarded("info_namespaces", [this]() -> asio::awaitable<Value> {
        Value list = Value::empty_list();
        for (auto& ns : co_await namespace_list()) list.push_back(Value(std::move(ns)));
        if (log().enabled_for(LogLevel::Debug)) log().debug(sock_name() + " namespaces: " + list.str());
        co_return list;
    }, raise);
}

asio::awaitable<Value> Node::info_namespace_statistics(std::string namespace_, RaiseException raise) {
    return call_guarded("info_namespace_statistics", [this, namespace_]() -> asio::awaitable<Value> {
        // The name is pasted into the command text, so it is checked before the command is built.
        refuse_control_chars("namespace", namespace_);
        Value stats = info_to_dict(Value(checked_text(co_await request_info("namespace/" + namespace_),
                                                      "Failed to get namespace statistics for " + namespace_)));
        // A reply with type "unknown" is answered with an empty map instead of that placeholder
        // field. A reply without a type compares unequal and is kept. The view from text_at is
        // finished with before `stats` is replaced.
        if (text_at(stats, "type") == "unknown") stats = Value::empty_map();
        if (log().enabled_for(LogLevel::Debug)) log().debug(sock_name() + " namespace " + namespace_ + ": " + stats.str());
        co_return stats;
    }, raise);
}

asio::awaitable<Value> Node::info_all_namespace_statistics(RaiseException raise) {
    return call_guarded("info_all_namespace_statistics", [this]() -> asio::awaitable<Value> {
        Value namespaces = co_await info_namespaces();
        // The list may come back as an error value rather than an exception. It is handed on as
        // the result, because the loop below needs a real list.
        if (namespaces.is_error()) co_return namespaces;
        // Asked together, so that they travel in one message rather than one
        // round trip each.
        std::vector<asio::awaitable<Value>> reads;
        for (const auto& ns : namespaces.as_list()) reads.push_back(info_namespace_statistics(ns.as_text()));
        auto pending = gather(std::move(reads));
        std::vector<Value> stats = co_await std::move(pending);
        Value out = Value::empty_map();
        // Names and results are matched by position, so `reads` must be filled in list order with
        // no name skipped. An error value is stored under its namespace like any other result.
        for (size_t i = 0; i < stats.size(); ++i) out[namespaces.as_list()[i]] = std::move(stats[i]);
        co_return out;
    }, raise);
}

asio::awaitable<Value> Node::info_set_statistics(std::string namespace_, std::string set_, RaiseException raise) {
    return call_guarded("info_set_statistics", [this, namespace_, set_]() -> asio::awaitable<Value> {
        refuse_control_chars("namespace", namespace_);
        refuse_control_chars("set", set_);
        std::string text = checked_text(co_await request_info("sets/" + namespace_ + "/" + set_),
                                        "Failed to get set statistics");
        // The single entry may be closed by ";", which is not part of its last value: "a=1:b=2;"
        // is parsed as "a=1:b=2".
        Value stats = info_colon_to_dict(Value(drop_one_trailing(std::move(text), ';')));
        if (log().enabled_for(LogLevel::Debug)) log().debug(sock_name() + " set " + namespace_ + "/" + set_ + ": " + stats.str());
        co_return stats;
    }, raise);
}

asio::awaitable<Value> Node::info_all_set_statistics(RaiseException raise) {
    return call_guarded("info_all_set_statistics", [this]() -> asio::awaitable<Value> {
        std::string text = checked_text(co_await request_info("sets"), "Failed to get set statistics");
        std::vector<std::string> entries = info_to_list(Value(text), ";");
        // The listing closes each entry with ";", so the last piece is the empty text after it:
        // "x;y;" splits into "x", "y" and "", and the loop sees two entries.
        entries.pop_back();
        Value out = Value::empty_map();
        for (const auto& entry : entries) {
            Value fields = info_colon_to_dict(Value(entry));
            Value ns, set;
            // The namespace and set fields have several spellings. They are tried in this order
            // and the first one present wins, so "ns_name" is preferred to "ns".
            for (const char* k : {"ns_name", "namespace", "ns"})
                if (const Value* v = fields.find(k)) { ns = *v; break; }
            for (const char* k : {"set_name", "set"})
                if (const Value* v = fields.find(k)) { set = *v; break; }
            Value key = Value::tuple({ns, set});
            // Entries with the same namespace and set share one map. A first entry with a=1 and a
            // second with a=2 and b=3 end as a=2, b=3: later fields overwrite earlier ones and the
            // rest stay.
            Value& merged = out[key];
            if (!merged.is_map()) merged = Value::empty_map();
            for (const auto& [k, v] : fields.as_map()) merged.as_map().set(k, v);
        }
        if (log().enabled_for(LogLevel::Debug)) log().debug(sock_name() + " sets: " + out.str());
        co_return out;
    }, raise);
}

asio::awaitable<Value> Node::info_health_outliers(RaiseException raise) {
    return call_guarded("info_health_outliers", [this]() -> asio::awaitable<Value> {
        std::string text = checked_text(co_await request_info("health-outliers"), "Failed to get health outliers");
        Value out = Value::empty_map();
        // The number is the place in this reply, from "outlier0" up, so the same key can mean
        // another outlier in the next reading.
        size_t i = 0;
        for (const auto& piece : info_to_list(Value(text), ";"))
            out["outlier" + std::to_string(i++)] = info_colon_to_dict(Value(piece));
        if (log().enabled_for(LogLevel::Debug)) log().debug(sock_name() + " health outliers: " + out.str());
        co_return out;
    }, raise);
}

asio::awaitable<Value> Node::info_best_practices(RaiseException raise) {
    return call_guarded("info_best_practices", [this]() -> asio::awaitable<Value> {
        Value fields = info_to_dict(Value(checked_text(co_await request_info("best-practices"),
                                                       "Failed to get best practices")));
        Value out = Value::empty_list();
        const Value failed = fields.get("failed_best_practices");
        // Both a missing field and the word "none" give an empty list; otherwise "x,y" gives two
        // names.
        if (failed.is_text() && failed.as_text() != "none")
            for (auto& name : info_to_list(failed, ",")) out.push_back(Value(std::move(name)));
        if (log().enabled_for(LogLevel::Debug)) log().debug(sock_name() + " failed best practices: " + out.str());
        co_return out;
    }, raise);
}

asio::awaitable<Value> Node::info_bin_statistics(RaiseException raise) {
    return call_guarded("info_bin_statistics", [this]() -> asio::awaitable<Value> {
        std::string build = (co_await gated_build("info_bin_statistics")).as_text();
        // From the removal version on, the answer is an empty map and "bins" is not sent.
        if (node_info::at_least(build, SERVER_INFO_BINS_REMOVAL_VERSION)) co_return Value::empty_map();
        std::string text = checked_text(co_await request_info("bins"), "Failed to get bin statistics");
        std::vector<std::string> entries = info_to_list(Value(text), ";");
        entries.pop_back();
        Value out = Value::empty_map();
        for (const auto& entry : entries) {
            auto parts = info_to_list(Value(entry), ":");
            // An entry needs a name and a statistics part around ":". One entry without them fails
            // the whole reading, and parts after the second are not used.
            if (parts.size() < 2) throw ZVInfoError("Failed to parse bin statistics", entry);
            std::string stats;
            // The second part mixes counters with bare names. Items holding "=" are kept and
            // joined with ";" for the parser: "p=1,q=2,name" becomes "p=1;q=2".
            for (const auto& item : info_to_list(Value(parts[1]), ","))
                if (item.find('=') != std::string::npos) stats += (stats.empty() ? "" : ";") + item;
            out[parts[0]] = info_to_dict(Value(stats));
        }
        if (log().enabled_for(LogLevel::Debug)) log().debug(sock_name() + " bins: " + out.str());
        co_return out;
    }, raise);
}

}  // namespace zv
