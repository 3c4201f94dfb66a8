// A node's cluster operations and running work: truncation and its undo,
// recluster, quiesce, revive, query and scan jobs, data-masking rules, and
// the index checkpoint save with its status. Checkpoint failures keep
// their own error types so that callers can tell a parked node (refusing,
// not down) from a failed one.
#include "lib/live_cluster/client/wire/constants.h"
#include "lib/live_cluster/client/node/node.h"
#include "lib/live_cluster/client/node/node_info_util.h"
#include "lib/utils/constants.h"
#include "lib/utils/logger.h"
#include "lib/utils/util.h"

namespace zv {

using node_info::checked_text;
using node_info::is_error_reply;
using node_info::raise_error;
using node_info::refuse_control_chars;
using node_info::reply_text;

namespace {

Logger& log() { return get_logger("lib.live_cluster.client.node"); }


// "ok" for a reply that, lower-cased, is "ok"; the response error otherwise.
Value ok_or_fail(const std::string& reply, const std::string& message) {
    // Returns the constant, not the reply, so "OK" and "ok" look the same to callers. The whole
    // reply has to match: "ok;x" is a failure, and its text travels in the exception.
    if (lower(reply) == ZVINFO_RESPONSE_OK) return Value(std::string(ZVINFO_RESPONSE_OK));
    throw ZVInfoResponseError(message, reply);
}

// Only ASCII digits pass. An empty view fails, which is how read_whole refuses a sign with nothing
// after it.
bool whole_digits(std::string_view s) {
    if (s.empty()) return false;
    for (unsigned char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// A whole number from a number or its text (blanks and a sign allowed).
std::optional<long long> read_whole(const Value& v) {
    if (v.is_int()) {
        Int i = v.as_int();
        // A limit of 2^62 either way lies inside the range of long long, so the cast below keeps
        // the value.
        if (i > Int(1) << 62 || i < -(Int(1) << 62)) return std::nullopt;
        return static_cast<long long>(i);
    }
    if (v.is_double()) {
        double d = v.as_double();
        // Written as a negated range so that NaN, for which both comparisons are false, is refused
        // as well. The cast then drops the fraction: 12.9 gives 12 and -12.9 gives -12.
        if (!(d > -4e18 && d < 4e18)) return std::nullopt;
        return static_cast<long long>(d);
    }
    if (!v.is_text()) return std::nullopt;
    std::string t = v.as_text();
    size_t b = t.find_first_not_of(" \t\n\r\f\v");
    size_t e = t.find_last_not_of(" \t\n\r\f\v");
    // Empty and all-blank text both end here, before b is used as a position.
    if (b == std::string::npos) return std::nullopt;
    t = t.substr(b, e - b + 1);
    std::string_view digits = t;
    if (digits[0] == '+' || digits[0] == '-') digits.remove_prefix(1);
    // Eighteen digits stay below 10^18, well inside long long, so std::stoll cannot overflow. As
    // an example, " -42 " is trimmed to "-42", its digits are "42" and the result is -42, while "4
    // 2" is refused for the inner blank.
    if (!whole_digits(digits) || digits.size() > 18) return std::nullopt;
    return std::stoll(t);
}

// Keeps the key field and the separators in one place, so that job, query and scan listings are
// read alike.
Value job_list(const Value& reply) { return info_to_dict_multi_level(reply, {"trid"}, ";", ":"); }

}  // namespace

// Searches the whole text, so wording around the marker does not matter. The checkpoint calls test
// this before is_error_reply; in the other order a parked reply that also reads as an error would
// become the general checkpoint error.
bool Node::is_checkpoint_parked_response(const Value& resp) {
    return resp.is_text() && resp.as_text().find(CHECKPOINT_PARKED_RESPONSE) != std::string::npos;
}

// A value that is not a map, a missing key and an unreadable number all give 0, so a 0 here does
// not prove that the node sent one.
int64_t Node::checkpoint_int(const Value& values, const std::string& key) {
    const Value* v = values.is_map() ? values.find(Value(key)) : nullptr;
    if (!v) return 0;
    return read_whole(*v).value_or(0);
}

// ---------------------------------------------------------------- truncation

asio::awaitable<bool> Node::use_new_truncate_command() {
    // Decides the command name for a whole namespace. A failed build request is expected as an
    // error value, not an exception; it is logged and answered with false, so the caller falls
    // back to the older name.
    Value build = co_await info_build();
    if (build.is_error()) {
        log().error(build.str());
        co_return false;
    }
    try {
        co_return has_namespace_truncate_command(build.as_text());
    } catch (const std::exception&) {
        co_return false;  // a build that cannot be compared counts as older
    }
}

asio::awaitable<Value> Node::info_truncate(std::string namespace_, std::optional<std::string> set_,
                                           std::optional<std::string> lut, RaiseException raise) {
    return call_guarded("info_truncate", [=, this]() -> asio::awaitable<Value> {
        // The checks come before the build is asked for or a command is sent, so a refused value
        // means no request at all.
        refuse_control_chars("namespace", namespace_);
        if (set_) refuse_control_chars("set", *set_);
        if (lut) refuse_control_chars("cut-off", *lut);
        std::string command;
        std::string message = "Failed to truncate namespace " + namespace_;
        // Having a value is what counts, so a present but empty set still takes this branch. With
        // a set the command name does not depend on the build, and none is asked for: namespace
        // "test" and set "demo" give "truncate:namespace=test;set=demo".
        if (set_) {
            command = "truncate:namespace=" + namespace_ + ";set=" + *set_;
            message += " set " + *set_;
        } else {
            // Without a set the build decides: "truncate-namespace:namespace=test" where the newer
            // command exists, "truncate:namespace=test" otherwise.
            command = std::string(co_await use_new_truncate_command() ? "truncate-namespace" : "truncate") +
                      ":namespace=" + namespace_;
        }
        // Added after the branches so that it applies to both forms. The text is passed as given,
        // without being parsed, and when absent no lut field is sent.
        if (lut) command += ";lut=" + *lut;
        co_return ok_or_fail(reply_text(co_await request_info_uncached(command)), message);
    }, raise);
}

asio::awaitable<Value> Node::info_truncate_undo(std::string namespace_, std::optional<std::string> set_,
                                                RaiseException raise) {
    // Follows info_truncate, without a cut-off. A set gives
    // "truncate-undo:namespace=test;set=demo"; a whole namespace gives "truncate-namespace-undo"
    // or, on an older build, "truncate-undo".
    return call_guarded("info_truncate_undo", [=, this]() -> asio::awaitable<Value> {
        refuse_control_chars("namespace", namespace_);
        if (set_) refuse_control_chars("set", *set_);
        std::string command;
        std::string message = "Failed to undo truncation of namespace " + namespace_;
        if (set_) {
            command = "truncate-undo:namespace=" + namespace_ + ";set=" + *set_;
            message += " set " + *set_;
        } else {
            command = std::string(co_await use_new_truncate_command() ? "truncate-namespace-undo" : "truncate-undo") +
                      ":namespace=" + namespace_;
        }
        co_return ok_or_fail(reply_text(co_await request_info_uncached(command)), message);
    }, raise);
}

// ---------------------------------------------------------------- plain actions

asio::awaitable<Value> Node::info_recluster(RaiseException raise) {
    // Any reply but "ok" is thrown inside the guard, and raise goes to call_guarded, not to the
    // coroutine. The quiesce, quiesce-undo and revive calls below take the same path.
    return call_guarded("info_recluster", [this]() -> asio::awaitable<Value> {
        co_return ok_or_fail(reply_text(co_await request_info_uncached("recluster:")), "Failed to recluster");
    }, raise);
}

asio::awaitable<Value> Node::info_quiesce(RaiseException raise) {
    return call_guarded("info_quiesce", [this]() -> asio::awaitable<Value> {
        co_return ok_or_fail(reply_text(co_await request_info_uncached("quiesce:")), "Failed to quiesce");
    }, raise);
}

asio::awaitable<Value> Node::info_quiesce_undo(RaiseException raise) {
    return call_guarded("info_quiesce_undo", [this]() -> asio::awaitable<Value> {
        co_return ok_or_fail(reply_text(co_await request_info_uncached("quiesce-undo:")), "Failed to undo quiesce");
    }, raise);
}

asio::awaitable<Value> Node::info_revive(std::string namespace_, RaiseException raise) {
    // The name is checked inside the guarded coroutine, so a refusal takes the same way out as a
    // failed reply.
    return call_guarded("info_revive", [this, namespace_]() -> asio::awaitable<Value> {
        refuse_control_chars("namespace", namespace_);
        co_return ok_or_fail(reply_text(co_await request_info_uncached("revive:namespace=" + namespace_)),
                             "Failed to revive");
    }, raise);
}

// ---------------------------------------------------------------- jobs

asio::awaitable<Value> Node::jobs_command(std::string method, std::string new_command, std::string old_command) {
    // method is copied, not moved, into the guard because the coroutine needs it again for
    // gated_build. The reply comes back unparsed, since some callers expect a listing and others
    // an "ok".
    return call_guarded(method, [=, this]() -> asio::awaitable<Value> {
        std::string build = (co_await gated_build(method)).as_text();
        // The boundary is inclusive: the removal version itself already gets new_command.
        co_return co_await request_info(node_info::at_least(build, SERVER_JOBS_REMOVAL_VERSION) ? new_command
                                                                                                 : old_command);
    });
}

asio::awaitable<Value> Node::info_jobs(std::string module, RaiseException raise) {
    return call_guarded("info_jobs", [this, module]() -> asio::awaitable<Value> {
        refuse_control_chars("job kind", module);
        std::string build = (co_await gated_build("info_jobs")).as_text();
        // A build without the jobs command is answered with an empty map and no jobs request, and
        // an error reply further down gives the same. An empty result is therefore no proof that
        // no job is running.
        if (node_info::at_least(build, SERVER_JOBS_REMOVAL_VERSION)) {
            log().debug(sock_name() + ": the jobs command was removed in " + std::string(SERVER_JOBS_REMOVAL_VERSION));
            co_return Value::empty_map();
        }
        std::string text = reply_text(co_await request_info("jobs:module=" + module));
        if (is_error_reply(text)) co_return Value::empty_map();
        co_return job_list(Value(text));
    }, raise);
}

asio::awaitable<Value> Node::info_query_show(RaiseException raise) {
    return call_guarded("info_query_show", [this]() -> asio::awaitable<Value> {
        Value reply = co_await jobs_command("info_query_show", "query-show", "jobs:module=query");
        // jobs_command has a guard of its own and is given no raise choice, so a failure can come
        // back as an error value. Raising it again hands it to the outer guard, where this call's
        // raise applies, and keeps job_list from parsing an error.
        if (reply.is_error()) raise_error(reply);
        co_return job_list(reply);
    }, raise);
}

asio::awaitable<Value> Node::info_scan_show(RaiseException raise) {
    return call_guarded("info_scan_show", [this]() -> asio::awaitable<Value> {
        std::string build = (co_await gated_build("info_scan_show")).as_text();
        // Two versions split the behaviour. Builds from the scan-show removal version on get an
        // empty map here; of the rest, those below the jobs removal version are sent
        // "jobs:module=scan" and the others "scan-show".
        if (node_info::at_least(build, SERVER_SCAN_SHOW_REMOVAL_VERSION)) co_return Value::empty_map();
        Value reply = co_await jobs_command("info_scan_show", "scan-show", "jobs:module=scan");
        if (reply.is_error()) raise_error(reply);
        co_return job_list(reply);
    }, raise);
}

asio::awaitable<Value> Node::info_jobs_kill(std::string module, std::string trid, RaiseException raise) {
    // Uses the jobs form without a build check, where info_scan_abort and info_query_abort choose
    // by version. Module "scan" and id "42" give "jobs:module=scan;cmd=kill-job;trid=42".
    return call_guarded("info_jobs_kill", [this, module, trid]() -> asio::awaitable<Value> {
        refuse_control_chars("job kind", module);
        refuse_control_chars("job id", trid);
        co_return ok_or_fail(
            reply_text(co_await request_info_uncached("jobs:module=" + module + ";cmd=kill-job;trid=" + trid)),
            "Failed to kill job");
    }, raise);
}

asio::awaitable<Value> Node::info_scan_abort(std::string trid, RaiseException raise) {
    return call_guarded("info_scan_abort", [this, trid]() -> asio::awaitable<Value> {
        refuse_control_chars("job id", trid);
        // For id "42" the newer command is "scan-abort:trid=42" and the older one
        // "jobs:module=scan;cmd=kill-job;trid=42". The id stays text throughout, so a long one
        // loses no digits.
        Value reply = co_await jobs_command("info_scan_abort", "scan-abort:trid=" + trid,
                                            "jobs:module=scan;cmd=kill-job;trid=" + trid);
        if (reply.is_error()) raise_error(reply);
        co_return ok_or_fail(reply_text(reply), "Failed to kill job");
    }, raise);
}

asio::awaitable<Value> Node::info_query_abort(std::string trid, RaiseException raise) {
    return call_guarded("info_query_abort", [this, trid]() -> asio::awaitable<Value> {
        refuse_control_chars("job id", trid);
        Value reply = co_await jobs_command("info_query_abort", "query-abort:trid=" + trid,
                                            "jobs:module=query;cmd=kill-job;trid=" + trid);
        // Two kinds of failure are told apart: an error value from the inner guard is raised as it
        // is, while a reply that arrived but is not "ok" becomes a response error on the return
        // line.
        if (reply.is_error()) raise_error(reply);
        co_return ok_or_fail(reply_text(reply), "Failed to kill job");
    }, raise);
}

namespace {

// Separate from ok_or_fail because success here says more than "ok". The prefix test is
// case-sensitive, and the whole reply is returned in lower case with its count kept: "OK - number
// of scans killed: 3" gives "ok - number of scans killed: 3".
Value abort_all_reply(const std::string& reply, const std::string& message) {
    if (reply.rfind("OK - number of", 0) == 0) return Value(lower(reply));
    throw ZVInfoResponseError(message, reply);
}

}  // namespace

asio::awaitable<Value> Node::info_scan_abort_all(RaiseException raise) {
    return call_guarded("info_scan_abort_all", [this]() -> asio::awaitable<Value> {
        // No build check is made; a node that does not know the command shows it by its reply,
        // which then lacks the expected prefix and is thrown.
        co_return abort_all_reply(reply_text(co_await request_info_uncached("scan-abort-all:")),
                                  "Failed to abort all scans");
    }, raise);
}

asio::awaitable<Value> Node::info_query_abort_all(RaiseException raise) {
    return call_guarded("info_query_abort_all", [this]() -> asio::awaitable<Value> {
        co_return abort_all_reply(reply_text(co_await request_info_uncached("query-abort-all:")),
                                  "Failed to abort all queries");
    }, raise);
}

// ---------------------------------------------------------------- masking

asio::awaitable<Value> Node::info_masking_add_rule(std::string namespace_, std::string set_, std::string bin_,
                                                   std::string bin_type, std::string func_name,
                                                   std::vector<std::pair<std::string, std::string>> func_params,
                                                   RaiseException raise) {
    return call_guarded("info_masking_add_rule", [=, this]() -> asio::awaitable<Value> {
        refuse_control_chars("namespace", namespace_);
        refuse_control_chars("set", set_);
        refuse_control_chars("bin", bin_);
        refuse_control_chars("bin type", bin_type);
        refuse_control_chars("function", func_name);
        // The fixed fields come first, for example
        // "masking:namespace=test;set=demo;bin=ssn;type=string;function=redact", and the loop
        // appends to that.
        std::string command = "masking:namespace=" + namespace_ + ";set=" + set_ + ";bin=" + bin_ +
                              ";type=" + bin_type + ";function=" + func_name;
        // Parameters are added in the order given, repeated names included. The request is sent
        // only after the loop, so one refused pair means nothing is sent. The pairs position/0 and
        // length/4 end the command with ";position=0;length=4".
        for (const auto& [name, value] : func_params) {
            refuse_control_chars("function parameter", name);
            refuse_control_chars("function parameter value", value);
            command += ";" + name + "=" + value;
        }
        co_return ok_or_fail(reply_text(co_await request_info_uncached(command)), "Failed to add masking rule");
    }, raise);
}

asio::awaitable<Value> Node::info_masking_remove_rule(std::string namespace_, std::string set_, std::string bin_,
                                                      std::string bin_type, RaiseException raise) {
    return call_guarded("info_masking_remove_rule", [=, this]() -> asio::awaitable<Value> {
        refuse_control_chars("namespace", namespace_);
        refuse_control_chars("set", set_);
        refuse_control_chars("bin", bin_);
        refuse_control_chars("bin type", bin_type);
        // Removal is the same command as adding, with "remove" in the function field and no
        // parameters; namespace, set, bin and type identify the rule.
        std::string command = "masking:namespace=" + namespace_ + ";set=" + set_ + ";bin=" + bin_ +
                              ";type=" + bin_type + ";function=remove";
        co_return ok_or_fail(reply_text(co_await request_info_uncached(command)), "Failed to remove masking rule");
    }, raise);
}

asio::awaitable<Value> Node::info_masking_list_rules(std::optional<std::string> namespace_,
                                                     std::optional<std::string> set_, RaiseException raise) {
    return call_guarded("info_masking_list_rules", [=, this]() -> asio::awaitable<Value> {
        // The filters are independent: none gives "masking-show:", namespace "test" alone gives
        // "masking-show:ns=test;". The field is "ns" here, while the add and remove commands spell
        // out "namespace".
        std::string command = "masking-show:";
        if (namespace_) {
            refuse_control_chars("namespace", *namespace_);
            command += "ns=" + *namespace_ + ";";
        }
        if (set_) {
            refuse_control_chars("set", *set_);
            command += "set=" + *set_ + ";";
        }
        std::string text = checked_text(co_await request_info(command), "Failed to list masking rules");
        Value rules = Value::empty_list();
        // The separators are the reverse of those in the checkpoint status: ":" parts the rules
        // and ";" the fields within one. Empty pieces, such as one after a trailing ":", are
        // skipped so that they add no empty rule.
        for (const auto& piece : info_to_list(Value(text), ":"))
            if (!piece.empty()) rules.push_back(info_to_dict(Value(piece), ";"));
        co_return rules;
    }, raise);
}

// ---------------------------------------------------------------- checkpoints

asio::awaitable<Value> Node::info_checkpoint_save(Value timeout, RaiseException raise) {
    return call_guarded("info_checkpoint_save", [this, timeout]() -> asio::awaitable<Value> {
        const std::string message(ErrorsMsgs::CHECKPOINT_SAVE_FAIL);
        std::string command = "checkpoint-save";
        // With none the field is left out of the command altogether, so no timeout is stated to
        // the node.
        if (!timeout.is_none()) {
            auto n = read_whole(timeout);
            // Both bounds are allowed values. The check runs before the request, so an unreadable
            // or out-of-range timeout never reaches the node. Text is accepted too: 60 and " 60 "
            // both give ":timeout=60" if that is within the bounds.
            if (!n || *n < CHECKPOINT_TIMEOUT_MIN || *n > CHECKPOINT_TIMEOUT_MAX)
                throw ZVInfoCheckpointError(message, std::string(ErrorsMsgs::INVALID_CHECKPOINT_TIMEOUT));
            command += ":timeout=" + std::to_string(*n);
        }
        Value reply = co_await request_info_uncached(command);
        if (is_checkpoint_parked_response(reply)) throw ZVInfoCheckpointParkedError(message, reply.as_text());
        std::string text = reply_text(reply);
        if (is_error_reply(text)) throw ZVInfoCheckpointError(message, text);
        // The reply is returned unchanged, not reduced to "ok", so the caller sees the node's own
        // words.
        co_return reply;
    }, raise);
}

asio::awaitable<Value> Node::info_checkpoint_status(RaiseException raise) {
    return call_guarded("info_checkpoint_status", [this]() -> asio::awaitable<Value> {
        const std::string message(ErrorsMsgs::CHECKPOINT_STATUS_FAIL);
        Value reply = co_await request_info("checkpoint-status");
        if (is_checkpoint_parked_response(reply)) throw ZVInfoCheckpointParkedError(message, reply.as_text());
        std::string text = reply_text(reply);
        if (is_error_reply(text)) throw ZVInfoCheckpointError(message, text);
        // These starting values stand when the reply holds no entries: not parked, 0 ms and no
        // namespaces.
        bool parked = false;
        int64_t park_ms = 0;
        Value namespaces = Value::empty_map();
        for (const auto& entry : info_to_list(Value(text), ";")) {
            if (entry.empty()) continue;
            // Without a colon find gives npos, and substr(0, npos) then makes the whole entry the
            // head.
            size_t colon = entry.find(':');
            std::string head = entry.substr(0, colon);
            Value fields;
            // The text before the first ":" tells two kinds of entry apart.
            // "is_parked=true:park_ms=500" starts with a field, so it is parsed whole and adds no
            // namespace. "test:state=running:files_completed=3:files_total=10" starts with a name,
            // so it yields a record under "test" with 3 and 10.
            if (head.find('=') != std::string::npos) {
                fields = info_to_dict(Value(entry), ":");
            } else {
                // The case without a colon needs its own branch: npos + 1 wraps to 0, and the name
                // would be parsed as a field. A bare name still gets a record, with an empty state
                // and zero counts.
                fields = info_to_dict(Value(colon == std::string::npos ? std::string() : entry.substr(colon + 1)), ":");
                Value record = Value::empty_map();
                const Value& state = fields.get(Value("state"));
                // A missing state becomes an empty text, so each record has the same three keys
                // for readers to rely on.
                record["state"] = state.is_text() ? state : Value("");
                record["files_completed"] = Value(checkpoint_int(fields, "files_completed"));
                record["files_total"] = Value(checkpoint_int(fields, "files_total"));
                namespaces.as_map().set(Value(head), std::move(record));
            }
            // Each entry speaks for the node, so the last one decides.
            const Value& flag = fields.get(Value("is_parked"));
            // Only the exact text "true" counts as parked; a missing flag reads as false, and a
            // missing park_ms reads as 0.
            parked = flag.is_text() && flag.as_text() == "true";
            park_ms = checkpoint_int(fields, "park_ms");
        }
        Value out = Value::empty_map();
        out["is_parked"] = Value(parked);
        out["park_ms"] = Value(park_ms);
        out["namespaces"] = std::move(namespaces);
        // Rendering the whole map is skipped unless debug logging is on.
        if (log().enabled_for(LogLevel::Debug)) log().debug(sock_name() + " checkpoint status: " + out.str());
        co_return out;
    }, raise);
}

}  // namespace zv
