// `manage acl`: users, roles, privileges, passwords, allowlists and quotas.
// Every change is one security-administration request to the expected
// principal; the values travel in framed admin fields, so only role names
// are checked here (by the role-name rule).
#pragma once

#include <asio/awaitable.hpp>

#include <optional>
#include <string>

#include "lib/live_cluster/manage/manage_base.h"

namespace zv {

class ManageACLController : public LiveClusterManageCommandController {
public:
    ManageACLController();
};

class ManageACLCreateController : public LiveClusterManageCommandController {
public:
    ManageACLCreateController();
};
class ManageACLDeleteController : public LiveClusterManageCommandController {
public:
    ManageACLDeleteController();
};
class ManageACLGrantController : public LiveClusterManageCommandController {
public:
    ManageACLGrantController();
};
class ManageACLRevokeController : public LiveClusterManageCommandController {
public:
    ManageACLRevokeController();
};

// A leaf of the acl tree: one default action.
class ManageACLLeafController : public ManageLeafCommandController {
protected:
    // Prints the help and fails with "<name> is required" (groups the
    // shared check cannot require because a fix-up comes first).
    [[noreturn]] void missing(const std::string& name);
    // Under "enable --warn" the challenge (no message of its own), then the
    // request to the principal; the success line, or the refusal logged.
    asio::awaitable<void> send(Cluster::NodeCall call, std::string success);
};

// The base of the leaves that set quotas: the quota version gate.
class ManageACLRolesLeafCommandController : public ManageACLLeafController {
protected:
    // Whether the principal's build is at least the first quota version.
    asio::awaitable<bool> _supports_quotas();
};

#define ZV_ACL_LEAF(Name, Base)                                                \
    class Name : public Base {                                                 \
    public:                                                                    \
        Name();                                                                \
                                                                               \
    protected:                                                                 \
        asio::awaitable<CommandResult> _do_default(Words words) override;      \
    };

ZV_ACL_LEAF(ManageACLCreateUserController, ManageACLLeafController)
ZV_ACL_LEAF(ManageACLDeleteUserController, ManageACLLeafController)
ZV_ACL_LEAF(ManageACLSetPasswordUserController, ManageACLLeafController)
ZV_ACL_LEAF(ManageACLChangePasswordUserController, ManageACLLeafController)
ZV_ACL_LEAF(ManageACLGrantUserController, ManageACLLeafController)
ZV_ACL_LEAF(ManageACLRevokeUserController, ManageACLLeafController)
ZV_ACL_LEAF(ManageACLCreateRoleController, ManageACLRolesLeafCommandController)
ZV_ACL_LEAF(ManageACLDeleteRoleController, ManageACLLeafController)
ZV_ACL_LEAF(ManageACLGrantRoleController, ManageACLLeafController)
ZV_ACL_LEAF(ManageACLRevokeRoleController, ManageACLLeafController)
ZV_ACL_LEAF(ManageACLAllowListRoleController, ManageACLLeafController)
ZV_ACL_LEAF(ManageACLQuotasRoleController, ManageACLRolesLeafCommandController)

#undef ZV_ACL_LEAF

}  // namespace zv
