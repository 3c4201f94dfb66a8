/*
 * Takes the SSH options out of a command's words and modifiers and returns them as one record.
 */
#include "lib/live_cluster/ssh_options.h"

#include "lib/utils/util.h"

namespace zv {

SSHOptions take_ssh_options(Words& words, ModifierMap& mods, const std::vector<std::string>& modifiers) {
    // The empty default is not text, so an absent option ends as nullopt.
    auto text = [&](std::string_view option) -> std::optional<std::string> {
        Value v = get_arg_and_delete_from_mods(words, option, ValueType::Text, Value(), modifiers, mods);
        if (v.is_text()) return v.as_text();
        return std::nullopt;
    };
    SSHOptions out;
    // Without the flag `enable` keeps its default, yet the other values are still read.
    if (check_arg_and_delete_from_mods(words, "--enable-ssh", false, modifiers, mods)) out.enable = EnableSSH::Yes;
    out.config.username = text("--ssh-user");
    out.config.password = text("--ssh-pwd");
    Value port = get_arg_and_delete_from_mods(words, "--ssh-port", ValueType::Int, Value(), modifiers, mods);
    if (port.is_int()) out.config.port = static_cast<int>(port.as_int());
    out.config.private_key = text("--ssh-key");
    out.config.private_key_pwd = text("--ssh-key-pwd");
    return out;
}

}  // namespace zv
