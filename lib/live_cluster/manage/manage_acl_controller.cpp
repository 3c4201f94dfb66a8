/*
 * Turns the words of an access-control command into one administrative request and prints its
 * outcome. The inner controllers only route the next word onwards. A leaf's constructor names the
 * groups its words are sorted into; its _do_default reads those groups from mods, checks them, and
 * builds a node call together with a success line. Both go to send, which asks for confirmation
 * where that is switched on, makes the call and prints the line if the result passes. Input that a
 * leaf rejects itself ends before send, so no change has been requested by then.
 */
#include "lib/live_cluster/manage/manage_acl_controller.h"

#include <algorithm>
#include <cstdint>
#include <utility>
#include <vector>

#include "lib/utils/constants.h"
#include "lib/utils/logger.h"
#include "lib/utils/password_prompt.h"
#include "lib/utils/stdout_sink.h"
#include "lib/utils/util.h"
#include "lib/view/core_view.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.manage_acl_controller"); }

using Quota = std::optional<std::int64_t>;

std::optional<std::string> first_of(const ModifierMap& mods, const std::string& name) {
    // Looks up with find so that asking for a name does not add it to the map. An absent group and
    // an empty one both give no value, so callers cannot tell a modifier typed without a word from
    // one not typed.
    auto it = mods.find(name);
    if (it == mods.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
}

// Indexing adds an empty group for an absent name, so the reference is valid either way; this is
// why the map is not const. An empty group has no front(), so callers take front() only for names
// their constructor lists in required_modifiers.
const std::vector<std::string>& group(ModifierMap& mods, const std::string& name) { return mods[name]; }

bool valid_roles(const std::vector<std::string>& roles) {
    // An empty list passes, which lets a user be created without roles. The check stops at the
    // first name that is refused.
    return std::all_of(roles.begin(), roles.end(), [](const std::string& r) { return is_valid_role_name(r); });
}

// A quota word as a whole number; false when it is not one.
bool to_quota(const std::optional<std::string>& word, Quota& out) {
    // A missing word is not an error: the result is true with out left empty, meaning that no
    // quota was given. "100" gives true and 100, while "abc" gives false.
    out.reset();
    if (!word) return true;
    auto v = convert_value(Value(*word), ValueType::Int);
    if (!v || !v->is_int()) return false;
    Int n = v->as_int();
    // The range is tested before the cast, so 9223372036854775808, one above the largest 64-bit
    // value, is refused instead of turning into another number.
    if (n < INT64_MIN || n > INT64_MAX) return false;
    out = static_cast<std::int64_t>(n);
    return true;
}

// "<priv>[.<ns>[.<set>]]"; none after logging `set_error` for a set
// without a namespace.
std::optional<std::string> privilege_text(ModifierMap& mods, const std::string& privilege, std::string_view set_error) {
    auto ns = first_of(mods, "ns");
    auto set = first_of(mods, "set");
    if (set && !ns) {
        log().error(set_error);
        return std::nullopt;
    }
    // Privilege "read" with ns "test" and set "demo" becomes "read.test.demo"; with the namespace
    // alone it is "read.test", and with neither it stays "read".
    std::string text = privilege;
    if (ns) text += "." + *ns;
    if (ns && set) text += "." + *set;
    return text;
}

void print_success(const std::string& line) { CoreView::print_result(std::string_view(line)); }

ModifierHelp none_default(std::string name, std::string msg) {
    return ModifierHelp(std::move(name), std::move(msg), "None");
}

// The help of granting and revoking a privilege.
CommandHelp privilege_help(std::string text, std::string role, std::string priv) {
    return CommandHelp({std::move(text)},
                       {.usage = "<role-name> priv <privilege> [ns <namespace> [set <set>]]>",
                        .modifiers = {ModifierHelp("role", std::move(role)), ModifierHelp("priv", std::move(priv)),
                                      none_default("ns", "Namespace scope of privilege"),
                                      none_default("set", "Set scope of privilege. Namespace scope is required.")}});
}

}  // namespace

// ---------------------------------------------------------------- inner words

