/*
 * Quotes and runs local commands, matches like-patterns, converts loosely typed values, takes
 * options off a command line, reads rule text, walks nested maps and checks names and addresses.
 * convert_value sits beneath the option readers and the map lookups: it answers nullopt for what
 * it cannot convert, and the caller decides what stands in. The pattern lookups share
 * compile_likes, and the rule readers share kept_lines. Functions that take a map, a word list or
 * modifiers by plain reference change them in place.
 */
#include "lib/utils/util.h"

#include "lib/utils/bounded_read.h"
#include "lib/utils/utf8.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include "lib/utils/constants.h"
#include "lib/utils/logger.h"
#include "lib/utils/process.h"

namespace zv {

namespace {

Logger& logger() { return get_logger("lib.utils.util"); }



bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
// The size test comes first because the subtraction would wrap around for a suffix longer than the
// text.
bool ends_with(std::string_view s, std::string_view p) {
    return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// Takes out the first match only; a word listed twice stays once.
void erase_first(std::vector<std::string>& list, std::string_view word) {
    auto it = std::find(list.begin(), list.end(), word);
    if (it != list.end()) list.erase(it);
}

// Optional sign and digits, surrounding blanks allowed; nothing on overflow.
std::optional<Int> parse_int_text(std::string_view text) {
    // Blanks are dropped only at the outside: " 5 " is read, "- 5" is not, because nothing but
    // digits may follow the one sign.
    std::string_view s = trim_view(text);
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    using U = unsigned __int128;
    // The largest magnitude is one higher for negatives, 2^127 against 2^127 - 1, as in a signed
    // 128-bit integer.
    const U limit = neg ? (static_cast<U>(1) << 127) : (static_cast<U>(1) << 127) - 1;
    U v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        U d = static_cast<U>(c - '0');
        // Tested before multiplying, so that v * 10 + d cannot pass the limit. Were the limit 127,
        // v = 12 and d = 8 would stop here, as (127 - 8) / 10 is 11.
        if (v > (limit - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    // Negating v - 1 and then taking off 1 more reaches the lowest value without ever holding
    // +2^127, which the signed type lacks. For v = 5 this is -4 - 1 = -5.
    return neg ? -static_cast<Int>(v - 1) - 1 : static_cast<Int>(v);
}

// Decimal or exponent notation, optional sign, surrounding blanks allowed.
std::optional<double> parse_float_text(std::string_view text) {
    // The copy also gives strtod the terminating zero that a view need not have.
    std::string s(trim_view(text));
    size_t i = 0, n = s.size();
    if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    if (i < n && s[i] == '.') {
        ++i;
        while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++digits;
    }
    // Digits on both sides of the point count together, so "5." and ".5" pass while "." and "+" do
    // not.
    if (digits == 0) return std::nullopt;
    if (i < n && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < n && (s[i] == '+' || s[i] == '-')) ++i;
        size_t exp = 0;
        while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i, ++exp;
        if (exp == 0) return std::nullopt;
    }
    if (i != n) return std::nullopt;
    // The shape is checked by hand first because strtod alone would also take hexadecimal, "inf"
    // and "nan", and would stop quietly at trailing text. "1e999" has a valid shape and comes back
    // as infinity.
    return std::strtod(s.c_str(), nullptr);
}

}  // namespace

// ---------------------------------------------------------------- local programs

std::string shell_quote(std::string_view word) {
    // Unquoted, an empty word would vanish from the line and shift the arguments after it.
    if (word.empty()) return "''";
    bool safe = std::all_of(word.begin(), word.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("@_%+=:,./-", c) != nullptr;
    });
    if (safe) return std::string(word);
    // Between single quotes the shell takes everything literally except the quote itself. Each
    // quote in the word therefore closes the text, adds a double-quoted ' and opens it again.
    std::string out = "'";
    for (char c : word) {
        if (c == '\'')
            out += "'\"'\"'";
        else
            out += c;
    }
    return out + "'";
}

std::string shell_join(const std::vector<std::string>& words) {
    std::string out;
    for (size_t i = 0; i < words.size(); ++i) {
        if (i) out += ' ';
        out += shell_quote(words[i]);
    }
    return out;
}

// A single word is taken as a finished shell line, so pipes and redirections in it take effect;
// several words are quoted one by one. A failed spawn is reported as {"", "error"}, but output
// that is not valid UTF-8 makes bytes_to_str throw.
std::pair<std::string, std::string> shell_command(const std::vector<std::string>& words,
                                                  std::chrono::milliseconds time_limit) {
    std::string line = words.size() == 1 ? words.front() : shell_join(words);
    auto proc = spawn_bash(line);
    if (!proc) return {"", "error"};
    std::string out, err;
    const auto deadline = std::chrono::steady_clock::now() + time_limit;
    bool timed_out = false;
    // Both pipes are polled together: reading one to its end first could leave the child blocked
    // on the other once that is full.
    pollfd fds[2] = {{proc->out_fd, POLLIN, 0}, {proc->err_fd, POLLIN, 0}};
    std::string* sinks[2] = {&out, &err};
    int open_count = 2;
    while (open_count > 0) {
        // The time left is worked out anew on each round, so a command that keeps writing cannot
        // push the deadline back.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        int rc = ::poll(fds, 2, static_cast<int>(std::min<long long>(left.count(), 1000)));
        if (rc < 0 && errno != EINTR) break;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buf[65536];
            // A hang-up can arrive with data still in the pipe, so it leads to a read as well.
            // Only a read of 0 bytes or an error other than EINTR closes this end.
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                ::close(fds[i].fd);
                // poll ignores negative descriptors, so the same array still serves the other
                // pipe, and the clean-up after the loop does not close this one twice.
                fds[i].fd = -1;
                --open_count;
            }
        }
    }
    for (auto& f : fds)
        if (f.fd >= 0) ::close(f.fd);
    // The kill comes before the wait, which a command past its limit could otherwise hold up.
    if (timed_out) kill_process(proc->pid);
    wait_for_exit(proc->pid);
    if (timed_out) {
        const long long ms = time_limit.count();
        std::string secs = std::to_string(ms / 1000);
        if (ms % 1000) {
            // Adding 1000 keeps the leading zeros: 1050 ms leaves 50, "1050" without its first
            // digit is "050", and without the trailing zero the text reads 1.05. The remainder is
            // not zero here, so the trimming stops at a digit.
            std::string frac = std::to_string(1000 + ms % 1000).substr(1);
            while (frac.back() == '0') frac.pop_back();
            secs += "." + frac;
        }
        err += "Command timed out after " + secs + " seconds";
    }
    return {bytes_to_str(std::move(out)), bytes_to_str(std::move(err))};
}

