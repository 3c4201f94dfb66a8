// Collects formatted log lines of one test, with a module logger lowered
// to debug for the test's duration.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/utils/logger.h"

namespace zv::test {

// Attaches a handler that formats each record it receives into a list of lines, and lowers the
// named logger to debug so that such records get through. The destructor undoes both, so captures
// on the same logger should be nested, not overlapped.
class LogCapture {
public:
    explicit LogCapture(const std::string& logger_name) : logger_(get_logger(logger_name)) {
        saved_ = logger_.level();
        logger_.set_level(LogLevel::Debug);
        handler_ = std::make_shared<Handler>();
        add_log_handler(handler_);
    }
    ~LogCapture() {
        // Detached before the level is restored. The reference from lines() is valid only as long
        // as the capture lives.
        remove_log_handler(handler_);
        logger_.set_level(saved_);
    }
    const std::vector<std::string>& lines() const { return handler_->lines; }
    std::string text() const {
        std::string out;
        for (const auto& l : handler_->lines) out += l + "\n";
        return out;
    }

private:
    struct Handler : LogHandler {
        Handler() : LogHandler(LogLevel::Debug) {}
        void emit(const LogRecord& r) override { lines.push_back(format_log_record(r)); }
        std::vector<std::string> lines;
    };
    Logger& logger_;
    std::optional<LogLevel> saved_;
    std::shared_ptr<Handler> handler_;
};

}  // namespace zv::test
