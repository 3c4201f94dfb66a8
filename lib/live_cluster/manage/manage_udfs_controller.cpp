/*
 * Uploads UDF modules to the cluster's principal node and removes them from it. Adding runs in a
 * fixed order: the name is checked, the path resolved to a regular file, the content read, and
 * only then is the user prompted and the change sent, so a bad name or unreadable file costs no
 * prompt and no request. Removing has no local file, so it goes from the name check to the
 * confirmation and the request. Both print success only when check_result accepts the reply, and
 * return an empty CommandResult either way.
 */
#include "lib/live_cluster/manage/manage_udfs_controller.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

#include "lib/live_cluster/manage/manage_value_check.h"
#include "lib/utils/logger.h"
#include "lib/utils/util.h"
#include "lib/view/core_view.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.manage_udfs_controller"); }

bool is_regular_file(const std::string& path) {
    struct stat st {};
    // stat follows symbolic links, so a link to a regular file is accepted. A path that cannot be
    // examined counts as not regular instead of raising an error.
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The module file as given, else relative to the working directory; only a
// regular file counts (a directory, FIFO or device would hang or fail the
// read).
std::optional<std::string> module_path(const std::string& path) {
    if (is_regular_file(path)) return path;
    std::error_code ec;
    // Joining an absolute path discards the working directory, so such a path is merely tested a
    // second time. If the working directory cannot be read, ec is set and the joined result is not
    // used.
    std::string relative = (std::filesystem::current_path(ec) / path).string();
    if (!ec && is_regular_file(relative)) return relative;
    return std::nullopt;
}

std::string read_module(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw ShellException(os_error_text(errno, path));
    std::ostringstream text;
    // An empty file sets failbit on the output stream, not on in, so it passes the bad() test and
    // yields an empty string.
    text << in.rdbuf();
    if (in.bad()) throw ShellException(os_error_text(errno, path));
    return text.str();
}

}  // namespace

ManageUdfsController::ManageUdfsController() {
    set_help(CommandHelp({"Add and remove user defined functions. It should be used in conjunction with the \"show "
                          "udfs\" command."},
                         {.short_msg = "Add and remove user defined functions"}));
    add_controller<ManageUdfsAddController>("add");
    add_controller<ManageUdfsRemoveController>("remove");
}

ManageUdfsAddController::ManageUdfsAddController() {
    required_modifiers = {"line", "path"};
    set_help(CommandHelp(
        {"Add new udf modules"},
        {.usage = "<module-name> path <module-path>",
         .modifiers = {ModifierHelp("module-name", "Name of module to be stored in the server. Can be different from "
                                                   "file in path but must end with an extension."),
                       ModifierHelp("path", "Path to the udf module. Can be either absolute or relative to the "
                                            "current working directory.")}}));
}

asio::awaitable<CommandResult> ManageUdfsAddController::_do_default(Words) {
    const std::string name = mods["line"].front();
    const std::string path = mods["path"].front();
    // The Key role refuses "=", ";" and control characters: "a=b.lua" throws here, while "a:b.lua"
    // passes. The path is not checked because it never enters the request.
    check_info_value("module name", name, InfoValueRole::Key);
    std::optional<std::string> found = module_path(path);
    if (!found) {
        log().error("Failed to add UDF " + name + ": Path does not exist.");
        co_return CommandResult();
    }
    std::string content = read_module(*found);
    if (warn()) {
        Cluster::NodeCall list = [](Node& n) { return n.info_udf_list(); };
        Value modules = co_await call_principal(std::move(list));
        // The existing modules are fetched only when warnings are on, and the prompt appears only
        // if the reply is a map with this exact name as a key. Any other reply leads straight to
        // the upload.
        if (modules.is_map() && modules.contains(Value(name))) {
            bool confirmed = co_await prompt_challenge("You're about to write over an existing UDF module.");
            if (!confirmed) co_return CommandResult();
        }
    }
    Cluster::NodeCall call = [name, content](Node& n) { return n.info_udf_put(name, content); };
    Value result = co_await change_principal(std::move(call));
    if (check_result(result, LoggedErrors::Info))
        CoreView::print_result(std::string_view("Successfully added UDF " + name + "."));
    co_return CommandResult();
}

ManageUdfsRemoveController::ManageUdfsRemoveController() {
    required_modifiers = {"line"};
    set_help(CommandHelp(
        {"Remove udf modules"},
        {.usage = "<module-name>",
         .modifiers = {ModifierHelp("module-name", "Name of module to remove as stored in the server.")}}));
}

asio::awaitable<CommandResult> ManageUdfsRemoveController::_do_default(Words) {
    const std::string name = mods["line"].front();
    check_info_value("module name", name, InfoValueRole::Key);
    if (!co_await confirm_if_warned("You're about to remove a UDF module that may be in use."))
        co_return CommandResult();
    Cluster::NodeCall call = [name](Node& n) { return n.info_udf_remove(name); };
    Value result = co_await change_principal(std::move(call));
    if (check_result(result, LoggedErrors::Info))
        CoreView::print_result(std::string_view("Successfully removed UDF " + name + "."));
    co_return CommandResult();
}

}  // namespace zv
