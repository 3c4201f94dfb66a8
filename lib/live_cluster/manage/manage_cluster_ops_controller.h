// `manage truncate`, `recluster`, `quiesce`, `revive` and `roster`: changes
// of a namespace's data and of the cluster's membership.
#pragma once

#include <asio/awaitable.hpp>

#include <optional>
#include <string>

#include "lib/live_cluster/manage/manage_base.h"

namespace zv {

// The last-update time of a truncate: 19 digits (10 of seconds, 9 of
// fraction) from the typed digits, and the date the challenge shows.
struct TruncateLut {
    std::string lut;
    std::string date;  // "HH:MM:SS.ffffff <zone> on <Month> <DD>, <YYYY>"
};
// From the two words after "before", in either order; ShellException with
// the message the operator sees when they do not make a time.
TruncateLut parse_truncate_lut(const std::string& first, const std::string& second);

#define ZV_MANAGE_LEAF(Name, Base)                                         \
    class Name : public Base {                                             \
    public:                                                                \
        Name();                                                            \
                                                                           \
    protected:                                                             \
        asio::awaitable<CommandResult> _do_default(Words words) override;  \
    };

ZV_MANAGE_LEAF(ManageTruncateController, ManageLeafCommandController)
ZV_MANAGE_LEAF(ManageReclusterController, ManageLeafCommandController)
ZV_MANAGE_LEAF(ManageQuiesceController, ManageLeafCommandController)
ZV_MANAGE_LEAF(ManageReviveController, ManageLeafCommandController)

class ManageRosterLeafCommandController : public ManageLeafCommandController {
protected:
    // False after logging why the namespace has no roster to manage.
    asio::awaitable<bool> check_strong_consistency(const std::string& ns);
    // False (after the warnings) when the cluster keys disagree or a node
    // refused the request.
    asio::awaitable<bool> check_stability();
    void warn_unobserved(const Value& roster, const Words& node_ids);
    // The namespace's roster record from the principal; none after logging.
    asio::awaitable<std::optional<Value>> read_roster(const std::string& ns);
    asio::awaitable<void> set_roster(const std::string& ns, const Words& roster, const std::string& success);
    static Words list_of(const Value& roster, const char* field);
    // "--no-warn" anywhere: taken out of the words and every group.
    bool take_no_warn(Words& words);
    static void check_node_ids(const Words& ids);
};

ZV_MANAGE_LEAF(ManageRosterAddController, ManageRosterLeafCommandController)
ZV_MANAGE_LEAF(ManageRosterRemoveController, ManageRosterLeafCommandController)
ZV_MANAGE_LEAF(ManageRosterStageNodesController, ManageRosterLeafCommandController)
ZV_MANAGE_LEAF(ManageRosterStageObservedController, ManageRosterLeafCommandController)

#undef ZV_MANAGE_LEAF

class ManageRosterController : public LiveClusterManageCommandController {
public:
    ManageRosterController();
};

class ManageRosterStageController : public LiveClusterManageCommandController {
public:
    ManageRosterStageController();
};

}  // namespace zv
