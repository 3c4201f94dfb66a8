/*
 * Routes messages from named loggers to a shared list of handlers and formats them for standard
 * error. A public call such as error passes through Logger::log, which filters by level, masks
 * secrets, gives the record to the handlers and then sets the exit code. Loggers, handlers and
 * live secrets share one Tree, reached through tree(). The code takes no lock around that state,
 * so callers on several threads must serialise their use of it.
 */
#include "lib/utils/logger.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <vector>

#include "lib/utils/errors.h"
#include "lib/utils/exit_code.h"
#include "lib/utils/secret.h"
#include "lib/utils/terminal.h"
#include "lib/utils/text.h"

namespace zv {

namespace {

class StderrHandler : public LogHandler {
public:
    StderrHandler() : LogHandler(LogLevel::Warning) {}
    void emit(const LogRecord& record) override {
        std::string line = format_log_record(record);
        line += '\n';
        std::fflush(stdout);  // keep our lines after what was already printed
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    }
};

// Members are initialised in the order written, so stderr_handler must stay above handlers, which
// copies it. Keeping its own pointer also lets stderr_log_handler work after the handler was
// removed from the list.
struct Tree {
    Logger root{"lib", LogLevel::Warning};
    std::shared_ptr<LogHandler> stderr_handler = std::make_shared<StderrHandler>();
    std::vector<std::shared_ptr<LogHandler>> handlers{stderr_handler};
    std::deque<Logger> modules;  // stable addresses
    // Points into modules. std::less<> lets get_logger search with a string_view without building
    // a string.
    std::map<std::string, Logger*, std::less<>> by_name;
    std::vector<std::string> redactions;  // of the live LogRedaction objects
};

Tree& tree() {
    // Built on first use, so loggers can be requested while other static objects are still being
    // initialised.
    static Tree t;
    return t;
}

// Cuts the path at the first "lib", so "/src/lib/utils/a.cpp" becomes "lib/utils/a.cpp"; a path
// without it is reduced to its file name.
std::string source_path(const char* file) {
    std::string_view f(file);
    size_t pos = f.find("lib");
    if (pos != std::string_view::npos) return std::string(f.substr(pos));
    size_t slash = f.rfind('/');
    return std::string(slash == std::string_view::npos ? f : f.substr(slash + 1));
}

bool is_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Length of the colour or weight sequence (ESC "[" digits and ";" "m") at
// s[i], or 0. Messages carry such styles of their own; nothing else.
size_t style_sequence_length(std::string_view s, size_t i) {
    if (s.compare(i, 2, "\x1b[") != 0) return 0;
    for (size_t k = i + 2; k < s.size(); ++k) {
        char c = s[k];
        // Counts the whole sequence: for ESC "[31m" at i = 0 the "m" is at k = 4, giving 5.
        if (c == 'm') return k - i + 1;
        if (!((c >= '0' && c <= '9') || c == ';')) return 0;
    }
    return 0;
}

// The message with the control characters of any outside text it quotes
// (server replies, names, file contents) made visible; its own line breaks
// and styles stay.
std::string visible_message(std::string_view m) {
    if (!has_control_characters(m, LineBreaks::keep)) return std::string(m);
    std::string out;
    size_t plain = 0;
    for (size_t i = 0; i < m.size();) {
        size_t n = m[i] == '\x1b' ? style_sequence_length(m, i) : 0;
        if (n == 0) {
            ++i;
            continue;
        }
        // The text between two styles is escaped, while the style itself is copied as it stands.
        // plain marks where the text not yet copied begins; an ESC that starts no style stays in
        // that text and is escaped with it.
        out += make_control_visible(m.substr(plain, i - plain), LineBreaks::keep);
        out += m.substr(i, n);
        i += n;
        plain = i;
    }
    out += make_control_visible(m.substr(plain), LineBreaks::keep);
    return out;
}

}  // namespace

std::string format_log_record(const LogRecord& r) {
    using terminal::Off;
    using terminal::Style;
    std::string message = visible_message(r.message);
    switch (r.level) {
        case LogLevel::Debug:
            return "DEBUG: {" + source_path(r.location.file_name()) + ":" + std::to_string(r.location.line()) +
                   "} - " + message;
        case LogLevel::Info: return "INFO: " + message;
        case LogLevel::Warning: return terminal::styled("WARNING: " + message, Style::fg_yellow, Off::reset);
        case LogLevel::Error:
        case LogLevel::Critical: return terminal::styled("ERROR: " + message, Style::fg_red, Off::reset);
    }
    return std::to_string(static_cast<int>(r.level)) + ": " + message;
}

Logger::Logger(std::string name, std::optional<LogLevel> level) : name_(std::move(name)), level_(level) {}

bool Logger::enabled_for(LogLevel level) const {
    // A logger without a level of its own reads the root's at each call, so a later change to the
    // root takes effect at once.
    LogLevel effective = level_ ? *level_ : *tree().root.level();
    return level >= effective;
}

void Logger::log(LogLevel level, std::string_view msg, const loc& where) {
    // A message dropped here also leaves the exit code alone, whereas one that passes sets it even
    // if no handler's level lets it through.
    if (!enabled_for(level)) return;
    // Masking happens once, before any handler sees the record, so handlers added later need none
    // of their own.
    LogRecord rec{level, redact_secrets(std::string(msg)), where};
    for (auto& h : tree().handlers)
        if (level >= h->level()) h->emit(rec);
    if (level == LogLevel::Error) set_exit_code(2);
    else if (level == LogLevel::Critical) set_exit_code(1);
}

// One line whatever the error: the operator gets its text, never the
// program's own type names or a trace of its calls.
void Logger::log_exception(LogLevel level, const std::exception& e, const loc& where) { log(level, e.what(), where); }

void Logger::debug(std::string_view msg, loc where) { log(LogLevel::Debug, msg, where); }
void Logger::info(std::string_view msg, loc where) { log(LogLevel::Info, msg, where); }
void Logger::warning(std::string_view msg, loc where) { log(LogLevel::Warning, msg, where); }
void Logger::error(std::string_view msg, loc where) { log(LogLevel::Error, msg, where); }
void Logger::critical(std::string_view msg, loc where) { log(LogLevel::Critical, msg, where); }
void Logger::error(const std::exception& e, loc where) { log_exception(LogLevel::Error, e, where); }
void Logger::critical(const std::exception& e, loc where) { log_exception(LogLevel::Critical, e, where); }
void Logger::error(std::exception_ptr e, loc where) {
    try {
        // Rethrowing is the way to reach the object inside an exception_ptr. A null pointer must
        // not be rethrown, so it logs nothing.
        if (e) std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        error(ex, where);
    } catch (...) {
        error(std::string_view("unknown error"), where);
    }
}

Logger& root_logger() { return tree().root; }

Logger& get_logger(std::string_view name) {
    Tree& t = tree();
    auto it = t.by_name.find(name);
    if (it != t.by_name.end()) return *it->second;
    // Created without a level, so it follows the root. The deque keeps earlier Logger references
    // valid as it grows at the end.
    t.modules.emplace_back(std::string(name));
    Logger* l = &t.modules.back();
    t.by_name.emplace(std::string(name), l);
    return *l;
}

LogHandler& stderr_log_handler() { return *tree().stderr_handler; }

void add_log_handler(std::shared_ptr<LogHandler> handler) { tree().handlers.push_back(std::move(handler)); }

void remove_log_handler(const std::shared_ptr<LogHandler>& handler) {
    auto& hs = tree().handlers;
    hs.erase(std::remove(hs.begin(), hs.end(), handler), hs.end());
}

LogRedaction::LogRedaction(std::vector<std::string> secrets) : secrets_(std::move(secrets)) {
    auto& r = tree().redactions;
    r.insert(r.end(), secrets_.begin(), secrets_.end());
}

LogRedaction::~LogRedaction() {
    auto& r = tree().redactions;
    for (std::string& s : secrets_) {
        // Removes one copy per secret, so when two live objects hold the same text, it stays
        // masked until both are gone.
        if (auto it = std::find(r.begin(), r.end(), s); it != r.end()) {
            // Wiped before the erase, because erasing alone would release the memory with the
            // secret still in it.
            wipe(*it);
            r.erase(it);
        }
        wipe(s);
    }
}

std::string redact_secrets(std::string text) {
    const auto& all = tree().redactions;
    if (all.empty()) return text;
    // Longest first, so a secret that holds another is masked whole.
    std::vector<const std::string*> secrets;
    for (const std::string& s : all) secrets.push_back(&s);
    std::sort(secrets.begin(), secrets.end(), [](const std::string* a, const std::string* b) { return a->size() > b->size(); });
    for (const std::string* secret : secrets) {
        const std::string& s = *secret;
        if (s.empty()) continue;
        for (size_t pos = text.find(s); pos != std::string::npos; pos = text.find(s, pos)) {
            size_t end = pos + s.size();
            // An end counts as a boundary unless letters or digits stand on both sides of it. With
            // the secret "abc", the text "xabc abc" becomes "xabc ****": the hit at 1 follows "x"
            // and is passed over, the one at 5 is masked.
            bool whole = (pos == 0 || !is_alnum(text[pos - 1]) || !is_alnum(s.front())) &&
                         (end == text.size() || !is_alnum(text[end]) || !is_alnum(s.back()));
            if (!whole) {
                ++pos;
                continue;
            }
            text.replace(pos, s.size(), "****");
            // Steps over the mask, so a secret made of asterisks is not found in it again and the
            // loop ends.
            pos += 4;
        }
    }
    return text;
}

// Both thresholds must drop, since a debug message has to pass the logger's level and then the
// handler's. Loggers with a level of their own keep it.
void enable_debug_logging() {
    root_logger().set_level(LogLevel::Debug);
    stderr_log_handler().set_level(LogLevel::Debug);
}

}  // namespace zv
