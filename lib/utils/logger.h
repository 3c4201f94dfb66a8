// One logger tree writing "<LEVEL>: <message>" lines to standard error; an
// error message sets the exit status to 2 and a critical one to 1, and
// neither stops the program.
#pragma once

#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40, Critical = 50 };

struct LogRecord {
    LogLevel level;
    std::string message;
    std::source_location location;
};

// Turns one record into its line(s), without the final line feed.
std::string format_log_record(const LogRecord& record);

class LogHandler {
public:
    explicit LogHandler(LogLevel level) : level_(level) {}
    virtual ~LogHandler() = default;
    virtual void emit(const LogRecord& record) = 0;
    LogLevel level() const { return level_; }
    void set_level(LogLevel l) { level_ = l; }

private:
    LogLevel level_;
};

class Logger {
public:
    using loc = std::source_location;

    explicit Logger(std::string name, std::optional<LogLevel> level = std::nullopt);

    void debug(std::string_view msg, loc where = loc::current());
    void info(std::string_view msg, loc where = loc::current());
    void warning(std::string_view msg, loc where = loc::current());
    void error(std::string_view msg, loc where = loc::current());
    void critical(std::string_view msg, loc where = loc::current());
    // An error object: one line of its text.
    void error(const std::exception& e, loc where = loc::current());
    void critical(const std::exception& e, loc where = loc::current());
    // Logs the exception held by `e` (what() or "unknown error").
    void error(std::exception_ptr e, loc where = loc::current());

    const std::string& name() const { return name_; }
    std::optional<LogLevel> level() const { return level_; }
    void set_level(std::optional<LogLevel> level) { level_ = level; }
    bool enabled_for(LogLevel level) const;

private:
    void log(LogLevel level, std::string_view msg, const loc& where);
    void log_exception(LogLevel level, const std::exception& e, const loc& where);

    std::string name_;
    std::optional<LogLevel> level_;
};

// The root logger "lib" (level warning, one standard-error handler).
Logger& root_logger();
// A module logger under the root, created on first use; the same name gives
// the same logger.
Logger& get_logger(std::string_view name);

LogHandler& stderr_log_handler();
void add_log_handler(std::shared_ptr<LogHandler> handler);
void remove_log_handler(const std::shared_ptr<LogHandler>& handler);

// Lowers the root logger and the standard-error handler to debug (--debug).
void enable_debug_logging();

// While one lives, every log line shows the given texts masked:
// the command runner holds one around each command, so whatever a command
// logs (an unknown word, a usage error, a debug line) never shows a secret
// the command's words carried. A text counts only where it stands as a
// whole (not inside a longer run of letters and digits).
class LogRedaction {
public:
    explicit LogRedaction(std::vector<std::string> secrets);
    ~LogRedaction();
    LogRedaction(const LogRedaction&) = delete;
    LogRedaction& operator=(const LogRedaction&) = delete;

private:
    std::vector<std::string> secrets_;
};

// The text with every secret a live LogRedaction holds masked.
std::string redact_secrets(std::string text);

}  // namespace zv
