// A private OpenSSH server for tests of the SSH layer: its own host key,
// configuration, user keys and known-hosts files in a temporary directory,
// listening on a free high port of 127.0.0.1, stopped when destroyed.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/live_cluster/client/host/ssh.h"

namespace zv::test {

class SshdFixture {
public:
    static constexpr const char* kKeyPhrase = "correct horse";

    // The real SFTP server program that a wrapper may relay.
    static constexpr const char* kSftpServer = "/usr/lib/openssh/sftp-server";

    // Empty when no sshd is installed; throws when it does not start.
    // Sftp::Wrapper runs stub_dir()/sftp-wrapper as the SFTP subsystem, a
    // stub that the test writes (write_stub) before it starts a session.
    enum class Sftp { Yes, No, Wrapper };
    static std::unique_ptr<SshdFixture> start(const std::vector<std::string>& extra_config = {},
                                              Sftp sftp = Sftp::Yes);
    ~SshdFixture();

    int port() const { return port_; }
    const std::string& dir() const { return dir_; }
    // PATH of the remote sessions starts with this directory. Their HOME is
    // dir(), so that the login shell reads none of the real user's start-up files.
    std::string stub_dir() const { return dir_ + "/stubs"; }
    void write_stub(const std::string& name, const std::string& body) const;

    std::string user_key() const { return dir_ + "/user_key"; }            // authorised
    std::string protected_key() const { return dir_ + "/protected_key"; }  // authorised, kKeyPhrase
    std::string other_key() const { return dir_ + "/other_key"; }          // not authorised
    std::string known_hosts() const { return dir_ + "/known_hosts"; }
    std::string wrong_known_hosts() const { return dir_ + "/wrong_known_hosts"; }  // another key
    std::string empty_known_hosts() const { return dir_ + "/empty_known_hosts"; }
    // The server's log so far.
    std::string log() const;

    // root, the authorised key, the right known-hosts file, the port.
    SSHConnectionConfig config() const;

private:
    SshdFixture() = default;
    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace zv::test