// ---------------------------------------------------------------- like-patterns

Regex compile_likes(const std::vector<std::string>& patterns) {
    // Each pattern becomes a group of its own and the groups are alternatives: 'mem' and disk give
    // (mem)|(disk). Quote marks are dropped wherever they stand in a pattern. Both callers here
    // turn away an empty pattern list beforehand.
    std::string expr;
    for (size_t i = 0; i < patterns.size(); ++i) {
        std::string p;
        for (char c : patterns[i])
            if (c != '\'' && c != '"') p += c;
        if (i) expr += "|";
        expr += "(" + p + ")";
    }
    return Regex(expr);
}

std::vector<std::string> filter_list(const std::vector<std::string>& names, const std::vector<std::string>& patterns) {
    // No patterns means no filter, so all names come back; get_values_from_dict answers the same
    // case with an empty list.
    if (names.empty() || patterns.empty()) return names;
    Regex re = compile_likes(patterns);
    std::vector<std::string> out;
    for (const auto& n : names)
        if (re.search(n)) out.push_back(n);
    return out;
}

// ---------------------------------------------------------------- conversions

std::optional<Value> convert_value(const Value& v, ValueType type) {
    // None passes through as a success for every type, so a caller that wants a number must still
    // test for it, as pct_to_value does.
    if (type == ValueType::Any || v.is_none()) return v;
    switch (type) {
        case ValueType::Bool:
            if (v.is_text()) {
                // Only "true" and "false", in either case, are read as words; other text counts by
                // being non-empty, so "0" and "no" are true.
                std::string l = lower(v.as_text());
                if (l == "true") return Value(true);
                if (l == "false") return Value(false);
                return Value(!v.as_text().empty());
            }
            return Value(v.truthy());
        case ValueType::Int:
            if (v.is_int()) return v;
            if (v.is_bool()) return Value(static_cast<Int>(v.as_bool() ? 1 : 0));
            if (v.is_double()) {
                double d = v.as_double();
                // d == d fails only for NaN. The bounds lie just inside the 128-bit range (2^127
                // is about 1.7014e38), because casting a double from outside it is undefined.
                if (!(d == d) || d > 1.7e38 || d < -1.7e38) return std::nullopt;
                // The cast cuts toward zero: 2.9 gives 2 and -2.9 gives -2. The text "2.9" gives
                // nothing, since parse_int_text takes digits only.
                return Value(static_cast<Int>(d));
            }
            if (v.is_text()) {
                if (auto i = parse_int_text(v.as_text())) return Value(*i);
            }
            return std::nullopt;
        case ValueType::Float:
            if (v.is_double()) return v;
            if (v.is_int()) return Value(static_cast<double>(v.as_int()));
            if (v.is_bool()) return Value(v.as_bool() ? 1.0 : 0.0);
            if (v.is_text()) {
                if (auto d = parse_float_text(v.as_text())) return Value(*d);
            }
            return std::nullopt;
        case ValueType::Text: return Value(v.str());
        case ValueType::Any: break;
    }
    return v;
}

