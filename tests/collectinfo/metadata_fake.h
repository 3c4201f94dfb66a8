// A loopback HTTP server of canned replies, standing in for the cloud
// providers' instance-metadata services. It records every request line and
// header block, so tests can tell what was (and was not) asked for.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace zv::test {

class MetadataFake {
public:
    struct Reply {
        int status = 200;
        std::string body;
        std::string extra_headers;  // "Name: value\r\n" lines
    };

    explicit MetadataFake(std::map<std::string, Reply> replies, const char* address = "127.0.0.2")
        : replies_(std::move(replies)) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        ::inet_pton(AF_INET, address, &a.sin_addr);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        }
        ::listen(fd_, 16);
        socklen_t len = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
        char text[INET_ADDRSTRLEN];
        ::inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
        base_ = std::string("http://") + text + ":" + std::to_string(ntohs(a.sin_port));
        thread_ = std::thread([this] { serve(); });
    }
    ~MetadataFake() {
        stop_ = true;
        ::shutdown(fd_, SHUT_RDWR);
        ::close(fd_);
        thread_.join();
    }

    const std::string& base() const { return base_; }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

private:
    void serve() {
        while (!stop_) {
            int c = ::accept(fd_, nullptr, nullptr);
            if (c < 0) return;
            std::string in;
            char buf[2048];
            while (in.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::read(c, buf, sizeof buf);
                if (n <= 0) break;
                in.append(buf, n);
            }
            std::string line = in.substr(0, in.find("\r\n"));
            std::string path = line.substr(line.find(' ') + 1);
            path = path.substr(0, path.find(' '));
            {
                std::lock_guard lock(mutex_);
                requests_.push_back(in.substr(0, in.find("\r\n\r\n")));
            }
            Reply r{404, "not found", ""};
            if (auto it = replies_.find(path); it != replies_.end()) r = it->second;
            std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nContent-Length: " +
                              std::to_string(r.body.size()) + "\r\n" + r.extra_headers + "Connection: close\r\n\r\n" +
                              r.body;
            ssize_t ignored = ::write(c, out.data(), out.size());
            (void)ignored;
            ::close(c);
        }
    }

    std::map<std::string, Reply> replies_;
    int fd_ = -1;
    std::string base_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

}  // namespace zv::test
