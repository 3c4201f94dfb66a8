/*
 * Sends text to the sink on top of a stack of borrowed pointers, or through stdio when the stack
 * is empty. A failed stdio write is not reported to the writer: its cause is held in one variable
 * until take_stdout_error collects it. Results take a separate path first, through a replaceable
 * printer, and reach the sinks only when none is set.
 */
#include "lib/utils/stdout_sink.h"

#include <cerrno>
#include <cstdio>
#include <vector>

namespace zv {

namespace {
int g_stdout_errno = 0;  // the cause of the first failed write not yet taken

void note_failure() {
    if (g_stdout_errno == 0) g_stdout_errno = errno ? errno : EIO;
}

class ProcessStdout : public StdoutSink {
public:
    void write(std::string_view text) override {
        // Cleared first so that note_failure cannot record an errno left by an earlier call; a
        // failure that sets none counts as EIO.
        errno = 0;
        if (std::fwrite(text.data(), 1, text.size(), stdout) < text.size()) note_failure();
    }
    void flush() override {
        errno = 0;
        if (std::fflush(stdout) != 0) note_failure();
    }
};

ProcessStdout& process_stdout() {
    static ProcessStdout sink;
    return sink;
}

std::vector<StdoutSink*>& sink_stack() {
    static std::vector<StdoutSink*> stack;
    return stack;
}

StdoutSink* current_sink() {
    auto& stack = sink_stack();
    return stack.empty() ? &process_stdout() : stack.back();
}

ResultPrinter& result_printer() {
    static ResultPrinter printer;
    return printer;
}
}  // namespace

int take_stdout_error() {
    errno = 0;
    // The error flag also catches failures of stdio output that did not pass through
    // ProcessStdout; clearing it below keeps the next call from reporting them again.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) note_failure();
    std::clearerr(stdout);
    int err = g_stdout_errno;
    g_stdout_errno = 0;
    return err;
}

void write_stdout(std::string_view text) { current_sink()->write(text); }
void flush_stdout() { current_sink()->flush(); }

void push_stdout_sink(StdoutSink* sink) { sink_stack().push_back(sink); }
StdoutSink* current_stdout_sink() { return current_sink(); }
bool stdout_redirected() { return !sink_stack().empty(); }

void remove_stdout_sink(StdoutSink* sink) {
    auto& stack = sink_stack();
    for (auto it = stack.end(); it != stack.begin();) {
        --it;
        if (*it == sink) {
            stack.erase(it);
            return;
        }
    }
}

StdoutCapture::StdoutCapture() {
    // Must come before the push, while the flush still reaches the previous sink.
    flush_stdout();
    push_stdout_sink(this);
}
StdoutCapture::~StdoutCapture() { remove_stdout_sink(this); }

void print_result_text(const std::string& text) {
    if (result_printer()) {
        result_printer()(text);
        return;
    }
    if (text.empty()) return;
    write_stdout(text);
    write_stdout("\n");
}

void set_result_printer(ResultPrinter printer) { result_printer() = std::move(printer); }

}  // namespace zv