// ---------------------------------------------------------------- flags and option values

bool check_arg_and_delete_from_mods(Words& line, std::string_view arg, bool default_value,
                                    const std::vector<std::string>& modifiers, ModifierMap& mods) {
    // An absent word gives false; default_value is returned only when something in here throws. A
    // word that is found leaves the line and, once each, the lists of the named modifiers.
    try {
        auto it = std::find(line.begin(), line.end(), arg);
        if (it == line.end()) return false;
        clear_val_from_list_in_dict(modifiers, mods, arg);
        line.erase(it);
        return true;
    } catch (const std::exception&) {
        return default_value;
    }
}

Value get_arg_and_delete_from_mods(Words& line, std::string_view arg, ValueType return_type, Value default_value,
                                   const std::vector<std::string>& modifiers, ModifierMap& mods) {
    auto it = std::find(line.begin(), line.end(), arg);
    if (it == line.end()) return default_value;
    size_t idx = static_cast<size_t>(it - line.begin());
    // The option ends the line and has no value, so the default stands in, converted where that
    // works. A falsy default is returned as it is.
    if (idx + 1 == line.size()) {
        line.erase(it);
        if (!default_value.truthy()) return default_value;
        auto converted = convert_value(default_value, return_type);
        return converted ? *converted : default_value;
    }
    std::string value_word = line[idx + 1];
    auto converted = convert_value(Value(value_word), return_type);
    if (!converted) {
        // The next word does not fit the type, so it stays in the line and only the option itself
        // is taken off.
        line.erase(it);
        return default_value;
    }
    clear_val_from_list_in_dict(modifiers, mods, arg);
    clear_val_from_list_in_dict(modifiers, mods, value_word);
    // Both words go in one step: with idx 1, the line "show -n 5 x" keeps "show" and "x".
    line.erase(line.begin() + static_cast<std::ptrdiff_t>(idx), line.begin() + static_cast<std::ptrdiff_t>(idx + 2));
    return *converted;
}

std::pair<bool, Value> fetch_argument(const Words& line, std::string_view arg, Value default_value) {
    auto it = std::find(line.begin(), line.end(), arg);
    // Only looks, where get_arg_and_delete_from_mods also removes. An option at the end of the
    // line counts as not found, and a value that is found comes back as text.
    if (it == line.end() || it + 1 == line.end()) return {false, default_value};
    return {true, Value(*(it + 1))};
}

void clear_val_from_list_in_dict(const std::vector<std::string>& modifiers, ModifierMap& mods, std::string_view word) {
    for (const auto& m : modifiers) {
        // find is used because [] would add an empty list for a modifier the command does not
        // have.
        auto it = mods.find(m);
        if (it != mods.end()) erase_first(it->second, word);
    }
}

// ---------------------------------------------------------------- rule and command text

