// Shared helpers that command controllers and the cluster client call many
// times over: local programs through the shell, like-patterns, flags and
// option values taken out of a command's words, rule text, typed lookups in
// the nested per-node maps, content tests, conversions and input validators.
// They hold no state.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/utils/deferred.h"
#include "lib/utils/regex.h"
#include "lib/utils/text.h"
#include "lib/utils/types.h"
#include "lib/utils/value.h"

#include "lib/utils/utf8.h"

namespace zv {

// A value that does not have the expected form (bad Base64, ...).
class ValueError : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};
// Bytes that are not valid UTF-8.
class UnicodeDecodeError : public ValueError {
public:
    using ValueError::ValueError;
};

// ---------------------------------------------------------------- local programs

// One word quoted for the shell: bare when made only of safe characters,
// '' when empty, else single-quoted with each ' written as '"'"'.
std::string shell_quote(std::string_view word);
// The words quoted one by one and joined by blanks.
std::string shell_join(const std::vector<std::string>& words);

inline constexpr std::chrono::seconds DEFAULT_COMMAND_TIME_LIMIT{60};

// Runs "bash -c <line>" with standard input inherited and returns (standard
// output, standard error). One word is a complete command line of the
// program's own text; several words are each quoted, so outside values
// reach the program unchanged. ("", "error") when bash cannot be started.
// A program still running at the time limit is killed and its error text
// ends with "Command timed out after <n> seconds". Output that is not valid
// UTF-8 raises UnicodeDecodeError.
std::pair<std::string, std::string> shell_command(const std::vector<std::string>& words,
                                                  std::chrono::milliseconds time_limit = DEFAULT_COMMAND_TIME_LIMIT);

// ---------------------------------------------------------------- like-patterns

// One expression matching where any pattern matches: quotes removed, each
// pattern a group, groups joined by "|". No patterns: the empty expression.
// Throws RegexError for a pattern that does not compile.
Regex compile_likes(const std::vector<std::string>& patterns);
// The names in which the patterns find a match anywhere, in order; all the
// names when either list is empty.
std::vector<std::string> filter_list(const std::vector<std::string>& names, const std::vector<std::string>& patterns);

// ---------------------------------------------------------------- flags and option values

// The type an option value or a looked-up value is converted to.
enum class ValueType { Any, Bool, Int, Float, Text };

// The conversion rule of the typed lookups: nothing when it fails.
std::optional<Value> convert_value(const Value& v, ValueType type);

// Whether the flag word occurs in `line`; its first occurrence is removed
// from `line` and from each named group of `mods` that holds it.
bool check_arg_and_delete_from_mods(Words& line, std::string_view arg, bool default_value,
                                    const std::vector<std::string>& modifiers, ModifierMap& mods);
// The value after the option word, converted; see the helpers' notes for
// which words are removed when. Returns `default_value` when the option is
// absent or the value does not convert.
Value get_arg_and_delete_from_mods(Words& line, std::string_view arg, ValueType return_type, Value default_value,
                                   const std::vector<std::string>& modifiers, ModifierMap& mods);
// (true, word after the first `arg`) when there is one, else (false, default).
std::pair<bool, Value> fetch_argument(const Words& line, std::string_view arg, Value default_value = Value());
// Removes the first occurrence of `word` from each named group.
void clear_val_from_list_in_dict(const std::vector<std::string>& modifiers, ModifierMap& mods, std::string_view word);

// ---------------------------------------------------------------- rule and command text

inline constexpr std::string_view CMD_FILE_SINGLE_LINE_COMMENT_START = "//";
inline constexpr std::string_view CMD_FILE_MULTI_LINE_COMMENT_START = "/*";
inline constexpr std::string_view CMD_FILE_MULTI_LINE_COMMENT_END = "*/";

enum class TextSource { File, Text };
// One line a command or rule text keeps: as written, with its line ending,
// and its number in the text (from 1).
struct KeptLine {
    std::string_view text;
    int number;
};
// The lines of `text` that are neither blank nor part of a comment.
std::vector<KeptLine> kept_lines(std::string_view text);
// A rule file read whole, as command and configuration files are: a
// regular file of at most this many bytes. One that cannot be opened or
// read is "" (no statements); one that is no regular file (a FIFO, a
// device) or is larger throws FileReadError, rather than blocking or
// growing without end.
inline constexpr size_t kMaxRuleFileBytes = 16u << 20;
std::string read_rule_file(const std::string& path);
// The kept lines of the text, or of the file read by read_rule_file,
// joined as they are, line endings included; `command_end` is not used.
std::string parse_commands(const std::string& source, char command_end = ';', TextSource from = TextSource::File);
// parse_commands cut at every delimiter, the pieces as they are.
std::vector<std::string> parse_queries(const std::string& source, char delimiter = ';',
                                       TextSource from = TextSource::File);

