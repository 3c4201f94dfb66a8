// Collects the formatted log lines of one test: the whole tree (root
// lowered to debug) or one module logger lowered to debug, while alive.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/logger.h"

namespace zv::test {

// Keeps formatted log records in memory while the object lives. Construction saves one logger's
// level, lowers it to debug and then registers a handler; destruction removes the handler before
// putting the level back. The query methods read the handler's own list, so they can be called
// between the steps of a test.
class LogCapture {
public:
    LogCapture() : logger_(root_logger()) { start(); }
    explicit LogCapture(const std::string& logger_name) : logger_(get_logger(logger_name)) { start(); }
    ~LogCapture() {
        remove_log_handler(handler_);
        logger_.set_level(saved_);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    const std::vector<std::string>& lines() const { return handler_->lines; }
    std::string text() const {
        std::string out;
        for (const auto& l : handler_->lines) out += l + "\n";
        return out;
    }
    // Looks within one record at a time, so a text that spans two records is found in text() but
    // not here.
    bool contains(std::string_view text) const {
        for (const auto& l : handler_->lines)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }

private:
    struct Handler : LogHandler {
        Handler() : LogHandler(LogLevel::Debug) {}
        void emit(const LogRecord& r) override { lines.push_back(format_log_record(r)); }
        std::vector<std::string> lines;
    };
    void start() {
        saved_ = logger_.level();
        logger_.set_level(LogLevel::Debug);
        handler_ = std::make_shared<Handler>();
        add_log_handler(handler_);
    }
    Logger& logger_;
    // Optional, so a logger that had no level set gets that state back.
    std::optional<LogLevel> saved_;
    std::shared_ptr<Handler> handler_;
};

}  // namespace zv::test
