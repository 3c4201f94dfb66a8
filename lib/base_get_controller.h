// The abstract configuration-getter interface that the show and summary
// commands of every mode read through; each mode's getter overrides it.
#pragma once

#include <asio/awaitable.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/utils/types.h"
#include "lib/utils/value.h"

namespace zv {

// An operation this getter does not provide.
class NotImplementedError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

// None of the getters is pure virtual, so a subclass that leaves some out still compiles, and its
// caller gets NotImplementedError on awaiting one. Default arguments come from the static type of
// the call: through a base reference the defaults written here apply, even when an override runs.
class BaseGetConfigController {
public:
    using ForMods = std::vector<std::string>;
    // Virtual, so that deleting a subclass object through a base pointer runs the subclass
    // destructor.
    virtual ~BaseGetConfigController() = default;

    virtual asio::awaitable<Value> get_logging(NodeSelector nodes = NodeSelector::all());
    virtual asio::awaitable<Value> get_service(NodeSelector nodes = NodeSelector::all());
    virtual asio::awaitable<Value> get_network(NodeSelector nodes = NodeSelector::all());
    virtual asio::awaitable<Value> get_security(NodeSelector nodes = NodeSelector::all());
    virtual asio::awaitable<Value> get_namespace(ForMods for_mods = {}, NodeSelector nodes = NodeSelector::all());
    virtual asio::awaitable<Value> get_sets(ForMods for_mods = {}, Flip flip = Flip::No,
                                            NodeSelector nodes = NodeSelector::all());
    virtual asio::awaitable<Value> get_rack_ids(NodeSelector nodes = NodeSelector::all());
    virtual asio::awaitable<Value> get_xdr(NodeSelector nodes = NodeSelector::all());
    // flip comes before for_mods here, the reverse of get_sets().
    virtual asio::awaitable<Value> get_xdr_dcs(Flip flip = Flip::No, ForMods for_mods = {},
                                               NodeSelector nodes = NodeSelector::all());
    virtual asio::awaitable<Value> get_xdr_namespaces(ForMods for_mods = {},
                                                      NodeSelector nodes = NodeSelector::all());
    // Defaults to the principal selector, where the other getters default to all(); a caller that
    // wants more nodes must say so.
    virtual asio::awaitable<Value> get_xdr_filters(ForMods for_mods = {},
                                                   NodeSelector nodes = NodeSelector::principal());
};

}  // namespace zv
