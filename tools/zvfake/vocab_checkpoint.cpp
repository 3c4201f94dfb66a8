// Checkpoint saves: their progress on every poll and the park that follows them.
#include "vocab_shared.h"

namespace zv::fake {

using namespace detail;

namespace {

const char* const PARKED = "ERROR:9:checkpoint-save in progress";

json& checkpoint(Node& n) { return obj_at(root(n), "checkpoint"); }

std::string checkpoint_report(Node& n) {
    NodeData& nd = data(n);
    std::string out;
    for (const auto& [ns, st] : obj_at(checkpoint(n), "namespaces").items())
        out += ns + ":state=" + st.value("state", "idle") + ":files_completed=" + text(st.value("files_completed", json(0))) +
               ":files_total=" + text(st.value("files_total", json(0))) + ";";
    // The node's own fields come last, so that whichever entry a reader trusts, it sees them.
    out += std::string("is_parked=") + (nd.parked ? "true" : "false") + ":park_ms=" + std::to_string(nd.park_ms);
    return out;
}

}  // namespace

std::optional<std::string> parked_reply(const Node& node, const Fixture& fx, const std::string& command) {
    if (!node.data || !node.data->parked) return std::nullopt;
    if (fx.security.now() >= node.data->park_until) {  // the park time-out elapsed
        node.data->parked = false;
        node.data->park_ms = 0;
        return std::nullopt;
    }
    if (command == "checkpoint-status") return std::nullopt;
    return std::string(PARKED);
}

namespace vocab {

Answer checkpoint_save(Node& n, const Fixture&, const std::string& command) {
    if (!from(n, "8.2")) return std::nullopt;
    if (command != "checkpoint-save" && command.rfind("checkpoint-save:", 0) != 0) return std::nullopt;
    Params p = params_of(command);
    if (!only(p, {"timeout"})) return BAD_PARAM;
    long long timeout = 300;
    if (const std::string* t = param(p, "timeout")) {
        if (!all_digits(*t) || t->size() > 5 || std::stoll(*t) < 1 || std::stoll(*t) > 3600)
            return std::string("ERROR:4:invalid timeout");
        timeout = std::stoll(*t);
    }
    NodeData& nd = data(n);
    if (nd.saving) return checkpoint_report(n);  // one save at a time: say how far it got
    json& cp = checkpoint(n);
    for (auto& [_, st] : obj_at(cp, "namespaces").items()) {
        st["state"] = "copying";
        st["files_completed"] = 0;
    }
    nd.saving = true;
    nd.parked = false;
    nd.park_for_ms = timeout * 1000;
    return std::string("ok");
}

Answer checkpoint_status(Node& n, const Fixture& fx, const std::string&) {
    if (!from(n, "8.2")) return std::nullopt;
    NodeData& nd = data(n);
    if (nd.saving) {
        // Every poll moves each namespace on by files_per_poll; a finished
        // namespace takes its outcome, and when all are finished the node
        // parks (with "park") for the save's time-out on the fake clock.
        json& cp = checkpoint(n);
        long long step = cp.value("files_per_poll", 1LL);
        bool all_done = true;
        for (auto& [_, st] : obj_at(cp, "namespaces").items()) {
            long long total = st.value("files_total", 0LL);
            long long done = std::min(total, st.value("files_completed", 0LL) + step);
            st["files_completed"] = done;
            st["state"] = done >= total ? st.value("outcome", std::string("done")) : "copying";
            all_done = all_done && done >= total;
        }
        if (all_done) {
            nd.saving = false;
            nd.parked = cp.value("park", true);
            nd.park_ms = nd.parked ? nd.park_for_ms : 0;
            nd.park_until = fx.security.now() + static_cast<double>(nd.park_for_ms) / 1000.0;
        }
    }
    return checkpoint_report(n);
}

}  // namespace vocab

}  // namespace zv::fake
