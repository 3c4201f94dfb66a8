/*
 * Gives the getters of the base class their default body: a result that fails when awaited, so
 * that a mode's getter class overrides just the operations it can serve. The public methods are
 * plain functions that drop their arguments and hand back the awaitable made by one shared
 * coroutine.
 */
#include "lib/base_get_controller.h"

namespace zv {

namespace {
asio::awaitable<Value> not_implemented(const char* operation) {
    throw NotImplementedError(std::string(operation) + " not implemented");
    // Control does not get here, but the co_return makes the function a coroutine: the throw then
    // happens when the result is awaited, not when the getter is called.
    co_return Value();
}
}  // namespace

asio::awaitable<Value> BaseGetConfigController::get_logging(NodeSelector) { return not_implemented("get_logging"); }
asio::awaitable<Value> BaseGetConfigController::get_service(NodeSelector) { return not_implemented("get_service"); }
asio::awaitable<Value> BaseGetConfigController::get_network(NodeSelector) { return not_implemented("get_network"); }
asio::awaitable<Value> BaseGetConfigController::get_security(NodeSelector) {
    return not_implemented("get_security");
}
asio::awaitable<Value> BaseGetConfigController::get_namespace(ForMods, NodeSelector) {
    return not_implemented("get_namespace");
}
asio::awaitable<Value> BaseGetConfigController::get_sets(ForMods, Flip, NodeSelector) {
    return not_implemented("get_sets");
}
asio::awaitable<Value> BaseGetConfigController::get_rack_ids(NodeSelector) {
    return not_implemented("get_rack_ids");
}
asio::awaitable<Value> BaseGetConfigController::get_xdr(NodeSelector) { return not_implemented("get_xdr"); }
asio::awaitable<Value> BaseGetConfigController::get_xdr_dcs(Flip, ForMods, NodeSelector) {
    return not_implemented("get_xdr_dcs");
}
asio::awaitable<Value> BaseGetConfigController::get_xdr_namespaces(ForMods, NodeSelector) {
    return not_implemented("get_xdr_namespaces");
}
asio::awaitable<Value> BaseGetConfigController::get_xdr_filters(ForMods, NodeSelector) {
    return not_implemented("get_xdr_filters");
}

}  // namespace zv