ManageACLController::ManageACLController() {
    set_help(CommandHelp({"Configure users and roles"}));
    add_controller<ManageACLCreateController>("create");
    add_controller<ManageACLDeleteController>("delete");
    add_controller<ManageACLGrantController>("grant");
    add_controller<ManageACLRevokeController>("revoke");
    // The words from here on lead straight to a leaf, without a second table. A "user" or "role"
    // typed after them therefore stays among the leaf's own words, and the leaf has to pick out
    // the name that follows it.
    add_controller<ManageACLSetPasswordUserController>("set-password");
    add_controller<ManageACLChangePasswordUserController>("change-password");
    add_controller<ManageACLAllowListRoleController>("allowlist");
    add_controller<ManageACLQuotasRoleController>("quotas");
}

ManageACLCreateController::ManageACLCreateController() {
    set_help(CommandHelp({"Create users and roles"}));
    add_controller<ManageACLCreateUserController>("user");
    add_controller<ManageACLCreateRoleController>("role");
}

ManageACLDeleteController::ManageACLDeleteController() {
    set_help(CommandHelp({"Delete users and roles"}));
    add_controller<ManageACLDeleteUserController>("user");
    add_controller<ManageACLDeleteRoleController>("role");
}

ManageACLGrantController::ManageACLGrantController() {
    set_help(CommandHelp({"Grant users and roles"}));
    add_controller<ManageACLGrantUserController>("user");
    add_controller<ManageACLGrantRoleController>("role");
}

ManageACLRevokeController::ManageACLRevokeController() {
    set_help(CommandHelp({"Revoke users and roles"}));
    add_controller<ManageACLRevokeUserController>("user");
    add_controller<ManageACLRevokeRoleController>("role");
}

// ---------------------------------------------------------------- leaf base

void ManageACLLeafController::missing(const std::string& name) {
    // The help is printed first so that it stands above the error. The throw means this never
    // returns, and callers rely on that when they dereference the optional they have just tested.
    print_result_text(execute_help({}));
    throw ShellException(name + " is required");
}

asio::awaitable<void> ManageACLLeafController::send(Cluster::NodeCall call, std::string success) {
    // Confirmation comes before the request, and a refusal ends the command with no request and no
    // message. Callers have finished their checks by now, so the user is not asked to confirm a
    // command that would then be rejected for its words.
    if (!co_await confirm_if_warned()) co_return;
    Value result = co_await change_principal(std::move(call));
    // The success line depends on check_result accepting the reply, so a rejected request does not
    // print it.
    if (check_result(result, LoggedErrors::Protocol)) print_success(success);
}

asio::awaitable<bool> ManageACLRolesLeafCommandController::_supports_quotas() {
    Cluster::NodeCall call = [](Node& n) { return n.info_build(); };
    Value build = co_await call_principal(std::move(call));
    // An unknown version counts as one without quotas: a reply that is not text, such as an error,
    // gives false, and so does a build string that makes version_at_least throw.
    if (!build.is_text()) co_return false;
    try {
        co_return version_at_least(build.as_text(), SERVER_QUOTAS_FIRST_VERSION);
    } catch (const std::exception&) {
        co_return false;
    }
}

// ---------------------------------------------------------------- users

ManageACLCreateUserController::ManageACLCreateUserController() {
    modifiers = {"password", "roles"};
    required_modifiers = {"line"};
    set_help(CommandHelp(
        {"Create a user"},
        {.usage = "<username> [password <password>] [roles <role1> <role2> ...]",
         .modifiers = {ModifierHelp("username", "Name of the new user"),
                       ModifierHelp("password", "Password for the new user. User will be prompted if no password is "
                                                "provided"),
                       none_default("roles", "Roles to be granted to the user")}}));
}

