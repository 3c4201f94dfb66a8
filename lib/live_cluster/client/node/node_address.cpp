// Where a node says it can be reached and which nodes it sees: the choice
// of the service, admin, peers and alumni commands and their reply parsers.
#include <string>
#include <vector>

#include "lib/live_cluster/client/client_context.h"
#include "lib/live_cluster/client/node/node.h"
#include "lib/live_cluster/client/peer_reply_reader.h"
#include "lib/utils/logger.h"
#include "lib/utils/text.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.client.node"); }

// Only a prefix test, and only the all-upper and all-lower spellings count: "ERROR:4:x" and
// "error" match, while "Error" or the word further inside the text does not.
bool is_error_reply(const std::string& s) { return s.rfind("ERROR", 0) == 0 || s.rfind("error", 0) == 0; }

}  // namespace

// TLS picks the middle part and services_alternate the ending: TLS on and alternate off gives
// "service-tls-std", the reverse gives "service-clear-alt".
std::string Node::service_info_call() const {
    return std::string("service-") + (enable_tls_ ? "tls" : "clear") +
           (settings_.connection.services_alternate ? "-alt" : "-std");
}

// Unlike the service command this has no "-alt" form to choose, so services_alternate plays no
// part.
std::string Node::admin_info_call() const { return enable_tls_ ? "admin-tls-std" : "admin-clear-std"; }

std::vector<std::string> Node::info_peers_list_calls() const {
    const std::string mode = enable_tls_ ? "tls" : "clear";
    const std::string form = settings_.connection.services_alternate ? "-alt" : "-std";
    std::vector<std::string> calls;
    // The alumni command is added to the peers command and does not replace it, so the list holds
    // one command or two and is never empty; peers_list sends them together.
    if (settings_.connection.services_alumni) calls.push_back("alumni-" + mode + form);
    calls.push_back("peers-" + mode + form);
    return calls;
}

// A reply that is not text, is empty or is an error gives an empty list. An empty piece inside a
// usable reply, as in "a:3000,,b:3000", throws instead, so one bad piece discards the whole reply.
// The TLS name of each endpoint comes from the settings, not from the reply.
std::vector<Node::Endpoint> Node::info_service_helper(const Value& reply) const {
    std::vector<Endpoint> out;
    if (!reply.is_text() || reply.as_text().empty() || is_error_reply(reply.as_text())) return out;
    const std::string& text = reply.as_text();
    for (const std::string& piece : split(text, ",")) {
        if (piece.empty()) throw std::invalid_argument("empty endpoint in service reply '" + text + "'");
        // A bracketed IPv6 address without a port, such as "[::1]", has colons of its own, so it
        // is taken whole here and gets the node's port_. "[::1]:3000" contains "]:" and goes to
        // the other branch.
        if (piece.front() == '[' && piece.find("]:") == std::string::npos) {
            out.push_back(Endpoint{strip_host_brackets(piece), port_, settings_.tls_name});
        } else {
            auto parts = parse_peers_string(Value(piece), ':');
            if (parts.empty()) throw std::invalid_argument("empty endpoint in service reply '" + text + "'");
            int port = parts.size() > 1 && !parts[1].empty() ? parse_reply_port(parts[1]) : port_;
            out.push_back(Endpoint{strip_host_brackets(parts[0]), port, settings_.tls_name});
        }
    }
    return out;
}

std::vector<PeerEntry> Node::info_peers_helper(const Value& reply) const { return context_->peer_reader().entries(reply); }

std::vector<uint64_t> Node::peer_ids_of(const std::vector<Value>& replies) const {
    return context_->peer_reader().ids(replies);
}

const PeerEntry* Node::known_peer(uint64_t id) const { return context_->peer_reader().known(id); }

// Parses on demand: set_peer_replies only stores the raw replies, the first call here turns them
// into peers_, and later calls return the stored vector. Although const, that first call writes
// members. The returned reference shows other contents after the next set_peers or
// set_peer_replies, so copy the entries if they must outlast a refresh.
const std::vector<PeerEntry>& Node::peers() const {
    if (peers_pending_) {
        // The replies parsed once already; parsing them again gives the
        // same entries, or none should the unexpected happen.
        try {
            peers_ = aggregate_peers(pending_peer_replies_);
        } catch (const std::exception& e) {
            log().debug(std::string("peers replies not parsed again: ") + e.what());
            peers_.clear();
        }
        // Done after success and failure alike, so a set of replies is parsed at most once here
        // and its values are then dropped.
        pending_peer_replies_.clear();
        peers_pending_ = false;
    }
    return peers_;
}