std::vector<KeptLine> kept_lines(std::string_view text) {
    // Markers are looked for on the trimmed line, but the raw one is kept, with its blanks and
    // line feed. Numbers count the dropped lines too: for "a", an empty line and "b", the kept
    // lines are 1 and 3.
    std::vector<KeptLine> out;
    bool in_block = false;
    int number = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        // One past the line feed, so that the piece includes it; the last line may have none.
        end = end == std::string_view::npos ? text.size() : end + 1;
        std::string_view raw = text.substr(at, end - at);
        at = end;
        ++number;
        std::string_view line = trim_view(raw);
        if (line.empty()) continue;
        if (in_block) {
            // A block closes only on a line that ends with the closing mark, and that line is
            // dropped too. A block left open swallows the rest of the text.
            if (ends_with(line, CMD_FILE_MULTI_LINE_COMMENT_END)) in_block = false;
            continue;
        }
        if (starts_with(line, CMD_FILE_SINGLE_LINE_COMMENT_START)) continue;
        if (starts_with(line, CMD_FILE_MULTI_LINE_COMMENT_START)) {
            // A comment that opens and closes on one line hides that line alone.
            if (!ends_with(line, CMD_FILE_MULTI_LINE_COMMENT_END)) in_block = true;
            continue;
        }
        out.push_back({raw, number});
    }
    return out;
}

// The two kinds of failure are told apart by the message text: "[Errno " is the 7-character start
// that os_error_text writes too. Rewording such messages would change which failures count as an
// empty file.
std::string read_rule_file(const std::string& path) {
    try {
        return read_bounded_file(path, kMaxRuleFileBytes, FileKind::RegularOnly);
    } catch (const FileReadError& e) {
        // A file that is missing or cannot be opened holds no statements;
        // one that is no regular file or too large is refused outright.
        if (std::string_view(e.what()).substr(0, 7) == "[Errno ") return "";
        throw;
    }
}

// Depending on from, source is either a path or the text itself. The kept lines are joined
// unchanged, with only their own line feeds between them.
std::string parse_commands(const std::string& source, char, TextSource from) {
    std::string file_text = from == TextSource::File ? read_rule_file(source) : std::string();
    std::string out;
    for (const KeptLine& l : kept_lines(from == TextSource::File ? file_text : source)) out += l.text;
    return out;
}

