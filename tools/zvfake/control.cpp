/*
 * Splits a control line into words and undoes backslash escapes. Each word remembers where it
 * ended in the raw line, so control_rest can take the text after it from that same line with its
 * quotes and blanks intact.
 */
#include "control.h"

namespace zv::fake {

namespace {

char escaped(char c) {
    switch (c) {
        case 'n': return '\n';
        case 't': return '\t';
        case 'r': return '\r';
        default: return c;
    }
}

}  // namespace

std::vector<ControlWord> split_control_line(const std::string& line) {
    std::vector<ControlWord> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        if (i >= line.size()) break;
        ControlWord w;
        bool quoted = false;
        // An unclosed quote runs to the end of the line, and a backslash as the last character is
        // kept as itself.
        while (i < line.size() && (quoted || line[i] != ' ')) {
            char c = line[i++];
            if (c == '"') quoted = !quoted;
            else if (c == '\\' && i < line.size()) w.text.push_back(escaped(line[i++]));
            else w.text.push_back(c);
        }
        w.end = i;
        words.push_back(std::move(w));
    }
    return words;
}

std::string unescape_control_text(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) out.push_back(escaped(text[++i]));
        else out.push_back(text[i]);
    }
    return out;
}

std::string control_rest(const std::string& line, const ControlWord& word) {
    // Nothing is left when at most one character follows the word.
    if (word.end + 1 >= line.size()) return {};
    return unescape_control_text(line.substr(word.end + 1));
}

}  // namespace zv::fake
