// What every show command shares, live or offline: the modifier help
// records, the flag words taken out of a command's words, the output
// options built from them, and the key orders the tables are printed in.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/types.h"
#include "lib/utils/value.h"
#include "lib/view/core_view.h"

namespace zv {

// The modifier help records the show commands share.
namespace show_help {
ModifierHelp with();
ModifierHelp for_namespace();
ModifierHelp for_(std::string text);
ModifierHelp diff_rows();
ModifierHelp diff_columns();
ModifierHelp like_statistic();
ModifierHelp like_configuration();
ModifierHelp repeat();
ModifierHelp flip();
ModifierHelp total();
// `--by-dc` of the XDR namespace statistics; `-b` and `-k` of the
// object-size distribution.
ModifierHelp by_dc();
ModifierHelp byte_distribution();
ModifierHelp bucket_count();
// `info memory`: its text lines, short text and "-v, --verbose" record.
std::vector<std::string> memory_text();
inline constexpr const char* MEMORY_SHORT = "Displays node memory availability vs allocation";
ModifierHelp memory_verbose();
// The records of the jobs commands: --flip, --where, for, like and trid.
std::vector<ModifierHelp> jobs_modifiers();
}  // namespace show_help

// The flag words of a show command, taken out of its own words and out of
// every modifier list of the controller (whole words only).
struct ShowFlags {
    bool show_total = false;
    int title_every_nth = 0;
    bool flip = false;
    bool by_dc = false;
};

// `-r <n>`: the title repetition; 0 when absent, last, or not followed by a
// whole number (the next word then stays).
int take_repeat(Words& line, ModifierMap& mods, const std::set<std::string>& modifiers);
// `--flip`, then `-flip`.
bool take_flip(Words& line, ModifierMap& mods, const std::set<std::string>& modifiers);
bool take_flag(Words& line, std::string_view flag, ModifierMap& mods, const std::set<std::string>& modifiers);
// The flags of the configuration and statistics tables, in the order they
// are taken: `-t` (statistics only), `-r <n>`, `--flip`.
enum class TotalFlag { No, Yes };
ShowFlags take_table_flags(Words& line, ModifierMap& mods, const std::set<std::string>& modifiers, TotalFlag total);

// The output options of a show command: the modifier lists (like, with,
// for, diff) and its flags. A like-pattern that does not compile raises
// ShellException "Invalid pattern: <reason>".
ViewOptions show_view_options(const ModifierMap& mods, const ShowFlags& flags);

// The keys of a map in ascending order.
std::vector<Value> ascending_keys(const Value& map);
// The keys of a map in the map's order.
std::vector<Value> keys_in_order(const Value& map);

// Whether some build of {node: build} is older than the gate: a command
// kind the gate's server version removed or lacks is still on a node.
// Builds that cannot be compared (empty or "N/E" ones included) are left out.
bool any_build_below(const Value& builds, std::string_view gate);
// Whether some build of {node: build} reaches the gate, likewise.
bool any_build_at_least(const Value& builds, std::string_view gate);

}  // namespace zv