std::vector<std::string> parse_queries(const std::string& source, char delimiter, TextSource from) {
    std::string text = parse_commands(source, delimiter, from);
    std::vector<std::string> out;
    // Without this return the loop would give one empty query for a text that holds no statements.
    if (text.empty()) return out;
    size_t start = 0;
    // Runs one step past the last character so that the piece after the last delimiter is pushed
    // too: with ';', "a;b" gives "a" and "b", and "a;" gives "a" and "".
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == delimiter) {
            out.push_back(text.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

// ---------------------------------------------------------------- lookups

Value get_value_from_dict(const Value& map, const std::vector<std::string>& keys, Value default_value,
                          ValueType type) {
    if (!map.is_map()) return default_value;
    for (const auto& k : keys) {
        const Value* v = map.find(Value(k));
        if (!v) continue;
        // The first key present decides: if its value cannot be converted the default is returned,
        // and later keys are not tried. A none value comes back as none, not as the default.
        auto converted = convert_value(*v, type);
        return converted ? *converted : default_value;
    }
    return default_value;
}

List get_values_from_dict(const Value& map, const std::vector<std::string>& patterns, ValueType type) {
    List out;
    if (!map.is_map() || map.empty() || patterns.empty()) return out;
    Regex re = compile_likes(patterns);
    for (const auto& [k, v] : map.as_map()) {
        if (!re.search(k.str())) continue;
        auto converted = convert_value(v, type);
        // Unlike the single lookup, a value that cannot be converted is kept as it was, so the
        // list has one item for each matching key.
        out.push_back(converted ? *converted : v);
    }
    return out;
}

void set_value_in_dict(Value& map, const std::string& key, const Value& value) {
    if (!map.is_map() || key.empty() || value.is_error()) return;
    // Zero and false are stored; only none and empty text, lists or maps are left out. Whatever
    // key already holds then stays.
    if (value.is_none() || ((value.is_text() || value.is_sequence() || value.is_map()) && value.empty())) return;
    map.as_map().set(Value(key), value);
}

std::string strip_string(std::string_view text) {
    // Blanks go first, then any run of either quote mark at both ends. Blanks inside the quotes
    // survive: "' a '" gives " a ".
    std::string_view s = trim_view(text);
    while (!s.empty() && (s.front() == '\'' || s.front() == '"')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == '\'' || s.back() == '"')) s.remove_suffix(1);
    return std::string(s);
}

// {n1: {x: 1}, n2: {x: 2}} becomes {x: {n1: 1, n2: 2}}. An outer key whose value is an error or no
// map does not appear in the result.
Value flip_keys(const Value& map) {
    Value out = Value::empty_map();
    if (!map.is_map()) return out;
    for (const auto& [a, inner] : map.as_map()) {
        if (inner.is_error() || !inner.is_map()) continue;
        for (const auto& [b, v] : inner.as_map()) {
            Value& slot = out.as_map()[b];
            // Only a slot that [] has just made is turned into a map; one filled under an earlier
            // outer key must keep its entries.
            if (!slot.is_map()) slot = Value::empty_map();
            slot.as_map().set(a, v);
        }
    }
    return out;
}

Value get_value_from_second_level_of_dict(const Value& data, const std::vector<std::string>& keys,
                                          Value default_value, ValueType type) {
    Value out = Value::empty_map();
    if (!data.is_map()) return out;
    for (const auto& [outer, inner] : data.as_map()) {
        // Outer keys with a falsy or error value are missing from the result, while one whose map
        // has none of the keys appears with the default.
        if (!inner.truthy() || inner.is_error()) continue;
        out.as_map().set(outer, get_value_from_dict(inner, keys, default_value, type));
    }
    return out;
}

Value get_values_from_second_level_of_dict(const Value& data, const std::vector<std::string>& patterns,
                                           ValueType type) {
    Value out = Value::empty_map();
    if (!data.is_map()) return out;
    for (const auto& [outer, inner] : data.as_map()) {
        // Skips the same outer keys as the single-value form; an inner map in which nothing
        // matches appears with an empty list.
        if (!inner.truthy() || inner.is_error()) continue;
        out.as_map().set(outer, Value(get_values_from_dict(inner, patterns, type)));
    }
    return out;
}

Value get_nested_value_from_dict(const Value& map, const std::vector<std::vector<std::string>>& path,
                                 Value default_value, ValueType type) {
    // Each level of the path is a list of alternative keys, and the first one found is followed
    // without coming back to the others. An empty path converts the map itself.
    const Value* cur = &map;
    for (const auto& level : path) {
        if (!cur->is_map()) return default_value;
        const Value* next = nullptr;
        for (const auto& k : level)
            if ((next = cur->find(Value(k)))) break;
        // A falsy value ends the walk with the default, at the last level as well.
        if (!next || !next->truthy()) return default_value;
        cur = next;
    }
    auto converted = convert_value(*cur, type);
    return converted ? *converted : default_value;
}

Value& deep_merge_dicts(Value& target, const Value& source) {
    // What target holds wins: only falsy values are replaced and absent keys added. Merging {a:
    // {x: 2, y: 3}} into {a: {x: 1}} gives {a: {x: 1, y: 3}}.
    if (!target.truthy()) {
        if (source.truthy()) target = source;
        return target;
    }
    if (!target.is_map() || !source.truthy() || !source.is_map()) return target;
    for (const auto& [k, v] : source.as_map()) {
        Value* existing = target.as_map().find(k);
        if (!existing)
            target.as_map().set(k, v);
        else
            deep_merge_dicts(*existing, v);
    }
    return target;
}

Value& add_dicts(Value& a, const Value& b) {
    if (!a.is_map() || !b.is_map() || b.empty()) return a;
    // Adds b into a: {x: 1, m: {y: 2}} and {x: 3, m: {y: 4}, z: 5} give {x: 4, m: {y: 6}, z: 5}.
    // Two integers stay an integer, other pairs of numbers are added as doubles, and for pairs
    // that do not add up, such as texts, a keeps its own value.
    for (const auto& [k, v] : b.as_map()) {
        Value* existing = a.as_map().find(k);
        if (!existing) {
            a.as_map().set(k, v);
        } else if (existing->is_map() && v.is_map()) {
            add_dicts(*existing, v);
        } else if (existing->is_int() && v.is_int()) {
            *existing = Value(existing->as_int() + v.as_int());
        } else if (existing->is_number() && v.is_number()) {
            *existing = Value(existing->as_double() + v.as_double());
        }
    }
    return a;
}

Value& filter_exceptions(Value& data) {
    if (data.is_map()) {
        Map& m = data.as_map();
        // The keys are gathered first and erased after the loop, because erasing while iterating
        // would disturb the iteration.
        std::vector<Value> failed;
        for (auto& [k, v] : m) {
            if (v.is_error()) {
                logger().debug("Failed to get data for " + k.str() + " due to error: " + v.str());
                failed.push_back(k);
            } else {
                filter_exceptions(v);
            }
        }
        for (const auto& k : failed) m.erase(k);
    } else if (data.is_sequence()) {
        // Maps within a list are filtered too, but an error that is itself a list item stays,
        // since only map entries are erased.
        for (auto& item : data.as_list()) filter_exceptions(item);
    }
    return data;
}

// ---------------------------------------------------------------- content tests

bool has_content(const Value& v) {
    // Content is judged at the leaves: maps and lists that hold nothing but none and empty text
    // have no content, while 0 and false count as some.
    if (v.is_map()) {
        for (const auto& [k, x] : v.as_map())
            if (has_content(x)) return true;
        return false;
    }
    if (v.is_sequence()) {
        for (const auto& x : v.as_list())
            if (has_content(x)) return true;
        return false;
    }
    if (v.is_text()) return !v.as_text().empty();
    return !v.is_none();
}

bool stanza_has_server_data(std::string_view section, const Value& stanza) {
    // In the metadata section the keys listed as locally derived are passed over, so a stanza with
    // nothing besides them has no server data. In other sections any content will do.
    if (section != CollectinfoSection::METADATA) return has_content(stanza);
    if (!stanza.is_map()) return false;
    for (const auto& [k, v] : stanza.as_map()) {
        if (k.is_text() && std::find(COLLECTINFO_LOCALLY_DERIVED_META_KEYS.begin(),
                                     COLLECTINFO_LOCALLY_DERIVED_META_KEYS.end(),
                                     k.as_text()) != COLLECTINFO_LOCALLY_DERIVED_META_KEYS.end())
            continue;
        if (has_content(v)) return true;
    }
    return false;
}

bool zv_stat_has_zorvan_data(const Value& zv_stat) {
    // One section with server data is enough; an empty map, or a value that is no map, gives
    // false.
    if (!zv_stat.is_map() || zv_stat.empty()) return false;
    for (const auto& [section, stanza] : zv_stat.as_map())
        if (stanza_has_server_data(section.is_text() ? section.as_text() : section.str(), stanza)) return true;
    return false;
}

// ---------------------------------------------------------------- conversions and small helpers

Value pct_to_value(const Value& sizes, const Value& percentages) {
    // With no percentages to apply, the sizes come back unscaled.
    if (!sizes.truthy() || !percentages.truthy() || !sizes.is_map() || !percentages.is_map()) return sizes;
    Value out = Value::empty_map();
    for (const auto& [k, v] : sizes.as_map()) {
        const Value* pct = percentages.find(k);
        if (!pct) continue;
        auto size = convert_value(v, ValueType::Float);
        auto p = convert_value(*pct, ValueType::Float);
        // none gets through convert_value, so it has to be ruled out before as_double. Such a key
        // is dropped, like one without a percentage.
        if (!size || !p || size->is_none() || p->is_none()) continue;
        // A size of 200 at 25 percent gives 200 / 100 * 25 = 50, as a double even for integer
        // input.
        out.as_map().set(k, Value(size->as_double() / 100.0 * p->as_double()));
    }
    return out;
}

Value mbytes_to_bytes(Value data) {
    constexpr Int kMiB = 1048576;
    // 2 becomes 2 * 1048576 = 2097152; integers stay integers and doubles stay doubles.
    if (data.is_int()) return Value(data.as_int() * kMiB);
    if (data.is_double()) return Value(data.as_double() * static_cast<double>(kMiB));
    if (data.is_map()) {
        // Maps are converted at every depth. Text and lists come back unchanged.
        for (auto& [k, v] : data.as_map()) v = mbytes_to_bytes(std::move(v));
    }
    return data;
}

std::string find_delimiter_in(std::string_view text) {
    // The order of this list decides, not the position in the text: "a:b;c" gives ";".
    for (std::string_view d : {";", ":", ","})
        if (text.find(d) != std::string_view::npos) return std::string(d);
    return ";";
}

std::string convert_edition_to_shortform(std::string_view edition) {
    // Matches the name anywhere in the text and in either case; where several names occur, the
    // first test wins.
    std::string l = lower(edition);
    if (l.find("valorum") != std::string::npos) return std::string(EDITION_VALORUM);
    if (l.find("pellion") != std::string::npos) return std::string(EDITION_PELLION);
    if (l.find("sartine") != std::string::npos) return std::string(EDITION_SARTINE);
    return std::string(EDITION_UNKNOWN);
}

void write_to_file(const std::string& path, const Value& data) {
    std::ofstream out(path, std::ios::app);
    if (!out) throw std::system_error(errno, std::generic_category(), path);
    out << data.str();
    // Closing flushes the buffer, so a write that fails only then shows up in the next test; in
    // the destructor the failure would go unnoticed.
    out.close();
    if (!out) throw std::system_error(errno, std::generic_category(), path);
}

std::string bytes_to_str(std::string bytes) {
    // The text comes back unaltered or not at all, whereas to_valid_utf8 puts in replacements.
    if (!is_valid_utf8(bytes)) throw UnicodeDecodeError("'utf-8' codec can't decode the bytes: invalid UTF-8");
    return bytes;
}

Value normalize_masking_rule_data(const Value& rule) {
    // A missing key, a none value and a rule that is no map all read as empty text, so the result
    // has the same five keys for any input.
    auto text_of = [&](const char* key) -> std::string {
        const Value* v = rule.is_map() ? rule.find(Value(key)) : nullptr;
        return v && !v->is_none() ? v->str() : "";
    };
    std::string ns = text_of("ns");
    if (ns.empty()) ns = text_of("namespace");
    std::string function = text_of("function");
    if (!function.empty() && rule.is_map()) {
        static const std::set<std::string> kNamed = {"ns", "namespace", "set", "bin", "type", "function"};
        // Parameters without a field of their own are written behind the function name as key and
        // value: "redact" with position 0 becomes "redact position 0". Without a function name
        // they are left out.
        for (const auto& [k, v] : rule.as_map()) {
            if (v.is_none() || (k.is_text() && kNamed.count(k.as_text()))) continue;
            function += " " + k.str() + " " + v.str();
        }
    }
    Map out;
    out.set("ns", ns);
    out.set("set", text_of("set"));
    out.set("bin", text_of("bin"));
    out.set("type", text_of("type"));
    out.set("function", function);
    return Value(std::move(out));
}

// ---------------------------------------------------------------- validators

bool is_valid_ip_port(std::string_view text) {
    if (text.empty() || text.find(':') == std::string_view::npos) return false;
    std::string s(trim_view(text));
    std::vector<std::string> pieces;
    const bool bracketed = s.find("]:") != std::string::npos;
    const std::string sep = bracketed ? "]:" : ":";
    for (size_t start = 0;;) {
        size_t pos = s.find(sep, start);
        pieces.push_back(s.substr(start, pos == std::string::npos ? std::string::npos : pos - start));
        if (pos == std::string::npos) break;
        start = pos + sep.size();
    }
    if (pieces.size() < 2) return false;
    // Without brackets a second colon is refused: in "::1:3000" the port cannot be told from the
    // address.
    if (s.find(']') == std::string::npos && pieces.size() > 2) return false;
    if (!parse_int_text(pieces.back())) return false;
    std::string addr(trim_view(pieces.front()));
    if (!addr.empty() && addr.front() == '[') addr.erase(0, 1);
    // Room for the larger result, an IPv6 address of 16 bytes.
    unsigned char buf[16];
    return ::inet_pton(AF_INET, addr.c_str(), buf) == 1 || ::inet_pton(AF_INET6, addr.c_str(), buf) == 1;
}

void is_valid_base64(std::string_view data) {
    // Failure is reported by ValueError, so a plain return means that the text passed.
    if (data.empty()) throw ValueError("Invalid base64 encoding: empty data");
    auto in_alphabet = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/'; };
    size_t n = data.size();
    size_t pad = 0;
    while (pad < n && data[n - 1 - pad] == '=') ++pad;
    // "YWI=" passes with length 4 and one pad sign; "YW=I" fails, as "=" is outside the alphabet
    // anywhere but at the end. The c >= 0 test turns away bytes from 0x80 up where char is signed.
    bool ok = n % 4 == 0 && pad <= 2 &&
              std::all_of(data.begin(), data.end() - static_cast<std::ptrdiff_t>(pad),
                          [&](char c) { return c >= 0 && in_alphabet(c); });
    if (!ok) throw ValueError("Invalid base64 encoding");
}

bool is_valid_zorvan_name(std::string_view name, std::string_view object_type) {
    if (name.empty()) {
        std::string type = lower(object_type);
        if (!type.empty()) type[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(type[0])));
        logger().error(type + " name cannot be empty");
        return false;
    }
    std::set<std::string> illegal;  // bytewise order of UTF-8 is code-point order
    for (size_t i = 0; i < name.size();) {
        unsigned char c = static_cast<unsigned char>(name[i]);
        // The lead byte alone gives the length, so a character of several bytes is reported whole;
        // a stray byte counts as one.
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
        // Keeps a character that is cut off at the end of the name within its bounds.
        len = std::min(len, name.size() - i);
        if (!(len == 1 && (std::isalnum(c) || c == '_' || c == '-' || c == '$')))
            illegal.insert(std::string(name.substr(i, len)));
        i += len;
    }
    if (illegal.empty()) return true;
    std::string list;
    // Each bad character is listed once, however often it occurs: "a b!c d" reports ' ', '!'.
    for (const auto& ch : illegal) {
        if (!list.empty()) list += ", ";
        list += "'" + ch + "'";
    }
    logger().error("Invalid " + std::string(object_type) + " name '" + std::string(name) +
                   "': contains illegal characters: " + list +
                   ". Names can only contain letters (a-z, A-Z), digits (0-9), underscores (_), hyphens (-), and "
                   "dollar signs ($)");
    return false;
}