// ---------------------------------------------------------------- lookups in per-node maps

// The value of the first listed key the map holds, converted; the default
// when none is present or that value does not convert.
Value get_value_from_dict(const Value& map, const std::vector<std::string>& keys, Value default_value = Value(),
                          ValueType type = ValueType::Any);
// The values (converted where possible) of the keys any pattern matches.
List get_values_from_dict(const Value& map, const std::vector<std::string>& patterns,
                          ValueType type = ValueType::Text);
// Stores unless the map is not a map, the key is empty, or the value is an
// error or empty (none, "", empty container); 0 and false are stored.
void set_value_in_dict(Value& map, const std::string& key, const Value& value);
// Blanks, then quote characters, removed from both ends.
std::string strip_string(std::string_view text);
// {a: {b: v}} -> {b: {a: v}}, skipping outer error values.
Value flip_keys(const Value& map);

// {outer: get_value_from_dict(inner, ...)} for every non-empty, non-error inner map.
Value get_value_from_second_level_of_dict(const Value& data, const std::vector<std::string>& keys,
                                          Value default_value = Value(), ValueType type = ValueType::Text);
Value get_values_from_second_level_of_dict(const Value& data, const std::vector<std::string>& patterns,
                                           ValueType type = ValueType::Text);
// Follows the levels (each level lists alternative keys, the first present
// taken); the default when a level is missing or empty or conversion fails.
Value get_nested_value_from_dict(const Value& map, const std::vector<std::vector<std::string>>& path,
                                 Value default_value = Value(), ValueType type = ValueType::Text);
// Merges the source into the target in place and returns it: missing keys
// are copied, maps merge further down, an empty target value is replaced.
Value& deep_merge_dicts(Value& target, const Value& source);
// Adds b's numbers into a's, key by key (maps recursively); returns a.
Value& add_dicts(Value& a, const Value& b);
// Removes every map entry whose value is an error, at any depth (debug log).
Value& filter_exceptions(Value& data);

// ---------------------------------------------------------------- content tests

bool has_content(const Value& v);
bool stanza_has_server_data(std::string_view section, const Value& stanza);
bool zv_stat_has_zorvan_data(const Value& zv_stat);

// ---------------------------------------------------------------- conversions and small helpers

Value pct_to_value(const Value& sizes, const Value& percentages);
Value mbytes_to_bytes(Value data);
std::string find_delimiter_in(std::string_view text);
std::string convert_edition_to_shortform(std::string_view edition);
// An operating-system failure as users read it: "[Errno <n>] <reason>: '<path>'".
std::string os_error_text(int errnum, std::string_view path);
// mkdir -p, each directory made with owner-only permissions (they hold
// history files and unpacked bundles); false with the reason in `error`.
bool make_private_dirs(const std::string& path, std::string& error);
// Appends the text form of data, creating the file; failures raise.
void write_to_file(const std::string& path, const Value& data);
inline bool is_str(const Value& v) { return v.is_text(); }
// Bytes checked as UTF-8 (UnicodeDecodeError otherwise).
std::string bytes_to_str(std::string bytes);
inline std::string str_to_bytes(std::string text) { return text; }
// The most frequent element, the first seen among equals; none when empty.
template <class T>
std::optional<T> find_most_frequent(const std::vector<T>& items) {
    std::optional<T> best;
    size_t best_count = 0;
    for (size_t i = 0; i < items.size(); ++i) {
        bool seen = false;
        for (size_t j = 0; j < i && !seen; ++j) seen = items[j] == items[i];
        if (seen) continue;
        size_t count = 0;
        for (size_t j = i; j < items.size(); ++j) count += items[j] == items[i];
        if (count > best_count) {
            best_count = count;
            best = items[i];
        }
    }
    return best;
}
// One masking rule as {ns, set, bin, type, function}.
Value normalize_masking_rule_data(const Value& rule);

// ---------------------------------------------------------------- validators and gates

bool is_valid_ip_port(std::string_view text);
// Returns normally for strict standard Base64; raises ValueError otherwise.
void is_valid_base64(std::string_view data);
// Logs the reason as an error and returns false for an invalid name.
bool is_valid_zorvan_name(std::string_view name, std::string_view object_type);
bool is_valid_role_name(std::string_view name);
// Feature -> whether the lowest build reaches its first version. Builds is
// a map from node to build text; an error value or clashing build raises
// VersionCompareError.
std::map<std::string, bool> check_version_support(const std::vector<std::pair<std::string, std::string>>& features,
                                                  const Value& builds);

}  // namespace zv
