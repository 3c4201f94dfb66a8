// One compiled PCRE2 expression (JIT where available), the dialect of every
// regular expression in the program: like-patterns, log search, parsers.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zv {

// A pattern that does not compile; the message names the position.
class RegexError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

class Regex {
public:
    enum class Flags { None = 0, IgnoreCase = 1 };

    explicit Regex(std::string_view pattern, Flags flags = Flags::None);  // throws RegexError
    ~Regex();
    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    Regex(const Regex&);
    Regex& operator=(const Regex&);

    // Whether the expression matches anywhere in the text.
    bool search(std::string_view text) const;
    // The whole match and its groups (unset groups empty), or nothing.
    std::optional<std::vector<std::string>> match_groups(std::string_view text) const;
    const std::string& pattern() const { return pattern_; }

    struct Impl;  // the compiled code, shared by copies

private:
    std::string pattern_;
    Flags flags_;
    std::shared_ptr<Impl> impl_;
};

}  // namespace zv
