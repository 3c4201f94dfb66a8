// A terminal for the interactive tests: a private tmux server running one
// command in a pane of a given size, with keys sent and the screen read.
#pragma once

#include <string>

namespace zv::test {

class TmuxSession {
public:
    // `command` is shell text run in the pane (with TERM=xterm before it);
    // the server's name is `name`, this process's id and a count of sessions.
    TmuxSession(const std::string& name, const std::string& command, int columns, int rows);
    ~TmuxSession();
    TmuxSession(const TmuxSession&) = delete;
    TmuxSession& operator=(const TmuxSession&) = delete;

    bool ok() const { return ok_; }
    void keys(const std::string& keys);
    // The pane's text; with `escapes` its styling codes too.
    std::string screen(bool escapes = false);
    // Polls the screen until it shows `text` (or 10 s pass). The capture
    // drops trailing blanks, so texts to wait for end in a visible character.
    bool wait_for(const std::string& text);
    // Polls until the command has ended and the session is gone (10 s at most).
    bool gone();

private:
    std::string tmux(const std::string& args) const;
    std::string name_;
    bool ok_ = false;
};

}  // namespace zv::test