asio::awaitable<CommandResult> ManageACLCreateUserController::_do_default(Words words) {
    // The name is copied out of mods because the groups are changed further down. The erase below
    // relies on the name being one of the words: erasing at end() is undefined.
    const std::string user = group(mods, "line").front();
    // What remains once the user and the password are taken decides
    // whether "role" lists the roles.
    words.erase(std::find(words.begin(), words.end(), user));
    const std::vector<std::string> groups{"line", "password", "roles"};
    Value given = get_arg_and_delete_from_mods(words, "password", ValueType::Text, Value(), groups, mods);
    std::string password;
    if (given.is_text())
        password = given.as_text();
    else
        password = prompt_password("Enter password for new user " + user + ":");
    std::vector<std::string> roles = group(mods, "roles");
    // Accepts "role" as another spelling of "roles". It is not a modifier, so it forms no group of
    // its own and is looked for in the words that are left: "role admin ops" gives the roles admin
    // and ops. It counts only as the first word left and only when the "roles" group is empty.
    if (roles.empty() && !words.empty() && words.front() == "role") roles.assign(words.begin() + 1, words.end());
    if (!valid_roles(roles)) co_return CommandResult();
    // The values are captured by copy because the call is moved into send and runs after the
    // confirmation, away from this function's locals. The other commands here build their calls in
    // the same way. The role list may be empty at this point.
    Cluster::NodeCall call = [user, password, roles](Node& n) { return n.admin_create_user(user, password, roles); };
    std::string success = "Successfully created user " + user + ".";
    co_await send(std::move(call), std::move(success));
    co_return CommandResult();
}

ManageACLDeleteUserController::ManageACLDeleteUserController() {
    required_modifiers = {"line"};
    set_help(CommandHelp({"Delete a user"},
                         {.usage = "<username>", .modifiers = {ModifierHelp("username", "User to delete")}}));
}

asio::awaitable<CommandResult> ManageACLDeleteUserController::_do_default(Words) {
    const std::string user = group(mods, "line").front();
    // The name is not checked on this side. Whether such a user exists is left to the node's
    // reply, which send examines.
    Cluster::NodeCall call = [user](Node& n) { return n.admin_delete_user(user); };
    std::string success = "Successfully deleted user " + user + ".";
    co_await send(std::move(call), std::move(success));
    co_return CommandResult();
}

ManageACLSetPasswordUserController::ManageACLSetPasswordUserController() {
    modifiers = {"password"};
    required_modifiers = {"line"};
    set_help(CommandHelp(
        {"Set the password of a user"},
        {.usage = "user <username> [password <password>]",
         .modifiers = {ModifierHelp("username", "User to have password set"),
                       ModifierHelp("password", "Password for the user.  A prompt will appear if no password is "
                                                "provided")}}));
}

asio::awaitable<CommandResult> ManageACLSetPasswordUserController::_do_default(Words) {
    // "user" is not a modifier of this command, so it stays in the "line" group in front of the
    // name: for "user bob" the group holds both words, and the one after "user" is bob.
    const std::string user = word_after(group(mods, "line"), "user").value_or("");
    std::string password;
    // A password given on the command line is used as it is; the prompt appears only when there
    // was none.
    if (auto p = first_of(mods, "password"))
        password = *p;
    else
        password = prompt_password("Enter new password for user " + user + ":");
    Cluster::NodeCall call = [user, password](Node& n) { return n.admin_set_password(user, password); };
    std::string success = "Successfully set password for user " + user + ".";
    co_await send(std::move(call), std::move(success));
    co_return CommandResult();
}

ManageACLChangePasswordUserController::ManageACLChangePasswordUserController() {
    modifiers = {"user", "old", "new"};
    set_help(CommandHelp(
        {"Change your own password"},
        {.usage = "[old <old-password>] [new <new-password>]",
         .modifiers = {ModifierHelp("old", "Current password. User will be prompted if no password is provided"),
                       ModifierHelp("new", "New password. User will be prompted if no password is provided")}}));
}

asio::awaitable<CommandResult> ManageACLChangePasswordUserController::_do_default(Words) {
    std::optional<std::string> user = first_of(mods, "user");
    std::string old_password, new_password;
    if (auto p = first_of(mods, "old"))
        old_password = *p;
    else
        old_password = prompt_password("Enter old password:");
    if (auto p = first_of(mods, "new"))
        new_password = *p;
    else
        new_password = prompt_password("Enter new password:");
    // A name given with "user" wins; otherwise the user of the current connection is taken. If
    // neither yields a name, the command stops before send, because the request needs to say whose
    // password changes.
    if (!user) user = cluster().connection().user;
    if (!user || user->empty()) {
        log().error("No user is currently authenticated.");
        co_return CommandResult();
    }
    const std::string name = *user;
    Cluster::NodeCall call = [name, old_password, new_password](Node& n) {
        return n.admin_change_password(name, old_password, new_password);
    };
    std::string success = "Successfully changed password for user " + name + ".";
    co_await send(std::move(call), std::move(success));
    co_return CommandResult();
}

