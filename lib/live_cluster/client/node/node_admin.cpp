// Security administration on a node: each wrapper runs one socket operation
// over a borrowed, authenticated socket of the node.
#include "lib/live_cluster/client/node/node.h"
#include "lib/live_cluster/client/wire/zvsocket.h"
#include "lib/utils/logger.h"

namespace zv {

namespace {
Logger& log() { return get_logger("lib.live_cluster.client.node"); }
}  // namespace

// Borrows a socket at the current address, runs the operation and hands
// the socket back after success; a failure closes it (the loan's rule).
template <class Op>
asio::awaitable<Value> Node::admin_cadmin(std::string method, Op op) {
    // op is copied into the closure because the object a wrapper passes is gone once that wrapper
    // returns. The template is defined in this source file, so it can be instantiated only here,
    // and its definition has to stand above the wrappers.
    return call_guarded(std::move(method), [this, op]() -> asio::awaitable<Value> {
        // ip_ and port_ are read when the coroutine runs, not when the wrapper is called, so a
        // change of address in between is followed.
        auto loan = co_await borrow_socket(ip_, port_);
        // The loan must stay alive through this wait, because op works on a reference to its
        // socket.
        Value result = co_await op(*loan);
        // An exception from op skips this line, which leaves the socket to the loan. Giving it
        // back any earlier would offer the socket to others while its exchange was still running.
        loan.give_back();
        co_return result;
    });
}

namespace {
// Adapts a socket call with a plain result to the Value that admin_cadmin expects. f is kept by
// copy, and the auto return type requires this definition to come before its first use.
template <class F>
auto ok_result(F f) {
    return [f](ZVSocket& s) -> asio::awaitable<Value> { co_return Value(co_await f(s)); };
}
}  // namespace

// The wrapper is not a coroutine itself: it returns an awaitable, and its parameters end with it.
// The [=] capture keeps copies for the later run, where captures by reference would dangle. The
// same holds for each wrapper below that takes arguments.
asio::awaitable<Value> Node::admin_create_user(std::string user, std::string password, std::vector<std::string> roles) {
    return admin_cadmin("admin_create_user",
                        ok_result([=](ZVSocket& s) { return s.create_user(user, password, roles); }));
}
asio::awaitable<Value> Node::admin_delete_user(std::string user) {
    return admin_cadmin("admin_delete_user", ok_result([=](ZVSocket& s) { return s.delete_user(user); }));
}
asio::awaitable<Value> Node::admin_set_password(std::string user, std::string password) {
    return admin_cadmin("admin_set_password", ok_result([=](ZVSocket& s) { return s.set_password(user, password); }));
}
// The old password goes before the new one in the socket call. Both have the same type, so a swap
// would compile unnoticed.
asio::awaitable<Value> Node::admin_change_password(std::string user, std::string old_password,
                                                   std::string new_password) {
    return admin_cadmin("admin_change_password", ok_result([=](ZVSocket& s) {
                            return s.change_password(user, old_password, new_password);
                        }));
}
asio::awaitable<Value> Node::admin_grant_roles(std::string user, std::vector<std::string> roles) {
    return admin_cadmin("admin_grant_roles", ok_result([=](ZVSocket& s) { return s.grant_roles(user, roles); }));
}
asio::awaitable<Value> Node::admin_revoke_roles(std::string user, std::vector<std::string> roles) {
    return admin_cadmin("admin_revoke_roles", ok_result([=](ZVSocket& s) { return s.revoke_roles(user, roles); }));
}
// An absent whitelist or quota is passed on as an empty optional, which keeps "not given" apart
// from an empty list or a quota of 0.
asio::awaitable<Value> Node::admin_create_role(std::string role, std::vector<std::string> privileges,
                                               std::optional<std::vector<std::string>> whitelist,
                                               std::optional<int64_t> read_quota, std::optional<int64_t> write_quota) {
    return admin_cadmin("admin_create_role", ok_result([=](ZVSocket& s) {
                            return s.create_role(role, privileges, whitelist, read_quota, write_quota);
                        }));
}
asio::awaitable<Value> Node::admin_delete_role(std::string role) {
    return admin_cadmin("admin_delete_role", ok_result([=](ZVSocket& s) { return s.delete_role(role); }));
}
asio::awaitable<Value> Node::admin_add_privileges(std::string role, std::vector<std::string> privileges) {
    return admin_cadmin("admin_add_privileges",
                        ok_result([=](ZVSocket& s) { return s.add_privileges(role, privileges); }));
}
asio::awaitable<Value> Node::admin_delete_privileges(std::string role, std::vector<std::string> privileges) {
    return admin_cadmin("admin_delete_privileges",
                        ok_result([=](ZVSocket& s) { return s.delete_privileges(role, privileges); }));
}
// Takes a plain vector, unlike the optional one of admin_create_role, so a list is always given;
// removal has its own call, admin_delete_whitelist.
asio::awaitable<Value> Node::admin_set_whitelist(std::string role, std::vector<std::string> whitelist) {
    return admin_cadmin("admin_set_whitelist",
                        ok_result([=](ZVSocket& s) { return s.set_whitelist(role, whitelist); }));
}
asio::awaitable<Value> Node::admin_delete_whitelist(std::string role) {
    return admin_cadmin("admin_delete_whitelist", ok_result([=](ZVSocket& s) { return s.delete_whitelist(role); }));
}
// The quotas are optional one by one, so a caller can give either, both or neither, and an absent
// one reaches the socket call as absent.
asio::awaitable<Value> Node::admin_set_quotas(std::string role, std::optional<int64_t> read_quota,
                                              std::optional<int64_t> write_quota) {
    return admin_cadmin("admin_set_quotas",
                        ok_result([=](ZVSocket& s) { return s.set_quotas(role, read_quota, write_quota); }));
}

namespace {
// The query counterpart of ok_result, with the result logged on its way back. node is a raw
// pointer, so the node must outlive the awaited query, as the captured this in admin_cadmin
// already demands.
template <class F>
auto logged_query(Node* node, F f) {
    return [node, f](ZVSocket& s) -> asio::awaitable<Value> {
        Value result = co_await f(s);
        // result.str() renders the whole reply, so the level is tested first to spare that work
        // when debug logging is off.
        if (log().enabled_for(LogLevel::Debug)) log().debug(node->sock_name() + " query: " + result.str());
        co_return result;
    };
}
}  // namespace

// With no argument to keep, the inner lambda captures nothing; this is passed only for the socket
// name in the log line.
asio::awaitable<Value> Node::admin_query_users() {
    return admin_cadmin("admin_query_users", logged_query(this, [](ZVSocket& s) { return s.query_users(); }));
}
asio::awaitable<Value> Node::admin_query_user(std::string user) {
    return admin_cadmin("admin_query_user", logged_query(this, [=](ZVSocket& s) { return s.query_user(user); }));
}
asio::awaitable<Value> Node::admin_query_roles() {
    return admin_cadmin("admin_query_roles", logged_query(this, [](ZVSocket& s) { return s.query_roles(); }));
}
asio::awaitable<Value> Node::admin_query_role(std::string role) {
    return admin_cadmin("admin_query_role", logged_query(this, [=](ZVSocket& s) { return s.query_role(role); }));
}

}  // namespace zv
