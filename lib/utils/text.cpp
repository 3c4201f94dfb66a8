#include "lib/utils/text.h"

#include <algorithm>

namespace zv {

namespace {

constexpr std::string_view kWhiteSpace = " \t\n\r\v\f";

}  // namespace

std::string join(const std::vector<std::string>& words, std::string_view sep, size_t from) {
    std::string out;
    for (size_t i = from; i < words.size(); ++i) {
        if (i > from) out += sep;
        out += words[i];
    }
    return out;
}

std::vector<std::string> split(std::string_view text, std::string_view sep, int max_splits) {
    std::vector<std::string> out;
    size_t pos = 0;
    for (int cuts = 0; !sep.empty() && (max_splits <= 0 || cuts < max_splits); ++cuts) {
        size_t at = text.find(sep, pos);
        if (at == std::string_view::npos) break;
        out.emplace_back(text.substr(pos, at - pos));
        pos = at + sep.size();
    }
    out.emplace_back(text.substr(pos));
    return out;
}

std::vector<std::string> split_words(std::string_view text) {
    std::vector<std::string> words;
    size_t i = 0;
    while ((i = text.find_first_not_of(kWhiteSpace, i)) != std::string_view::npos) {
        size_t end = std::min(text.find_first_of(kWhiteSpace, i), text.size());
        words.emplace_back(text.substr(i, end - i));
        i = end;
    }
    return words;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

}  // namespace zv
