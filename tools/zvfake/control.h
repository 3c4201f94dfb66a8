// Words of one control-socket line: blank-separated, double quotes group a word, and
// backslash escapes (\n, \t, \\, \") stand for the characters a line cannot carry.
#pragma once

#include <string>
#include <vector>

namespace zv::fake {

struct ControlWord {
    std::string text;
    std::size_t end = 0;  // offset in the line just after the word
};

std::vector<ControlWord> split_control_line(const std::string& line);
std::string unescape_control_text(const std::string& text);
// What follows a word: the line after it and one blank, unescaped.
std::string control_rest(const std::string& line, const ControlWord& word);

}  // namespace zv::fake
