/*
 * Sets up and runs a throwaway sshd for one fixture object. start() creates a temporary directory,
 * makes the keys, writes the files that quote them and the configuration, then forks the server
 * and waits until its log says it is listening. The object owns both the process and the
 * directory, and its destructor stops the first before deleting the second. Tests connect with
 * config() and place fake commands with write_stub().
 */
#include "tests/client/support/sshd_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace zv::test {

namespace fs = std::filesystem;

namespace {

// Absolute, because sshd refuses to run when started by a relative name: it executes itself again
// for connections.
const char* const kSshd = "/usr/sbin/sshd";

// A file that can't be opened reads as empty text, which the readiness loop in start() relies on
// before the log exists.
std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

void must(int rc, const std::string& what) {
    if (rc != 0) throw std::runtime_error("sshd fixture: " + what + " failed");
}

// An empty phrase makes an unprotected key. Input comes from /dev/null so that a prompt can't hang
// the test. Path and phrase stand in single quotes and must not contain one.
void keygen(const std::string& path, const std::string& phrase) {
    must(std::system(("ssh-keygen -q -t ed25519 -C zvtest -N '" + phrase + "' -f '" + path + "' </dev/null").c_str()),
         "ssh-keygen " + path);
}

// Binds to port 0, reads the number the kernel chose and closes the socket again, so that sshd can
// bind it.
int free_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

std::string public_key(const std::string& key) {
    std::string pub = slurp(key + ".pub");
    while (!pub.empty() && pub.back() == '\n') pub.pop_back();
    return pub;
}

}  // namespace

std::unique_ptr<SshdFixture> SshdFixture::start(const std::vector<std::string>& extra_config, Sftp sftp) {
    if (::access(kSshd, X_OK) != 0) return nullptr;
    std::unique_ptr<SshdFixture> f(new SshdFixture());
    char tmpl[] = "/tmp/zv_sshd_XXXXXX";
    if (!::mkdtemp(tmpl)) throw std::runtime_error("sshd fixture: mkdtemp failed");
    // From here on a throw destroys f, and its destructor removes the directory with everything in
    // it.
    f->dir_ = tmpl;
    const std::string& d = f->dir_;
    fs::create_directory(f->stub_dir());
    keygen(d + "/host_key", "");
    keygen(d + "/other_host_key", "");
    keygen(f->user_key(), "");
    keygen(f->other_key(), "");
    keygen(f->protected_key(), kKeyPhrase);
    std::ofstream(d + "/authorized_keys") << public_key(f->user_key()) << "\n"
                                          << public_key(f->protected_key()) << "\n";
    // The server refuses to start without its privilege-separation directory.
    ::mkdir("/run/sshd", 0755);
    f->port_ = free_port();
    // For a port other than 22, known-hosts entries name the host as [address]:port; a bare
    // address would not match.
    std::string host = "[127.0.0.1]:" + std::to_string(f->port_);
    std::ofstream(f->known_hosts()) << host << " " << public_key(d + "/host_key") << "\n";
    // Same host but a different key, so a client sees a changed key. The empty file below makes
    // the host unknown instead.
    std::ofstream(f->wrong_known_hosts()) << host << " " << public_key(d + "/other_host_key") << "\n";
    std::ofstream(f->empty_known_hosts()) << "";
    {
        // The block closes the file, and so flushes it, before sshd is started. StrictModes is off
        // because sshd otherwise refuses key files below a world-writable directory such as /tmp.
        std::ofstream cfg(d + "/sshd_config");
        cfg << "Port " << f->port_ << "\nListenAddress 127.0.0.1\nHostKey " << d << "/host_key\n"
            << "PidFile " << d << "/sshd.pid\nAuthorizedKeysFile " << d << "/authorized_keys\n"
            << "PermitRootLogin yes\nPubkeyAuthentication yes\nPasswordAuthentication yes\n"
            << "KbdInteractiveAuthentication no\nUsePAM no\nStrictModes no\n"
            << (sftp == Sftp::Yes       ? "Subsystem sftp internal-sftp\n"
                : sftp == Sftp::Wrapper ? "Subsystem sftp " + f->stub_dir() + "/sftp-wrapper\n"
                                        : std::string())
            << "MaxStartups 100:30:200\nMaxSessions 50\n"
            << "LogLevel VERBOSE\nPrintMotd no\n"
            << "SetEnv HOME=" << d << " PATH=" << f->stub_dir() << ":/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin\n";
        // sshd keeps the first value of a keyword such as PasswordAuthentication, so an extra line
        // outside a Match block can't replace one written above.
        for (const auto& line : extra_config) cfg << line << "\n";
    }
    std::string log_path = d + "/sshd.log";
    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error("sshd fixture: fork failed");
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);  // a crashed test leaves no server behind
        int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // The -e option sends the log to standard error, and so into the file that the parent
        // polls. With -D the server stays in the foreground, which makes the forked pid the one to
        // signal and wait for.
        if (log_fd >= 0) ::dup2(log_fd, 2);
        std::string cfg = d + "/sshd_config";
        ::execl(kSshd, kSshd, "-D", "-e", "-f", cfg.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    f->pid_ = pid;
    // Readiness: the server says so in its log.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (slurp(log_path).find("Server listening on") == std::string::npos) {
        int status = 0;
        if (::waitpid(pid, &status, WNOHANG) == pid) {
            // The process has just been reaped, so the destructor must neither signal this pid nor
            // wait for it. On a timeout pid_ stays set, and the destructor stops the server.
            f->pid_ = -1;
            throw std::runtime_error("sshd fixture: sshd exited: " + slurp(log_path));
        }
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("sshd fixture: sshd did not start: " + slurp(log_path));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return f;
}

// Waits for the server to exit before deleting the directory that holds its log and keys.
SshdFixture::~SshdFixture() {
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
}

// A stub named like a system command takes its place in remote sessions, since their PATH begins
// with stub_dir(). The body needs no interpreter line of its own.
void SshdFixture::write_stub(const std::string& name, const std::string& body) const {
    std::string p = stub_dir() + "/" + name;
    // The temporary stream is closed at the end of this statement, so the script is complete
    // before it becomes executable.
    std::ofstream(p) << "#!/bin/sh\n" << body;
    fs::permissions(p, fs::perms::owner_all);
}

std::string SshdFixture::log() const { return slurp(dir_ + "/sshd.log"); }

SSHConnectionConfig SshdFixture::config() const {
    SSHConnectionConfig c;
    c.port = port_;
    c.username = "root";
    c.private_key = user_key();
    c.known_hosts_file = known_hosts();
    return c;
}

}  // namespace zv::test
