/*
 * Builds one expression per form from the key, then reads numbers in two steps: first_form() picks
 * the form for a line, and numbers() extracts with that form. Keeping the index lets a caller read
 * later lines the same way. line_writer() is independent of the key.
 */
#include "lib/log_analyzer/log_handler/key_values.h"

#include "lib/utils/text.h"
#include "lib/view/sheet/value_ops.h"

namespace zv::log_analyzer {

namespace {

Regex form(std::string_view pattern, std::string_view key, bool ignore_case) {
    std::string p(pattern);
    p.replace(p.find("%s"), 2, key);
    return Regex(p, ignore_case ? Regex::Flags::IgnoreCase : Regex::Flags::None);
}

Int read_number(std::string_view text) {
    auto v = sheet::parse_int_text(text);
    if (!v) throw UnreadableNumberError("Cannot read the number '" + std::string(text) + "'");
    return *v;
}

}  // namespace

// Order decides ties: "key (12, 3)" fits both the second and the fourth form, and the second wins,
// keeping both numbers.
KeyValueForms::KeyValueForms(std::string_view key, bool ignore_case)
    : forms_{form("%s (\\d+)", key, ignore_case), form("%s \\(([0-9,\\s]+)\\)", key, ignore_case),
             form("(\\d+)\\((\\d+)\\) %s", key, ignore_case), form("%s \\((\\d+)", key, ignore_case)} {}

std::optional<size_t> KeyValueForms::first_form(std::string_view line) const {
    for (size_t i = 0; i < forms_.size(); ++i)
        if (forms_[i].search(line)) return i;
    return std::nullopt;
}

std::optional<std::vector<Int>> KeyValueForms::numbers(size_t form, std::string_view line) const {
    auto groups = forms_[form].match_groups(line);
    if (!groups) return std::nullopt;
    std::vector<Int> out;
    // This form captures the whole list as one group, so it is split; the others hold one number
    // per group, "13(45) key" giving 13 and 45.
    if (form == 1) {
        for (const auto& part : split((*groups)[1], ",")) out.push_back(read_number(part));
        return out;
    }
    for (size_t g = 1; g < groups->size(); ++g) out.push_back(read_number((*groups)[g]));
    return out;
}

std::optional<std::string> line_writer(std::string_view line) {
    static const Regex writer("(?:INFO|WARNING|DEBUG|DETAIL) \\([a-z_:]+\\): \\(([^\\)]+)\\)");
    auto groups = writer.match_groups(line);
    if (!groups) return std::nullopt;
    return (*groups)[1];
}

}  // namespace zv::log_analyzer
