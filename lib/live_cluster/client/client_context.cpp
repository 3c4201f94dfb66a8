/*
 * Fills and reads the lookups that a cluster's nodes share: schema handlers by build, merged
 * schema names, warnings already given and this host's addresses. Each is worked out on first
 * request and then answered from a member. Handlers made by schema_handler() are noted in
 * own_schemas_, which merged_schema_names() consults before it caches.
 */
#include "lib/live_cluster/client/client_context.h"

#include "lib/live_cluster/client/client_util.h"
#include "lib/live_cluster/client/config_handler.h"
#include "lib/live_cluster/client/peer_reply_reader.h"

namespace zv {

namespace {

// An empty std::function tests false, so a null clock ends up as the steady one.
ClientContext::Clock steady_unless(ClientContext::Clock clock) {
    if (clock) return clock;
    return [] { return std::chrono::steady_clock::now(); };
}

}  // namespace

ClientContext::ClientContext(Clock clock)
    : reply_cache_(REPLY_REUSE, steady_unless(std::move(clock))), peer_reader_(std::make_unique<PeerReplyReader>()) {}

// Defined here, where PeerReplyReader is complete; the header only declares it, and unique_ptr
// needs the full type to delete it.
ClientContext::~ClientContext() = default;

std::shared_ptr<const BaseConfigHandler> ClientContext::schema_handler(const std::string& build) {
    auto it = schema_handlers_.find(build);
    if (it != schema_handlers_.end()) return it->second;
    auto handler = std::make_shared<const JsonDynamicConfigHandler>(default_schema_directory(), build);
    // Builds that read the same schema file share one handler (and its
    // cached lookups).
    std::shared_ptr<const BaseConfigHandler> shared = handler;
    // emplace leaves an existing entry alone, so the first handler of a file wins and a later
    // build's is dropped. A handler without a file serves its own build only.
    if (!handler->schema_file().empty()) {
        auto [file, fresh] = schema_by_file_.emplace(handler->schema_file(), handler);
        shared = file->second;
    }
    schema_handlers_.emplace(build, shared);
    own_schemas_.insert(shared.get());
    return shared;
}

std::vector<std::string> ClientContext::merged_schema_names(MergedNames what,
                                                            const std::vector<const BaseConfigHandler*>& schemas,
                                                            const std::vector<std::string>& path) {
    auto merge = [&] {
        return what == MergedNames::params ? merged_params(schemas, path) : merged_dynamic_subcontexts(schemas, path);
    };
    // One foreign handler in the list is enough to bypass the cache.
    for (const auto* schema : schemas)
        if (!own_schemas_.count(schema)) return merge();
    MergedKey key{what, schemas, path};
    auto it = merged_names_.find(key);
    if (it == merged_names_.end()) it = merged_names_.emplace(std::move(key), merge()).first;
    return it->second;
}

bool ClientContext::first_warning(std::string_view name) { return warned_.emplace(name).second; }

// An empty list counts as read too, since the optional is then set.
const std::vector<std::string>& ClientContext::host_addresses() {
    if (!host_addresses_) host_addresses_ = zv::host_addresses();
    return *host_addresses_;
}

}  // namespace zv