ManageACLGrantUserController::ManageACLGrantUserController() {
    required_modifiers = {"line", "roles"};
    set_help(CommandHelp({"Grant a user one or more roles"},
                         {.usage = "<username> roles <role1> [<role2> [...]]",
                          .modifiers = {ModifierHelp("username", "User to have roles granted"),
                                        ModifierHelp("roles", "Roles to add to the user")}}));
}

asio::awaitable<CommandResult> ManageACLGrantUserController::_do_default(Words) {
    const std::string user = group(mods, "line").front();
    const std::vector<std::string> roles = group(mods, "roles");
    // Names are checked before the request, so a single refused name stops the whole grant and
    // none of the roles is added.
    if (!valid_roles(roles)) co_return CommandResult();
    Cluster::NodeCall call = [user, roles](Node& n) { return n.admin_grant_roles(user, roles); };
    std::string success = "Successfully granted roles to user " + user + ".";
    co_await send(std::move(call), std::move(success));
    co_return CommandResult();
}

ManageACLRevokeUserController::ManageACLRevokeUserController() {
    required_modifiers = {"line", "roles"};
    set_help(CommandHelp({"Revoke one or more roles from a user"},
                         {.usage = "<username> roles <role1> [<role2> [...]]",
                          .modifiers = {ModifierHelp("username", "User to have roles revoked"),
                                        ModifierHelp("roles", "Roles to delete from the user")}}));
}

asio::awaitable<CommandResult> ManageACLRevokeUserController::_do_default(Words) {
    const std::string user = group(mods, "line").front();
    const std::vector<std::string> roles = group(mods, "roles");
    // Unlike granting, revoking does not run the names through valid_roles; they are sent as
    // typed, and the node's reply decides.
    Cluster::NodeCall call = [user, roles](Node& n) { return n.admin_revoke_roles(user, roles); };
    std::string success = "Successfully revoked roles from user " + user + ".";
    co_await send(std::move(call), std::move(success));
    co_return CommandResult();
}

// ---------------------------------------------------------------- roles

ManageACLCreateRoleController::ManageACLCreateRoleController() {
    // "priv" is checked by hand: a privilege named "read" or "write" is
    // parsed as a quota word first.
    modifiers = {"ns", "set", "allow", "read", "write", "priv"};
    required_modifiers = {"line"};
    set_help(CommandHelp(
        {"Create a role"},
        {.usage = "<role-name> priv <privilege> [ns <namespace> [set <set>]] [allow <addr1> [<addr2> [...]]] "
                  "[read <read-quota>] [write <write-quota>]",
         .modifiers = {ModifierHelp("role", "Name of the new role."),
                       none_default("priv", "Privilege for the new role. Some privileges are not limited to a global "
                                            "scope. Scopes are either global, per namespace, or per namespace and set"),
                       none_default("ns", "Namespace scope of privilege"),
                       none_default("set", "Set scope of privilege. Namespace scope is required."),
                       none_default("allow", "Addresses of nodes that a role will be allowed to connect to a cluster "
                                             "from"),
                       ModifierHelp("read", "Quota for read transaction (TPS)."),
                       ModifierHelp("write", "Quota for write transaction (TPS).")}}));
}

