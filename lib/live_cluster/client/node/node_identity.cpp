// Which server a node runs: its build (kept, so version gates cost no
// request), peers generation, version text, release and feature keys.
#include "lib/live_cluster/client/node/node.h"
#include "lib/utils/constants.h"
#include "lib/utils/logger.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.client.node"); }

bool is_error_reply(const std::string& s) { return s.rfind("ERROR", 0) == 0 || s.rfind("error", 0) == 0; }

// A stored error reply counts as no build, so build_text asks the server again instead of
// returning it.
bool good_build(const std::optional<std::string>& b) { return b && !is_error_reply(*b); }

// The reply text, or ZVInfoResponseError with the message for an error reply.
std::string checked_text(const Value& reply, const char* message) {
    std::string text = reply.is_text() ? reply.as_text() : reply.str();
    if (is_error_reply(text)) throw ZVInfoResponseError(message, text);
    return text;
}

}  // namespace

// Answers from build_ when it holds a usable build, and otherwise asks and stores the new one.
// With disable_cache the request is always made, and a good reply still refreshes build_ for later
// callers.
asio::awaitable<std::string> Node::build_text(bool disable_cache) {
    if (!disable_cache && good_build(build_)) co_return *build_;
    Value reply = co_await request_info("build");
    co_return accept_build_reply(reply);
}

// Stores the build only after every check has passed, so a failed reply leaves the earlier build_
// in place.
std::string Node::accept_build_reply(const Value& reply) {
    if (reply.is_none()) throw ZVInfoError("Invalid command 'build'");
    std::string text = reply.is_text() ? reply.as_text() : reply.str();
    // Tested before the general error check, and anywhere in the text: a parked reply that also
    // began with "ERROR" would otherwise raise the general error and lose its own type.
    if (text.find(CHECKPOINT_PARKED_RESPONSE) != std::string::npos)
        throw ZVInfoCheckpointParkedError("Failed to get build", text);
    // Called only for its throw; the text it returns is the one already held.
    checked_text(reply, "Failed to get build");
    build_ = text;
    return text;
}

asio::awaitable<Value> Node::info_build(bool disable_cache) {
    return call_guarded("info_build", [this, disable_cache]() -> asio::awaitable<Value> {
        co_return Value(co_await build_text(disable_cache));
    });
}

asio::awaitable<Value> Node::info_peers_generation() {
    return call_guarded("info_peers_generation", [this]() -> asio::awaitable<Value> {
        co_return Value(checked_text(co_await request_info("peers-generation"), "Failed to get peers generation"));
    });
}

asio::awaitable<Value> Node::info_release() {
    return call_guarded("info_release", [this]() -> asio::awaitable<Value> {
        std::string build = co_await build_text();
        bool supported = false;
        // An unreadable build makes the comparison throw. The flag then stays false, and the
        // command is refused with the version message instead of a parsing error.
        try {
            supported = version_at_least(build, SERVER_RELEASE_INFO_FIRST_VERSION);
        } catch (const std::exception&) {
        }
        if (!supported)
            throw ZVInfoError("'release' command requires server version " +
                                  std::string(SERVER_RELEASE_INFO_FIRST_VERSION) + "+",
                              "current version: " + build);
        Value reply = co_await request_info("release");
        Value fields = info_to_dict(Value(checked_text(reply, "Failed to get release info")));
        if (log().enabled_for(LogLevel::Debug)) log().debug(sock_name() + " release: " + fields.str());
        co_return fields;
    });
}

// Older builds, and unreadable ones, answer through "version". Newer ones have the text put
// together from the release fields: edition "E" and version "7.1" give "E build 7.1".
asio::awaitable<Value> Node::info_version() {
    return call_guarded("info_version", [this]() -> asio::awaitable<Value> {
        std::string build = co_await build_text();
        bool release = false;
        try {
            release = version_at_least(build, SERVER_RELEASE_INFO_FIRST_VERSION);
        } catch (const std::exception&) {
        }
        if (!release)
            co_return Value(checked_text(co_await request_info("version"), "Failed to get version"));
        Value fields = co_await info_release();
        // info_release has its own guard and can return its failure as a value. Passing it on
        // keeps the real cause, which the check below would replace with "Incomplete release info
        // data".
        if (fields.is_error()) co_return fields;
        const Value edition = fields.get("edition");
        const Value version = fields.get("version");
        // Both fields must be non-empty text, so that no half-filled version such as " build 7.1"
        // is returned.
        if (edition.is_text() && !edition.as_text().empty() && version.is_text() && !version.as_text().empty())
            co_return Value(edition.as_text() + " build " + version.as_text());
        throw ZVInfoError("Incomplete release info data",
                          "Missing edition or version fields in release info: " + fields.str());
    });
}

asio::awaitable<Value> Node::info_feature_key() {
    return call_guarded("info_feature_key", [this]() -> asio::awaitable<Value> {
        Value fields = info_to_dict(Value(checked_text(co_await request_info("feature-key"), "Failed to get feature-key")));
        if (log().enabled_for(LogLevel::Debug)) log().debug(sock_name() + " feature-key: " + fields.str());
        co_return fields;
    });
}

}  // namespace zv
