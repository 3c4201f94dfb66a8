// What the nodes of one cluster share beyond their settings: the reply
// cache and its clock, the serials that key it, the name lookups, the
// local probe cache, the configuration-schema handlers per build, the
// reader of peers replies and the warn-once flags. The `Cluster` makes one
// and hands it to each `Node` it builds; a `Node` built on its own makes its
// own unless it is given one to share. A test builds its own context (with
// its own clock), so nothing one test leaves behind reaches the next.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/utils/async_cache.h"
#include "lib/utils/async_util.h"  // FinishedProcess
#include "lib/utils/value.h"

namespace zv {

class BaseConfigHandler;
class PeerReplyReader;

class ClientContext {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    // (node serial, command, address, port): one info request exactly as asked.
    using ReplyKey = std::tuple<uint64_t, std::string, std::string, int>;
    using ReplyCache = AsyncCache<ReplyKey, Value>;
    // Local probe command line -> its run (none when it could not start).
    using ProbeCache = AsyncCache<std::string, std::optional<FinishedProcess>>;

    // Identical info requests within this long share one round trip.
    static constexpr std::chrono::milliseconds REPLY_REUSE{500};
    // A probe's answer serves every node built within this long: a crawl of
    // many nodes then starts one program, not one per node.
    static constexpr std::chrono::seconds PROBE_REUSE{5};

    // `clock` runs the reply cache; none means the steady clock.
    explicit ClientContext(Clock clock = nullptr);
    ~ClientContext();
    ClientContext(const ClientContext&) = delete;
    ClientContext& operator=(const ClientContext&) = delete;

    // A serial no other node of this context has: a node's part of its
    // reply-cache keys.
    uint64_t next_node_serial() { return next_serial_++; }
    ReplyCache& reply_cache() { return reply_cache_; }
    ProbeCache& probe_cache() { return probe_cache_; }

    // An address's (resolved address, fully qualified name), kept from its
    // first successful lookup on. Lookups of one address under way at the
    // same time share one; a failed one is tried again by the next caller.
    struct NameLookup {
        std::string ip;
        std::string fqdn;
    };
    using NameLookupCache = AsyncCache<std::string, NameLookup>;
    NameLookupCache& name_lookups() { return name_lookups_; }

    // The configuration-schema handler of a build, read once per build.
    std::shared_ptr<const BaseConfigHandler> schema_handler(const std::string& build);

    // Completion's merged schema answers (see merged_params and
    // merged_dynamic_subcontexts), kept per list of this context's handlers
    // and path: a cluster of many nodes costs what its few schema files
    // cost. Handlers of another context are merged afresh each time.
    enum class MergedNames { params, dynamic_subcontexts };
    std::vector<std::string> merged_schema_names(MergedNames what, const std::vector<const BaseConfigHandler*>& schemas,
                                                 const std::vector<std::string>& path);

    // The reader of this context's peers replies: its parse table and its
    // place in the last reply are this context's alone.
    PeerReplyReader& peer_reader() { return *peer_reader_; }

    // True the first time a warning of this name is asked about, then false.
    bool first_warning(std::string_view name);

    // This host's own addresses (host_addresses()), read once per context:
    // every node of a crawl compares its addresses with the same list. A
    // context may be given the list instead, as the tests do.
    const std::vector<std::string>& host_addresses();
    void set_host_addresses(std::vector<std::string> addresses) { host_addresses_ = std::move(addresses); }

private:
    uint64_t next_serial_ = 1;
    ReplyCache reply_cache_;
    ProbeCache probe_cache_{PROBE_REUSE};
    // Kept for the life of the process (the cache's life is a century).
    NameLookupCache name_lookups_{std::chrono::hours(24 * 365 * 100)};
    std::map<std::string, std::shared_ptr<const BaseConfigHandler>> schema_handlers_;
    std::map<std::string, std::shared_ptr<const BaseConfigHandler>> schema_by_file_;  // schema file -> handler
    // Every handler above: alive as long as this context, so their
    // addresses key the merged answers safely.
    std::set<const BaseConfigHandler*> own_schemas_;
    using MergedKey = std::tuple<MergedNames, std::vector<const BaseConfigHandler*>, std::vector<std::string>>;
    std::map<MergedKey, std::vector<std::string>> merged_names_;
    std::set<std::string, std::less<>> warned_;
    std::optional<std::vector<std::string>> host_addresses_;
    std::unique_ptr<PeerReplyReader> peer_reader_;
};

}  // namespace zv