// Entries given directly also cancel replies still waiting, or peers() would overwrite them with
// older data. The stored ids belong to the earlier replies, so they are dropped too.
void Node::set_peers(std::vector<PeerEntry> peers) {
    peers_ = std::move(peers);
    pending_peer_replies_.clear();
    peers_pending_ = false;
    peer_ids_.reset();
}

// The ids arrive already read, so they can be used without building the entries. The old peers_ is
// emptied at once, and peers_pending_ tells peers() that empty means "not parsed yet" rather than
// "no peers".
void Node::set_peer_replies(std::vector<Value> replies, std::vector<uint64_t> ids) {
    peers_.clear();
    pending_peer_replies_ = std::move(replies);
    peers_pending_ = true;
    peer_ids_ = std::move(ids);
}

std::vector<PeerEntry> Node::aggregate_peers(const std::vector<Value>& replies) const {
    return context_->peer_reader().merged_entries(replies);
}

// Anything but an explicit admin=true counts as disabled, including a missing field or an unusable
// reply. The comparison is exact, so "True" or "1" gives false.
bool Node::is_admin_port_enabled(const Value& reply) {
    if (!reply.is_text() || reply.as_text().empty() || is_error_reply(reply.as_text()) ||
        reply.as_text().find("unrecognized command") != std::string::npos) {
        log().debug("admin port test: no usable \"connection\" reply");
        return false;
    }
    Value fields = info_to_dict(reply);
    const Value admin = fields.get("admin");
    return admin.is_text() && admin.as_text() == "true";
}

namespace {

// (host, port, TLS name or none) tuples, each built in place.
void append_endpoint_tuples(List& out, const std::vector<Node::Endpoint>& endpoints) {
    for (const auto& e : endpoints) {
        List t;
        t.reserve(3);
        t.emplace_back(e.host);
        t.emplace_back(e.port);
        // The third slot holds a none value when there is no TLS name, so each tuple has three
        // elements and peers_from_value can index it.
        t.emplace_back(e.tls_name ? Value(*e.tls_name) : Value());
        out.push_back(Value::tuple(std::move(t)));
    }
}

List endpoint_tuples(const std::vector<Node::Endpoint>& endpoints) {
    List out;
    out.reserve(endpoints.size());
    append_endpoint_tuples(out, endpoints);
    return out;
}

}  // namespace

Value Node::endpoints_to_value(const std::vector<Endpoint>& endpoints) { return Value(endpoint_tuples(endpoints)); }

// Nests three levels: a list of peers, each a tuple of endpoint tuples. A peer with two addresses
// stays one entry holding two tuples.
Value Node::peers_to_value(const std::vector<PeerEntry>& peers) {
    List out;
    out.reserve(peers.size());
    for (const auto& p : peers) out.push_back(Value::tuple(endpoint_tuples(p)));
    return Value(std::move(out));
}

// The inverse of peers_to_value, and it relies on that shape: each endpoint needs a text host, an
// integer port and a third element, where anything but text means no TLS name. A value that is not
// a sequence gives an empty vector.
std::vector<PeerEntry> Node::peers_from_value(const Value& value) {
    std::vector<PeerEntry> out;
    if (!value.is_sequence()) return out;
    for (const auto& entry : value.as_list()) {
        PeerEntry pe;
        for (const auto& e : entry.as_list()) {
            const auto& t = e.as_list();
            pe.push_back(Endpoint{t[0].as_text(), static_cast<int>(t[1].as_int()),
                                  t[2].is_text() ? std::optional<std::string>(t[2].as_text()) : std::nullopt});
        }
        out.push_back(std::move(pe));
    }
    return out;
}

// ---------------------------------------------------------------- methods

asio::awaitable<Value> Node::info_node() {
    return call_guarded("info_node", [this]() { return request_info("node"); });
}

// Answers from the node's own ip_ and port_ with no request; the coroutine form lets it go through
// call_guarded like the others.
asio::awaitable<Value> Node::info_ip_port() {
    return call_guarded("info_ip_port", [this]() -> asio::awaitable<Value> { co_return Value(create_key(ip_, port_)); });
}

