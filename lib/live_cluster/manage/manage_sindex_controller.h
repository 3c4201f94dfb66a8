// `manage sindex create|delete`: secondary indexes over a bin (every bin
// type, with a collection context or an expression or ZEL source) or over
// a whole set, created on and deleted from the expected principal after
// the version gates over every live node's build.
#pragma once

#include <asio/awaitable.hpp>

#include <string>

#include "lib/live_cluster/client/node/cdt_context.h"
#include "lib/live_cluster/get_controller.h"
#include "lib/live_cluster/manage/manage_base.h"

namespace zv {

class ManageSIndexController : public LiveClusterManageCommandController {
public:
    ManageSIndexController();
};

class ManageSIndexCreateController : public ManageLeafCommandController {
public:
    ManageSIndexCreateController();

    asio::awaitable<CommandResult> do_integer(Words words);
    asio::awaitable<CommandResult> do_numeric(Words words);
    asio::awaitable<CommandResult> do_string(Words words);
    asio::awaitable<CommandResult> do_geo2dsphere(Words words);
    asio::awaitable<CommandResult> do_blob(Words words);

    // The help of a leaf: the bin-type words are not listed as commands.
    std::string _format_help() override;

protected:
    // A set-based index (no bin-type word).
    asio::awaitable<CommandResult> _do_default(Words words) override;

private:
    asio::awaitable<CommandResult> create(std::string bin_type, Words words);

    GetClusterMetadataController meta_getter_;
};

class ManageSIndexDeleteController : public ManageLeafCommandController {
public:
    ManageSIndexDeleteController();

protected:
    asio::awaitable<CommandResult> _do_default(Words words) override;

private:
    GetClusterMetadataController meta_getter_;
};

// One context step written "list_index(-1)", "map_key(bytes(AAE=))", ...;
// ShellException for text that is none of them.
CTXItem parse_ctx_item(std::string_view item);

}  // namespace zv
