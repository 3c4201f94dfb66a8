// libssh, loaded on first use. Linked as a shared library it costs some
// 7 ms of every start and brings the shared libcrypto and the Kerberos
// libraries back in, while only host statistics over SSH need it; so the
// SSH layer asks for it here when it opens its first session.
#pragma once

#include <libssh/libssh.h>

namespace zv::libssh {

// One pointer per libssh function the program calls, named as the function.
#define ZV_LIBSSH_FUNCTIONS(X) \
    X(ssh_channel_close)                       \
    X(ssh_channel_free)                        \
    X(ssh_channel_get_exit_status)             \
    X(ssh_channel_is_closed)                   \
    X(ssh_channel_is_eof)                      \
    X(ssh_channel_is_open)                     \
    X(ssh_channel_new)                         \
    X(ssh_channel_open_session)                \
    X(ssh_channel_poll)                        \
    X(ssh_channel_read_nonblocking)            \
    X(ssh_channel_read_timeout)                \
    X(ssh_channel_request_exec)                \
    X(ssh_channel_request_subsystem)           \
    X(ssh_channel_write)                       \
    X(ssh_connect)                             \
    X(ssh_disconnect)                          \
    X(ssh_free)                                \
    X(ssh_get_error)                           \
    X(ssh_get_fd)                              \
    X(ssh_get_poll_flags)                      \
    X(ssh_get_status)                          \
    X(ssh_key_free)                            \
    X(ssh_new)                                 \
    X(ssh_options_get)                         \
    X(ssh_options_get_port)                    \
    X(ssh_options_set)                         \
    X(ssh_pki_import_privkey_file)             \
    X(ssh_session_is_known_server)             \
    X(ssh_set_blocking)                        \
    X(ssh_string_free_char)                    \
    X(ssh_userauth_password)                   \
    X(ssh_userauth_publickey)                  \
    X(ssh_userauth_publickey_auto)

struct Api {
#define ZV_LIBSSH_POINTER(name) decltype(&::name) name = nullptr;
    ZV_LIBSSH_FUNCTIONS(ZV_LIBSSH_POINTER)
#undef ZV_LIBSSH_POINTER
};

// The loaded library; the first call loads it. Throws SSHConnectionError
// ("libssh is not available: ...") when it cannot.
const Api& api();

}  // namespace zv::libssh