// For ENOENT and path x, Linux gives "[Errno 2] No such file or directory: 'x'".
std::string os_error_text(int errnum, std::string_view path) {
    return "[Errno " + std::to_string(errnum) + "] " + std::strerror(errnum) + ": '" + std::string(path) + "'";
}

bool make_private_dirs(const std::string& path, std::string& error) {
    std::string partial;
    // Makes one directory per prefix: "/a/b" tries "/a" and then "/a/b", and the empty piece
    // before the first slash is skipped. Running to path.size() inclusive covers the last name,
    // which has no slash after it.
    for (size_t pos = 0; pos <= path.size(); ++pos) {
        if (pos != path.size() && path[pos] != '/') continue;
        partial = path.substr(0, pos);
        if (partial.empty()) continue;
        // Levels that exist already are accepted and keep their mode; 0700 applies only to those
        // made here.
        if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) {
            error = os_error_text(errno, partial);
            return false;
        }
    }
    struct stat st {};
    // mkdir reports EEXIST for a plain file too, so only this test shows that the path ends in a
    // directory. An empty path makes nothing and fails here.
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = os_error_text(ENOTDIR, path);
        return false;
    }
    return true;
}

bool is_valid_role_name(std::string_view name) { return is_valid_zorvan_name(name, "role"); }

std::map<std::string, bool> check_version_support(const std::vector<std::pair<std::string, std::string>>& features,
                                                  const Value& builds) {
    std::map<std::string, bool> out;
    std::optional<std::string> lowest;
    if (builds.is_map()) {
        for (const auto& [node, build] : builds.as_map()) {
            if (!build.is_text())
                throw VersionCompareError("Cannot compare the build of " + node.str() + ": " + build.str());
            // Only the lowest build counts, so a feature is supported when the oldest node has it:
            // with builds 6.4 and 7.0, a feature from 7.0 is not. Without builds lowest stays
            // unset and all features come out false.
            if (!lowest || compare_versions(build.as_text(), *lowest) < 0) lowest = build.as_text();
        }
    }
    for (const auto& [feature, version] : features)
        out[feature] = lowest && compare_versions(*lowest, version) >= 0;
    return out;
}

}  // namespace zv
