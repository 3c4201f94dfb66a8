// The health report: the debug messages, the exception lists, the status
// summary and the assertion results by level and category, on the current
// output or appended to a file.
#include "lib/view/health_view.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <span>

#include "lib/health/constants.h"
#include "lib/utils/stdout_sink.h"
#include "lib/utils/terminal.h"
#include "lib/utils/text.h"

namespace zv {

namespace {

using terminal::Style;
namespace R = health::AssertResultKey;

// Appends what is printed to a file for the length of one report.
class FileSink : public StdoutSink {
public:
    // Registers itself by address as an output sink, so while this object lives the report's
    // ordinary write_stdout calls reach the file and the printing helpers need no stream argument.
    // The object must stay where it was built, which is why copying is deleted and it is held
    // through a unique_ptr.
    explicit FileSink(std::ofstream file) : file_(std::move(file)) { push_stdout_sink(this); }
    // Unregisters before file_ is destroyed, since members go after the destructor body; the sink
    // is therefore never registered with a closed stream.
    ~FileSink() override { remove_stdout_sink(this); }
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    void write(std::string_view text) override { file_.write(text.data(), static_cast<std::streamsize>(text.size())); }
    void flush() override { file_.flush(); }

private:
    std::ofstream file_;
};

void print(std::string_view text) {
    write_stdout(text);
    write_stdout("\n");
}

// Pads to the report width and puts an odd fill character on the right: "Summary" has 7 bytes, so
// 73 are left, 36 before and 37 after. Text of 80 bytes or more comes back unchanged. Callers
// centre first and style afterwards, because escape sequences would count as width.
std::string centred(std::string_view text, char fill) {
    size_t width = HealthView::H_width;
    if (text.size() >= width) return std::string(text);
    size_t pad = width - text.size();
    return std::string(pad / 2, fill) + std::string(text) + std::string(pad - pad / 2, fill);
}

// A line break, then the bold label right-justified in its column, then two
// blanks, so the text after it starts in the message column.
std::string label(std::string_view text) {
    // "Total:" is 6 bytes and gets 7 blanks to reach 13; the two blanks after it make 15, which
    // equals H2_offset, so the first line of a message starts where message() indents the
    // following ones. Padding comes before styling, so the bold codes do not count. A label over
    // 13 bytes is not cut and pushes its first line to the right.
    std::string l = std::string(text) + ":";
    size_t width = static_cast<size_t>(HealthView::H1_offset);
    std::string padded = l.size() < width ? std::string(width - l.size(), ' ') + l : l;
    return "\n" + terminal::styled(padded, Style::bold) + "  ";
}

std::string message(const std::vector<std::string>& lines, std::optional<Style> colour = std::nullopt) {
    // The indent is part of the separator, so the first line gets none: it follows the label
    // directly. No lines at all give an empty text.
    std::string text = join(lines, "\n" + std::string(HealthView::H2_offset, ' '));
    return colour ? terminal::styled(text, *colour) : text;
}

// Whole words up to `width` columns; a word longer than that is cut.
std::vector<std::string> wrap(std::string_view text, size_t width) {
    std::vector<std::string> lines;
    std::string line;
    for (std::string word : split_words(text)) {
        // An overlong word first closes the line in progress, then gives off full-width pieces;
        // its remainder goes on as an ordinary word that later words may join. At width 65, a word
        // of 140 gives pieces of 65 and 65, and the last 10 start a new line.
        while (word.size() > width) {
            if (!line.empty()) lines.push_back(std::exchange(line, {}));
            lines.push_back(word.substr(0, width));
            word.erase(0, width);
        }
        if (word.empty()) continue;
        // The 1 is the joining blank; a line of exactly `width` still fits.
        if (!line.empty() && line.size() + 1 + word.size() > width) lines.push_back(std::exchange(line, {}));
        line += (line.empty() ? "" : " ") + word;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

struct LevelLook {
    int level;
    std::string_view name;
    Style colour;
};
// The order matters: print_assertions picks these entries by index to show INFO first and CRITICAL
// last. The names are also what the level filter is compared with, case included.
constexpr LevelLook LEVELS[] = {
    {health::AssertLevel::CRITICAL, "CRITICAL", Style::fg_red},
    {health::AssertLevel::WARNING, "WARNING", Style::fg_blue},
    {health::AssertLevel::INFO, "INFO", Style::fg_green},
};

std::string with_thousands(const std::string& digits) {
    size_t start = (!digits.empty() && digits[0] == '-') ? 1 : 0;
    std::string out = digits.substr(0, start);
    size_t count = digits.size() - start;
    for (size_t i = 0; i < count; ++i) {
        // A comma goes in when the digits still to come are a multiple of three: "-1234567" has 7
        // digits, so commas fall before the second and the fifth, giving "-1,234,567". The test on
        // i keeps "123" from starting with one.
        if (i > 0 && (count - i) % 3 == 0) out += ',';
        out += digits[start + i];
    }
    return out;
}

// Needs a finite number, which both callers check, because "inf" has no point to split at. The
// buffer holds even the largest double, with its 309 digits before the point. 1234.5 becomes
// "1234.500000", then "1,234.5"; 2.0 loses its whole fraction and the point too, giving "2".
std::string format_float_grouped(double d) {
    char buf[512];
    std::snprintf(buf, sizeof buf, "%.6f", d);
    std::string s = buf;
    size_t point = s.find('.');
    std::string whole = s.substr(0, point), frac = s.substr(point + 1);
    while (!frac.empty() && frac.back() == '0') frac.pop_back();
    return with_thousands(whole) + (frac.empty() ? "" : "." + frac);
}

bool all_digits(std::string_view t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A failing key: its path and, in braces, its saved entries.
std::string key_line(const Value& key) {
    if (!key.is_sequence() || key.empty()) return key.str();
    std::string out = key[0].str();
    // The conditional yields a temporary, and binding it to this reference keeps it alive to the
    // end of the function.
    const Value& saved = key.size() > 1 ? key[1] : Value();
    if (!saved.is_sequence() || saved.empty()) return out;
    std::vector<std::string> entries;
    for (const Value& e : saved.as_list()) {
        if (!e.is_sequence() || e.size() < 2) continue;
        std::string name = e[0].str();
        // An entry is name, value and an optional formatting flag; without the flag, formatting is
        // on.
        bool formatting = e.size() < 3 || e[2].truthy();
        std::string value = HealthView::_format_value(e[1], formatting);
        std::string_view trimmed(name);
        while (!trimmed.empty() && trimmed.front() == ' ') trimmed.remove_prefix(1);
        while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
        // Trimming only decides whether the name is blank; the name is printed as it was saved. A
        // key "ns" with the entries ("used", 1234567) and ("", 5) becomes "ns {used:1,234,567,
        // 5}".
        std::string entry = trimmed.empty() ? value : name + ":" + value;
        if (!entry.empty()) entries.push_back(std::move(entry));
    }
    if (!entries.empty()) out += " {" + join(entries, ", ") + "}";
    return out;
}

// Collects the rendered records of one level across the whole walk. The count decides whether a
// section is printed and appears in its title.
struct Texts {
    std::string text;
    int count = 0;
};

// A rule file's own text (messages, categories, descriptions, statements)
// is outside text like a node's: it must not move the cursor or restyle
// the report.
std::string shown(const Value& v, LineBreaks line_breaks = LineBreaks::escape) {
    return make_control_visible(v.str(), line_breaks);
}

// One record's part of the level's failure or success text.
void render_record(const Value& record, const LevelLook& look, bool verbose, Texts& failures, Texts& successes) {
    if (!record.is_map()) return;
    const Value& level = record.get(Value(R::LEVEL));
    // Each pass over the tree renders one level, so a record whose level is absent or not an
    // integer shows up in no pass.
    if (!level.is_int() || level.as_int() != look.level) return;
    const Value& category = record.get(Value(R::CATEGORY));
    std::string first = category.is_sequence() && !category.empty() ? shown(category[0]) : "";
    if (record.get(Value(R::SUCCESS)).truthy()) {
        const Value& success = record.get(Value(R::SUCCESS_MSG));
        // A passed record without a success message is neither shown nor counted here, so the PASS
        // title can give a smaller number than "Passed" in the summary, which comes from the
        // status counters.
        if (success.is_none()) return;
        successes.text += label(first) + message({shown(success)});
        ++successes.count;
        return;
    }
    failures.text += label(first) + message({shown(record.get(Value(R::FAIL_MSG)))}, look.colour);
    ++failures.count;
    if (!verbose) return;
    const Value& description = record.get(Value(R::DESCRIPTION));
    // 65 columns after the 15 of the label fill the report width of 80.
    failures.text += "\n" + label("Description") +
                     message(wrap(description.is_none() ? "" : shown(description), 65)) + "\n";
    std::vector<std::string> keys;
    const Value& ks = record.get(Value(R::KEYS));
    if (ks.is_sequence())
        for (const Value& k : ks.as_list()) keys.push_back(key_line(k));
    failures.text += label("Keys") + message(keys) + "\n";
}

std::vector<Value> sorted_keys(const Map& m) {
    std::vector<Value> keys = m.keys();
    std::sort(keys.begin(), keys.end(), [](const Value& a, const Value& b) { return Value::compare(a, b) < 0; });
    return keys;
}

// The records under one category, with the filter's levels still to find.
void walk(const Value& data, std::span<const std::string> filter, const LevelLook& look, bool verbose,
          Texts& failures, Texts& successes) {
    // A filter level may match at any depth, but the levels must match in order. With the filter
    // {"A", "B"}, the path A, X, B uses up "A", passes X with "B" still to find, uses up "B" and
    // renders the list below. A list reached with levels left over is dropped.
    if (data.is_map()) {
        for (const Value& key : sorted_keys(data.as_map())) {
            const Value& child = data.as_map().at(key);
            bool matches = !filter.empty() && key.is_text() && key.as_text() == filter.front();
            walk(child, matches ? filter.subspan(1) : filter, look, verbose, failures, successes);
        }
    } else if (data.is_list() && filter.empty()) {
        for (const Value& record : data.as_list()) render_record(record, look, verbose, failures, successes);
    }
}

void print_debug_messages(const Value& messages) {
    if (!messages.is_sequence()) return;
    for (const Value& m : messages.as_list()) {
        // The try is inside the loop, so one bad message does not stop the others or the rest of
        // the report.
        try {
            if (!m.is_sequence() || m.size() < 3) continue;
            const Value& value = m[2];
            std::string out = "Value of " + m[1].str() + ":\n";
            write_stdout(out);
            if (value.is_map()) HealthView::print_dict(value);
            else print(value.str());
        } catch (...) {
            // A message that cannot be printed is left out.
        }
    }
}

void print_exceptions(const Value& exceptions) {
    if (!exceptions.is_map()) return;
    for (std::string_view name : {health::HealthResultType::EXCEPTIONS_SYNTAX,
                                  health::HealthResultType::EXCEPTIONS_PROCESSING,
                                  health::HealthResultType::EXCEPTIONS_OTHER}) {
        const Value& list = exceptions.get(Value(name));
        if (!list.is_sequence() || list.empty()) continue;
        print("");
        print(std::string(100, '_'));
        print("");
        print(terminal::styled(upper(name) + " Exceptions ::", {Style::bold, Style::fg_red}));
        print("");
        for (const Value& entry : list.as_list()) {
            try {
                // The statement keeps its lines, as written.
                Value visible = entry;
                // Only text values are replaced; a nested map stays a map, so print_dict can still
                // descend into it.
                if (visible.is_map())
                    for (auto& [key, v] : visible.as_map())
                        if (v.is_text()) v = Value(shown(v, LineBreaks::keep));
                HealthView::print_dict(visible);
            } catch (...) {
            }
            print("");
        }
    }
}

// A counter that is not an integer counts as 0, so the summary is printed with all its lines.
Int counter(const Value& counters, std::string_view name) {
    const Value& v = counters.get(Value(name));
    return v.is_int() ? v.as_int() : 0;
}

void print_status(const Value& counters) {
    namespace C = health::HealthResultCounter;
    Int total = counter(counters, C::ASSERT_QUERY_COUNTER), passed = counter(counters, C::ASSERT_PASSED_COUNTER),
        failed = counter(counters, C::ASSERT_FAILED_COUNTER);
    print("");
    print(terminal::styled(centred("Summary", '_'), Style::bold));
    std::string text = label("Total") + int_to_string(total);
    text += label("Passed") + int_to_string(passed);
    text += label("Failed") + int_to_string(failed);
    // Skipped has no counter of its own: 10 in total with 3 failed and 6 passed leaves 1.
    text += label("Skipped") + int_to_string(total - failed - passed);
    print(text);
}

void print_assertions(const Value& summary, bool verbose, const std::vector<std::string>& category_filter,
                      const std::optional<std::string>& level_filter) {
    // In this function the name hides the helper shown().
    std::vector<LevelLook> shown;
    for (const LevelLook& look : LEVELS)
        if (level_filter && *level_filter == look.name) shown.push_back(look);
    // Reached without a level filter as well as with an unknown one. The most severe level comes
    // last, nearest the end of the output.
    if (shown.empty()) shown = {LEVELS[2], LEVELS[1], LEVELS[0]};

    std::string failure_part, success_text;
    int failures = 0, successes = 0;
    for (const LevelLook& look : shown) {
        // Fresh for each level, so that failures can stand under their own level heading;
        // successes are joined into one list without headings.
        Texts f, s;
        if (summary.is_map())
            for (const Value& top : sorted_keys(summary.as_map())) {
                const Value& data = summary.as_map().at(top);
                if (data.empty()) continue;
                // The top-level key can use up the first filter level, just as keys deeper down do
                // in walk().
                bool matches = !category_filter.empty() && top.is_text() && top.as_text() == category_filter.front();
                std::span<const std::string> filter(category_filter);
                walk(data, matches ? filter.subspan(1) : filter, look, verbose, f, s);
            }
        if (f.count) {
            failure_part += "\n" + terminal::styled(centred(look.name, ' '), {Style::bold, look.colour}) + "\n" +
                            f.text + "\n";
        }
        success_text += s.text;
        failures += f.count;
        successes += s.count;
    }
    // Passes are printed before failures, and a section with no records leaves out its title too.
    if (successes) {
        print("\n");
        print(terminal::styled(centred(" PASS: count(" + std::to_string(successes) + ") ", '_'), Style::bold));
        print(success_text);
    }
    if (failures) {
        print("\n");
        print(terminal::styled(centred(" FAIL: count(" + std::to_string(failures) + ") ", '_'), Style::bold));
        print(failure_part);
    }
    print(std::string(HealthView::H_width, '_'));
    print("");
}

}  // namespace

std::string HealthView::_format_value(const Value& value, bool formatting) {
    // Zero, false and empty text leave here in their plain text form, so the branches below see
    // only truthy values.
    if (!formatting || value.is_none() || !value.truthy()) return value.str();
    if (value.is_bool()) return "1";
    if (value.is_int()) return with_thousands(int_to_string(value.as_int()));
    if (value.is_double()) return std::isfinite(value.as_double()) ? format_float_grouped(value.as_double()) : value.str();
    if (value.is_text()) {
        const std::string& t = value.as_text();
        if (all_digits(t)) {
            // Works on the text itself, so numbers too long for an integer keep every digit.
            // Leading zeros go, but the last digit stays: "0012345" gives "12,345", and "000"
            // gives "0" because the minimum stops at the final position.
            std::string digits = t.substr(std::min(t.find_first_not_of('0'), t.size() - 1));
            return with_thousands(digits);
        }
        double d = 0;
        auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), d);
        // The whole text must be one number: "12.50" becomes "12.5" and "-1234" becomes "-1,234",
        // while "1.2.3" or "5 MB" stops the parser early and is returned as it is. "inf" and "nan"
        // do parse, hence the finite check.
        if (ec == std::errc() && end == t.data() + t.size() && std::isfinite(d)) return format_float_grouped(d);
        return t;
    }
    return value.str();
}

void HealthView::print_dict(const Value& map, const std::string& padding) {
    if (map.is_none()) return;
    if (!map.is_map()) {
        print(padding + map.str());
        return;
    }
    // Entries keep the map's own order; unlike the assertion walk, nothing is sorted here.
    for (const auto& [key, value] : map.as_map()) {
        if (value.is_map()) {
            print(padding + key.str());
            print_dict(value, padding + "  ");
        } else {
            print(padding + key.str() + " : " + value.str());
        }
    }
}

void HealthView::print_health_output(const Value& result, bool verbose, bool debug,
                                  const std::optional<std::string>& output_file,
                                  const std::vector<std::string>& category_filter,
                                  const std::optional<std::string>& level_filter) {
    // Returns before the file is opened, so an empty result does not create one.
    if (!result.is_map() || result.empty()) return;
    // Owns the redirection for the rest of the function; leaving it, even by an exception,
    // restores the previous output.
    std::unique_ptr<FileSink> file;
    if (output_file) {
        // Must come before the sink is pushed, so that text printed earlier is flushed to the
        // output it was meant for.
        flush_stdout();
        std::ofstream out(*output_file, std::ios::binary | std::ios::app);
        if (out) file = std::make_unique<FileSink>(std::move(out));
    }
    namespace T = health::HealthResultType;
    print_debug_messages(result.get(Value(T::DEBUG_MESSAGES)));
    if (debug) print_exceptions(result.get(Value(T::EXCEPTIONS)));
    print_status(result.get(Value(T::STATUS_COUNTERS)));
    print_assertions(result.get(Value(T::ASSERT)), verbose, category_filter, level_filter);
    if (file) file->flush();
}

}  // namespace zv
