// The one process-wide sink that everything printed to standard output
// goes through, so that capturing a command's output (collectinfo's text
// log) and a later output object can take it over without touching callers.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zv {

class StdoutSink {
public:
    virtual ~StdoutSink() = default;
    virtual void write(std::string_view text) = 0;
    virtual void flush() {}
};

// Writes to the current sink (the process's standard output by default).
void write_stdout(std::string_view text);
void flush_stdout();

// Flushes the process's standard output and returns the cause (an errno
// value) of a write to it that failed since the last call, or 0; a full
// device is found this way, so that lost output is never taken for success.
int take_stdout_error();

// Sinks form a stack: the last one pushed and not yet removed receives the
// text. Removing a sink that is not on top (captures of concurrent tasks
// ending out of order) leaves the others in place.
void push_stdout_sink(StdoutSink* sink);
// The sink that receives text now (the process's standard output when no
// sink is pushed): a capture keeps it to print past itself.
StdoutSink* current_stdout_sink();
void remove_stdout_sink(StdoutSink* sink);
// Whether a sink other than the process's standard output receives text
// (a capture is running): the pager then must not write to the terminal.
bool stdout_redirected();

// Collects what is printed while it is installed; restores the previous
// sink when destroyed, so captures nest.
class StdoutCapture : public StdoutSink {
public:
    StdoutCapture();
    ~StdoutCapture() override;
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;
    void write(std::string_view text) override { text_ += text; }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// How the framework prints a result (help texts): by default the text and a
// line feed on the sink, nothing for empty text. The output object installs
// its own printer (the pager) when it is built.
using ResultPrinter = std::function<void(const std::string&)>;
void print_result_text(const std::string& text);
void set_result_printer(ResultPrinter printer);

}  // namespace zv
