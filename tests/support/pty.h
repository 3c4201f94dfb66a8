// A program on a pseudo-terminal of its own, for tests of what reaches a
// terminal byte for byte: standard output and error both go to it, and all
// the program wrote is kept raw, escape codes and the terminal's CR LF line
// ends included (a screen capture would redraw them).
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

namespace zv::test {

class PtySession {
public:
    // Starts `path` with `args` and the current environment plus `env`.
    PtySession(const std::string& path, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env = {}, int columns = 120, int rows = 40);
    ~PtySession();  // kills a program still running
    PtySession(const PtySession&) = delete;
    PtySession& operator=(const PtySession&) = delete;

    bool ok() const { return pid_ > 0; }
    // Types `bytes` at the terminal ("exit\r").
    void send(const std::string& bytes) const;
    // Reads until the output holds `text` (10 s at most).
    bool wait_for(const std::string& text);
    // Reads until the program has ended (10 s at most); its exit status,
    // 128 + signal, or -1 when it did not end in time.
    int wait_exit();
    const std::string& output() const { return out_; }

private:
    bool read_some(int timeout_ms);  // false once the terminal has no writer left

    int master_ = -1;
    pid_t pid_ = -1;
    std::string out_;
};

}  // namespace zv::test