asio::awaitable<CommandResult> ManageACLCreateRoleController::_do_default(Words words) {
    // In "ops priv read ns test" the word "read" opens the quota group, which leaves the "priv"
    // group empty. The fallback then looks at the raw words, finds "read" right after "priv" and
    // takes it as the privilege. The quota group stays empty in this case, so no read quota is
    // set. Other words after "priv" do not need the fallback.
    std::optional<std::string> privilege = first_of(mods, "priv");
    if (!privilege) {
        auto after = word_after(words, "priv");
        if (after && (*after == "read" || *after == "write")) privilege = after;
    }
    // missing throws, so the privilege holds a value from here on. The check comes before the
    // first question to a node.
    if (!privilege) missing("priv");
    const std::string role = group(mods, "line").front();
    if (!is_valid_role_name(role)) co_return CommandResult();
    std::vector<std::string> allowlist = group(mods, "allow");
    std::optional<std::string> read_word = first_of(mods, "read"), write_word = first_of(mods, "write");
    bool quotas_supported = true;
    // The version is asked for only when a quota was typed, which saves a request otherwise. An
    // unsupported version leads to a warning alone: the command goes on with the quotas still in
    // its request.
    if (read_word || write_word) quotas_supported = co_await _supports_quotas();
    if (!quotas_supported)
        log().warning("'read' and 'write' quotas are only supported on server v. 5.6 and later.");
    // An empty quota means none was typed and is passed on as such, which keeps it apart from a
    // typed 0. If either word is not a whole number, the role is not created at all.
    Quota read_quota, write_quota;
    if (!to_quota(read_word, read_quota) || !to_quota(write_word, write_quota)) {
        log().error("Quotas must be integers.");
        co_return CommandResult();
    }
    auto priv = privilege_text(mods, *privilege, "A set must be accompanied by a namespace.");
    if (!priv) co_return CommandResult();
    // The request takes a list, but one command names one privilege, so the list holds a single
    // scoped text.
    std::vector<std::string> privileges{*priv};
    // Without addresses the optional stays empty, so the request says that no allowlist was given
    // instead of carrying an empty list.
    std::optional<std::vector<std::string>> whitelist;
    if (!allowlist.empty()) whitelist = allowlist;
    Cluster::NodeCall call = [role, privileges, whitelist, read_quota, write_quota](Node& n) {
        return n.admin_create_role(role, privileges, whitelist, read_quota, write_quota);
    };
    std::string success = "Successfully created role " + role + ".";
    co_await send(std::move(call), std::move(success));
    co_return CommandResult();
}

ManageACLDeleteRoleController::ManageACLDeleteRoleController() {
    required_modifiers = {"line"};
    set_help(CommandHelp({"Delete a role"},
                         {.usage = "<role-name>", .modifiers = {ModifierHelp("role", "Role to delete.")}}));
}

asio::awaitable<CommandResult> ManageACLDeleteRoleController::_do_default(Words) {
    const std::string role = group(mods, "line").front();
    Cluster::NodeCall call = [role](Node& n) { return n.admin_delete_role(role); };
    std::string success = "Successfully deleted role " + role + ".";
    co_await send(std::move(call), std::move(success));
    co_return CommandResult();
}

ManageACLGrantRoleController::ManageACLGrantRoleController() {
    modifiers = {"ns", "set"};
    // "priv" can be required outright here because "read" and "write" are not modifiers of this
    // command: a privilege with such a name lands in the "priv" group, and the fallback used when
    // creating a role is not needed.
    required_modifiers = {"line", "priv"};
    set_help(privilege_help("Grant a role one or more privileges", "Role to have the privilege granted.",
                            "Privilege to be added to the role"));
}

asio::awaitable<CommandResult> ManageACLGrantRoleController::_do_default(Words) {
    const std::string role = group(mods, "line").front();
    auto priv = privilege_text(mods, group(mods, "priv").front(), "A set must be accompanied by a namespace.");
    if (!priv) co_return CommandResult();
    std::vector<std::string> privileges{*priv};
    Cluster::NodeCall call = [role, privileges](Node& n) { return n.admin_add_privileges(role, privileges); };
    std::string success = "Successfully granted privilege to role " + role + ".";
    co_await send(std::move(call), std::move(success));
    co_return CommandResult();
}

ManageACLRevokeRoleController::ManageACLRevokeRoleController() {
    modifiers = {"ns", "set"};
    required_modifiers = {"line", "priv"};
    set_help(privilege_help("Revoke one or more privileges from a role", "Role to have privilege revoked.",
                            "Privilege to delete from the role."));
}

asio::awaitable<CommandResult> ManageACLRevokeRoleController::_do_default(Words) {
    const std::string role = group(mods, "line").front();
    // The scope is part of the text that is sent: "read" with ns "test" asks for "read.test" to be
    // removed, not for "read".
    auto priv = privilege_text(mods, group(mods, "priv").front(), "A set must be accompanied by a namespace");
    if (!priv) co_return CommandResult();
    std::vector<std::string> privileges{*priv};
    Cluster::NodeCall call = [role, privileges](Node& n) { return n.admin_delete_privileges(role, privileges); };
    std::string success = "Successfully revoked privilege from role " + role + ".";
    co_await send(std::move(call), std::move(success));
    co_return CommandResult();
}

