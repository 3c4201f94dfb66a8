#include "lib/utils/stdout_sink.h"

#include <cstdio>
#include <vector>

namespace zv {

namespace {
class ProcessStdout : public StdoutSink {
public:
    void write(std::string_view text) override { std::fwrite(text.data(), 1, text.size(), stdout); }
    void flush() override { std::fflush(stdout); }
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