asio::awaitable<Value> Node::info_service_list() {
    return call_guarded("info_service_list", [this]() -> asio::awaitable<Value> {
        Value reply = co_await request_info(service_info_call());
        // info_service_helper would turn an error reply into an empty list, so it is raised here
        // first to keep a refusal apart from a node that lists nothing.
        if (reply.is_text() && is_error_reply(reply.as_text()))
            throw ZVInfoResponseError(std::string(ErrorsMsgs::INFO_SERVER_ERROR_RESPONSE), reply.as_text());
        co_return endpoints_to_value(info_service_helper(reply));
    });
}

// An admin node gets an empty list with no request sent. For other nodes the single reply goes to
// info_peers_helper, without the merging that peers_list does.
asio::awaitable<std::vector<PeerEntry>> Node::peers_of(std::string command) {
    if (is_admin_node_) co_return std::vector<PeerEntry>{};
    co_return info_peers_helper(co_await request_info(command));
}

// method is only the name given to call_guarded; command decides what is asked. The closure holds
// its own copy of command because the coroutine can run after this function has returned.
asio::awaitable<Value> Node::guarded_peers(std::string method, std::string command) {
    return call_guarded(std::move(method), [this, command]() -> asio::awaitable<Value> {
        co_return peers_to_value(co_await peers_of(command));
    });
}

// This call and the next three fix the "-std" or "-alt" ending themselves, whatever
// services_alternate says; peers_list is the one that follows the settings.
asio::awaitable<Value> Node::info_peers() {
    return guarded_peers("info_peers", std::string("peers-") + (enable_tls_ ? "tls" : "clear") + "-std");
}
asio::awaitable<Value> Node::info_peers_alt() {
    return guarded_peers("info_peers_alt", std::string("peers-") + (enable_tls_ ? "tls" : "clear") + "-alt");
}
asio::awaitable<Value> Node::info_peers_alumni() {
    return guarded_peers("info_peers_alumni", std::string("alumni-") + (enable_tls_ ? "tls" : "clear") + "-std");
}
asio::awaitable<Value> Node::info_peers_alumni_alt() {
    return guarded_peers("info_peers_alumni_alt", std::string("alumni-") + (enable_tls_ ? "tls" : "clear") + "-alt");
}

asio::awaitable<std::vector<PeerEntry>> Node::peers_list() {
    if (is_admin_node_) co_return std::vector<PeerEntry>{};
    std::vector<asio::awaitable<Value>> requests;
    for (const auto& c : info_peers_list_calls()) requests.push_back(request_info(c));
    // The requests are gathered rather than awaited one by one, so a single wait covers both the
    // alumni and the peers command.
    auto replies = co_await gather(std::move(requests));
    co_return aggregate_peers(replies);
}

asio::awaitable<Value> Node::info_peers_list() {
    return call_guarded("info_peers_list",
                        [this]() -> asio::awaitable<Value> { co_return peers_to_value(co_await peers_list()); });
}

asio::awaitable<Value> Node::info_peers_flat_list() {
    return call_guarded("info_peers_flat_list", [this]() -> asio::awaitable<Value> {
        if (is_admin_node_) co_return Value::empty_list();
        // The peers are flattened as parsed, not made values and read back
        // (a hundred peers on each of a hundred nodes). A failure of the
        // list is guarded as info_peers_list guards it and leaves no peers.
        std::vector<PeerEntry> peers;
        auto listing = call_guarded("info_peers_list", [this, &peers]() -> asio::awaitable<Value> {
            // peers lives in the enclosing coroutine and is written through a reference, so the
            // listing has to finish before peers is read below. The returned value is only a
            // placeholder for the guard.
            peers = co_await peers_list();
            co_return Value();
        });
        // An awaitable is move-only and can be awaited once, hence the move.
        co_await std::move(listing);
        // Straight from the entries: a flat copy of them first would copy
        // every peer's address once more.
        size_t count = 0;
        // Counts endpoints, not peers: entries with two and one addresses need room for three
        // tuples.
        for (const auto& entry : peers) count += entry.size();
        List flat;
        flat.reserve(count);
        for (const auto& entry : peers) append_endpoint_tuples(flat, entry);
        co_return Value(std::move(flat));
    });
}

}  // namespace zv