ManageACLAllowListRoleController::ManageACLAllowListRoleController() {
    modifiers = {"clear", "allow"};
    required_modifiers = {"role"};
    set_help(CommandHelp(
        {"Change the allowlist for a role"},
        {.usage = "role <role-name> [clear]|[allow <addr1> [<addr2> [...]]]",
         .modifiers = {ModifierHelp("role", "Role that you would edit the allowlist for."),
                       ModifierHelp("clear", "Clears allowlist from the role. Either 'allow' or 'clear' is required."),
                       ModifierHelp("allow", "Addresses of nodes that a role will be allowed to connect from. This "
                                             "command erases and re-assigns the allowlist")}}));
}

asio::awaitable<CommandResult> ManageACLAllowListRoleController::_do_default(Words words) {
    const std::string role = group(mods, "role").front();
    // "clear" takes no value, so its group is empty whether it was typed or not. The raw words are
    // searched instead, since they show that it was there.
    const bool clear = std::find(words.begin(), words.end(), "clear") != words.end();
    const std::vector<std::string> addresses = group(mods, "allow");
    if (!clear && addresses.empty()) {
        log().error("Allowlist or clear is required.");
        co_return CommandResult();
    }
    Cluster::NodeCall call = [role, clear, addresses](Node& n) {
        // When both "clear" and addresses are given, "clear" wins and the addresses are not sent.
        // The success line below follows the same flag, so it matches the request that was made.
        return clear ? n.admin_delete_whitelist(role) : n.admin_set_whitelist(role, addresses);
    };
    std::string success = clear ? "Successfully cleared allowlist from role " + role + "."
                                         : "Successfully updated allowlist for role " + role + ".";
    co_await send(std::move(call), std::move(success));
    co_return CommandResult();
}

ManageACLQuotasRoleController::ManageACLQuotasRoleController() {
    // "role" is checked by hand: a role named "read" or "write" is parsed
    // as a quota word first.
    modifiers = {"read", "write", "role"};
    set_help(CommandHelp(
        {"Change the read and write quotes for a role. A read or write quota is required. Not providing a quota will "
         "leave it unchanged."},
        {.short_msg = "Change the read and write quotes for a role",
         .usage = "role <role> [read <read-quota>]|[write <write-quota>]",
         .modifiers = {ModifierHelp("role", "Role to assign a quota"),
                       ModifierHelp("read", "Quota for read transaction (TPS). To give a role an unlimited quota "
                                            "enter 0"),
                       ModifierHelp("write", "Quota for write transaction (TPS).")}}));
}

asio::awaitable<CommandResult> ManageACLQuotasRoleController::_do_default(Words words) {
    // In "role read write 100" the word "read" is taken as a quota word and the "role" group stays
    // empty. The fallback finds "read" after "role" and uses it as the role's name, while the
    // write quota is still 100 and no read quota is set.
    std::optional<std::string> role = first_of(mods, "role");
    if (!role) {
        auto after = word_after(words, "role");
        if (after && (*after == "read" || *after == "write")) role = after;
    }
    if (!role) missing("role");
    // Here an unsupported version ends the command, because setting quotas is all it does;
    // creating a role only warns. The quota words are examined after this question to the node.
    if (!co_await _supports_quotas()) {
        log().error("'manage quotas' is not supported on zorvan versions <= 5.5");
        co_return CommandResult();
    }
    std::optional<std::string> read_word = first_of(mods, "read"), write_word = first_of(mods, "write");
    if (!read_word && !write_word) {
        log().error("'read' or 'write' is required.");
        co_return CommandResult();
    }
    // A quota that was not typed stays empty and is passed on that way: "read 0" gives a read
    // quota of 0 and no write quota, so the two cases remain distinct in the request.
    Quota read_quota, write_quota;
    if (!to_quota(read_word, read_quota) || !to_quota(write_word, write_quota)) {
        log().error("Quotas must be integers.");
        co_return CommandResult();
    }
    const std::string name = *role;
    Cluster::NodeCall call = [name, read_quota, write_quota](Node& n) {
        return n.admin_set_quotas(name, read_quota, write_quota);
    };
    // The plural is used only when both quotas were typed.
    std::string success = read_word && write_word ? "Successfully set quotas for role " + name + "."
                                                           : "Successfully set quota for role " + name + ".";
    co_await send(std::move(call), std::move(success));
    co_return CommandResult();
}

}  // namespace zv
