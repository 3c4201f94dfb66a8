// Runs a program (the real zvsh binary, usually) with arguments, extra
// environment and standard input, and captures what it printed and its
// exit status. A time limit keeps a hung run from hanging the suite.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

// ZV_ADDRESS_SANITIZED: whether the tests, and so the zvsh built with them,
// run under the address sanitizer.
#include "lib/utils/sanitizers.h"

namespace zv::test {

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal
    bool signalled = false;  // a signal ended it (waitpid saw no exit)
    long max_rss_kib = 0;  // the program's peak resident memory
};

struct RunOptions {
    std::map<std::string, std::string> env;  // added to (or replacing in) the current environment
    std::string input;
    int timeout_seconds = 30;
    // Keeps standard input open after `input` for a RunningProgram that
    // answers prompts (send_input, close_input).
    bool keep_input_open = false;
};

// The argument and environment vectors of a program to start (the current
// environment with `env` added or replacing), built before a fork so that
// the child does nothing but exec.
class ExecImage {
public:
    ExecImage(const std::string& path, const std::vector<std::string>& args,
              const std::map<std::string, std::string>& env);
    ExecImage(const ExecImage&) = delete;
    ExecImage& operator=(const ExecImage&) = delete;
    // In the child: becomes the program, or ends with status 127.
    [[noreturn]] void exec();
    // Starts the program in a new process group of its own, its standard
    // streams the three descriptors given, without copying the caller's
    // address space (a sanitized test process maps a great deal of it).
    pid_t spawn(int in, int out, int err);

private:
    std::vector<std::string> argv_store_, env_store_;
    std::vector<char*> argv_, envp_;
};

RunResult run_program(const std::string& path, const std::vector<std::string>& args, const RunOptions& opts = {});

// A program started in its own process group, for tests that act on it while
// it runs (send it a signal, say) before collecting what it printed.
class RunningProgram {
public:
    RunningProgram(const std::string& path, const std::vector<std::string>& args, const RunOptions& opts = {});
    ~RunningProgram();  // kills the program when it still runs
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    int pid() const { return pid_; }
    // Sends a signal to the program itself (not to its group).
    void signal(int number) const;
    // Collects its output until it ends; past the time limit it is killed.
    // Once only: the program is gone afterwards. Output read early by
    // read_output_until comes first.
    RunResult wait();
    // Reads standard output until it holds `text` (or the time passes);
    // everything read so far.
    std::string read_output_until(const std::string& text, int timeout_ms = 10000);
    void send_input(const std::string& text);
    void close_input();

private:
    int pid_ = -1;
    int out_fd_ = -1;
    int err_fd_ = -1;
    int in_fd_ = -1;
    int timeout_seconds_ = 30;
    std::string early_out_;
};
RunResult run_zvsh(const std::vector<std::string>& args, const RunOptions& opts = {});

// The standard output of a run of several commands, one part per command:
// each part begins at the header the program prints before its command.
std::vector<std::string> by_header(const std::string& out);

// The whole content of a file; empty when it cannot be read.
std::string read_file(const std::string& path);

// A fresh private directory under the system temporary directory, removed
// when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string write(const std::string& name, const std::string& content) const;  // returns the full path

private:
    std::string path_;
};

}  // namespace zv::test
