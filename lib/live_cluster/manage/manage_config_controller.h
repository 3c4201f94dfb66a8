// `manage config`: dynamic configuration changes (logging, service, network,
// security, namespace and set contexts, XDR with its datacenters) sent to
// the `with` nodes, one reply row per node, with Tab completion of
// sub-contexts, parameter names and values from each node's schema.
#pragma once

#include <asio/awaitable.hpp>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "lib/live_cluster/manage/manage_base.h"

namespace zv {

class ManageConfigLeafController : public ManageLeafCommandController {
public:
    static constexpr const char* PARAM = "param";
    static constexpr const char* TO = "to";

    // Parameters after whose change a recluster reminder is printed.
    std::set<std::string> require_recluster;

    std::vector<std::string> complete(Words words) override;

protected:
    // A leaf that sets a parameter: `param` and `to` are required.
    void setting_leaf();
    struct ParamValue {
        std::string param, value;
    };
    // The words after "param" and "to" (both taken out of the words).
    ParamValue extract_param_value(Words& words);
    // The first plain word left, unless it is a modifier name.
    std::optional<std::string> subcontext(const Words& words) const;
    // The argument stored under `word` by a controller above (or this one).
    std::string arg(const std::string& word);
    void print_recluster_msg_if_needed(const std::string& param);
    // Under "enable --warn": the challenge, naming the nodes it goes to.
    asio::awaitable<bool> confirm_on_nodes(std::string message);
    // Sends `call` to the `with` nodes and prints the table.
    asio::awaitable<void> send(std::string title, Cluster::NodeCall call);
    // The common path of the parameter-setting leaves.
    asio::awaitable<CommandResult> set_param(Words words, std::string challenge, std::string title,
                                             std::function<Cluster::NodeCall(const ParamValue&)> make_call);

    // The schema context this leaf configures ("namespace", "xdr dc", ...).
    std::vector<std::string> schema_context() const;

private:
    std::set<std::string> modifier_names() const;
    std::vector<std::string> subcontext_candidates(const std::vector<std::string>& path);
    std::vector<std::string> param_candidates(const std::vector<std::string>& path);
    std::vector<std::string> value_candidates(const std::vector<std::string>& path, const std::string& param);
};

class ManageConfigController : public LiveClusterManageCommandController {
public:
    ManageConfigController();
};

#define ZV_CONFIG_LEAF(Name)                                         \
    class Name : public ManageConfigLeafController {                 \
    public:                                                          \
        Name();                                                      \
                                                                     \
    protected:                                                       \
        asio::awaitable<CommandResult> _do_default(Words words) override; \
    };

ZV_CONFIG_LEAF(ManageConfigLoggingController)
ZV_CONFIG_LEAF(ManageConfigServiceController)
ZV_CONFIG_LEAF(ManageConfigNetworkController)
ZV_CONFIG_LEAF(ManageConfigSecurityController)
ZV_CONFIG_LEAF(ManageConfigNamespaceController)
ZV_CONFIG_LEAF(ManageConfigNamespaceSetController)
ZV_CONFIG_LEAF(ManageConfigXDRController)
ZV_CONFIG_LEAF(ManageConfigXDRCreateController)
ZV_CONFIG_LEAF(ManageConfigXDRDeleteController)
ZV_CONFIG_LEAF(ManageConfigXDRDCController)
ZV_CONFIG_LEAF(ManageConfigXDRDCAddNodeController)
ZV_CONFIG_LEAF(ManageConfigXDRDCAddNamespaceController)
ZV_CONFIG_LEAF(ManageConfigXDRDCRemoveNodeController)
ZV_CONFIG_LEAF(ManageConfigXDRDCRemoveNamespaceController)
ZV_CONFIG_LEAF(ManageConfigXDRDCNamespaceController)

#undef ZV_CONFIG_LEAF

class ManageConfigXDRDCAddController : public LiveClusterManageCommandController {
public:
    ManageConfigXDRDCAddController();
};

class ManageConfigXDRDCRemoveController : public LiveClusterManageCommandController {
public:
    ManageConfigXDRDCRemoveController();
};

}  // namespace zv
