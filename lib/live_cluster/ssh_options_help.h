// The help of the SSH options that summary, collectinfo, collectlogs and
// health share: one usage text to splice into their usage lines and the
// modifier records of their help, so the four commands read alike.
#pragma once

#include <string_view>
#include <vector>

#include "lib/base_controller.h"

namespace zv {

inline constexpr std::string_view SSH_OPTIONS_USAGE =
    "--enable-ssh [--ssh-user <user>] [--ssh-pwd <pwd>] [--ssh-port <port>] [--ssh-key <key>] [--ssh-key-pwd]";

// --enable-ssh, --ssh-user, --ssh-pwd, --ssh-key, --ssh-port, in that order.
// The pass phrase of the key is named in the usage only.
inline std::vector<ModifierHelp> ssh_options_modifier_help() {
    return {
        ModifierHelp("--enable-ssh",
                     "Enables the collection of system statistics from a remote server via SSH using configuration "
                     "loaded from '.ssh/config' by default."),
        ModifierHelp("--ssh-user",
                     "User ID to use when logging into remote servers via SSH. If not provided and no matching config "
                     "file entry is found the current user ID is used.",
                     "current user"),
        ModifierHelp("--ssh-pwd", "User password used for logging into the remote servers via SSH."),
        ModifierHelp("--ssh-key",
                     "SSH key file path to send to the remote servers for authentication. If not provided and no "
                     "config file entry is found then the keys in the .ssh directory are used."),
        ModifierHelp("--ssh-port", "SSH port to use when logging into the remote servers.", "22"),
    };
}

}  // namespace zv
