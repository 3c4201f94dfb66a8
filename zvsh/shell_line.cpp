/*
 * Splits command text into commands made of words, and extracts that text from command files. The
 * text is decoded one UTF-8 code point at a time, each code point is classified, and the resulting
 * words are grouped at semicolons. The file reader only drops blank and comment lines; its result
 * still has to go through the splitter. No state is kept between calls, and malformed quoting or
 * an unreadable file surfaces as an exception.
 */
#include "zvsh/shell_line.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "lib/utils/bounded_read.h"
#include "lib/utils/errors.h"

namespace zv {

namespace {

constexpr size_t kMaxCommandFileBytes = 16u << 20;

// One code point and the bytes it took.
struct CodePoint {
    unsigned value;
    size_t len;
};

// Needs i < s.size(). Bytes C3 A9 give (3 << 6) | 0x29 = 0xE9 with length 2. A malformed or
// cut-off sequence yields 0xFFFD with length 1, so the caller's loop still advances.
CodePoint decode(std::string_view s, size_t i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    auto cont = [&](size_t k) { return i + k < s.size() && (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80; };
    if (c < 0x80) return {c, 1};
    if ((c & 0xE0) == 0xC0 && cont(1)) return {((c & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu), 2};
    if ((c & 0xF0) == 0xE0 && cont(1) && cont(2))
        return {((c & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu), 3};
    if ((c & 0xF8) == 0xF0 && cont(1) && cont(2) && cont(3))
        return {((c & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) | ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu), 4};
    return {0xFFFD, 1};
}

bool is_word_char(unsigned cp) {
    if ((cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z') || (cp >= '0' && cp <= '9')) return true;
    // strchr also matches the terminating zero of its list, hence the separate test that keeps NUL
    // out.
    if (cp < 0x80) return std::strchr("_`@~!$%^&*()-+={}[]|:<>,./\\?", static_cast<int>(cp)) != nullptr && cp != 0;
    // The accented letters of Latin-1 (not the multiplication and division signs).
    return (cp >= 0xC0 && cp <= 0xFF && cp != 0xD7 && cp != 0xF7) || cp == 0xDF;
}

// A newline is an ordinary blank here, so it ends a word but not a command; only ";" does that.
bool is_blank(unsigned cp) { return cp == ' ' || cp == '\t' || cp == '\n' || cp == '\r'; }

struct Word {
    std::string text;
    bool quoted = false;
};

std::vector<Word> tokenize(std::string_view line) {
    std::vector<Word> words;
    Word cur;
    // Kept apart from cur.text being empty, so that "" in quotes still produces an empty word.
    bool in_word = false;
    auto finish = [&] {
        if (in_word) words.push_back(cur);
        cur = Word{};
        in_word = false;
    };
    size_t i = 0;
    while (i < line.size()) {
        CodePoint cp = decode(line, i);
        std::string_view bytes = line.substr(i, cp.len);
        if (is_blank(cp.value)) {
            finish();
            i += cp.len;
        } else if (cp.value == '#') {
            // A comment runs to the end of its line, as in a shell: the
            // commands on the lines after it still count.
            size_t end = line.find('\n', i);
            // Stopping on the newline, not after it, lets the blank branch close a word that
            // touched the "#": a#b, then c on the next line, gives a and c.
            i = end == std::string_view::npos ? line.size() : end;
        } else if (cp.value == '\'' || cp.value == '"') {
            char q = static_cast<char>(cp.value);
            in_word = true;
            cur.quoted = true;
            size_t j = i + 1;
            bool closed = false;
            while (j < line.size()) {
                char c = line[j];
                if (c == q) {
                    closed = true;
                    ++j;
                    break;
                }
                // Only the active quote character and the backslash can be escaped, in either kind
                // of quotes; before anything else the backslash stays in the text.
                if (c == '\\' && j + 1 < line.size() && (line[j + 1] == q || line[j + 1] == '\\')) {
                    cur.text += line[j + 1];
                    j += 2;
                    continue;
                }
                cur.text += c;
                ++j;
            }
            if (!closed) throw ShellException("No closing quotation. Check that quotes are balanced.");
            // The word stays open after the closing quote, so a"b c"d becomes the single word ab
            // cd.
            i = j;
        } else if (cp.value == '\\') {
            if (i + 1 >= line.size()) throw ShellException("No escaped character. Check that quotes are balanced.");
            CodePoint next = decode(line, i + 1);
            cur.text += line.substr(i + 1, next.len);
            in_word = true;
            i += 1 + next.len;
        } else if (is_word_char(cp.value)) {
            cur.text += bytes;
            in_word = true;
            i += cp.len;
        } else {
            // ";" and any other character stand alone as a word.
            finish();
            words.push_back(Word{std::string(bytes), false});
            i += cp.len;
        }
    }
    finish();
    return words;
}

bool ends_with(std::string_view s, std::string_view suffix) {
    return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

}  // namespace

std::vector<Command> clean_line(std::string_view line) {
    std::vector<Command> commands;
    Command cur;
    // The whole line is tokenized first, so a bad quote in a later command throws before any
    // command is returned. Empty commands vanish: a;;b gives two.
    for (Word& w : tokenize(line)) {
        if (w.text == ";") {
            if (!cur.empty()) commands.push_back(std::move(cur));
            cur.clear();
            continue;
        }
        cur.push_back(std::move(w.text));
    }
    if (!cur.empty()) commands.push_back(std::move(cur));
    return commands;
}

std::string startup::parse_commands(const std::string& path) {
    // A bounded read: a device that never ends must not grow without limit.
    std::string content;
    try {
        content = read_bounded_file(path, kMaxCommandFileBytes, FileKind::AnyReadable);
    } catch (const FileReadError& e) {
        throw std::runtime_error("Cannot read command file " + path + ": " + e.reason());
    }
    std::istringstream in(content);
    std::string result, line;
    bool in_block = false;
    while (std::getline(in, line)) {
        // getline sets eof only when the last line lacks a newline, so none is added there.
        bool had_newline = !in.eof();
        std::string t = std::string(trim_view(line));
        if (in_block) {
            // The whole closing line is dropped, including text before the end marker.
            if (ends_with(t, CMD_FILE_MULTI_LINE_COMMENT_END)) in_block = false;
            continue;
        }
        if (t.empty()) continue;
        if (t.rfind(CMD_FILE_SINGLE_LINE_COMMENT_START, 0) == 0) continue;
        if (t.rfind(CMD_FILE_MULTI_LINE_COMMENT_START, 0) == 0) {
            if (!ends_with(t, CMD_FILE_MULTI_LINE_COMMENT_END)) in_block = true;
            continue;
        }
        result += line;
        if (had_newline) result += '\n';
    }
    return result;
}

}  // namespace zv
