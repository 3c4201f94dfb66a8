/*
 * Supplies what the show commands share: fixed help records, flag words taken out of a command's
 * words, the ViewOptions built from modifiers and flags, key lists for tables, and tests on the
 * nodes' builds. A command takes its flags first, through take_table_flags or the single take
 * functions, which edit the words and the modifier map in place. show_view_options then reads what
 * is left in the map, so the flags have to be out by then. No state is kept between calls; the
 * words, the map and ShowFlags carry everything.
 */
#include "lib/view/show_options.h"

#include <algorithm>
#include <vector>

#include "lib/utils/constants.h"
#include "lib/utils/errors.h"
#include "lib/utils/regex.h"
#include "lib/utils/util.h"

namespace zv {

namespace show_help {

ModifierHelp with() { return ModifierHelp("with", std::string(ModifierHelpText::WITH), "all"); }
ModifierHelp for_namespace() { return for_("Filter by namespace using a substring match"); }
// The trailing underscore is needed because "for" is a C++ keyword. The text is taken by value so
// that it can be moved into the record.
ModifierHelp for_(std::string text) { return ModifierHelp("for", std::move(text)); }
ModifierHelp diff_rows() { return ModifierHelp("diff", "Only display rows and values that differ between nodes."); }
ModifierHelp diff_columns() {
    return ModifierHelp("diff", "Only display columns and values that differ between nodes.");
}
ModifierHelp like_statistic() { return ModifierHelp("like", "Filter by statistic substring match"); }
ModifierHelp like_configuration() { return ModifierHelp("like", "Filter by configuration parameter substring match"); }
ModifierHelp repeat() {
    return ModifierHelp("-r", "Repeat output table title and row header after every <terminal width> columns.",
                        "False");
}
ModifierHelp flip() {
    return ModifierHelp("--flip", "Flip output table to show Nodes on Y axis and config on X axis.");
}
ModifierHelp total() {
    return ModifierHelp("-t", "Set to show total column at the end. It contains node wise sum for statistics.");
}

ModifierHelp by_dc() {
    return ModifierHelp("--by-dc",
                        "Display each datacenter as a new table rather than each namespace. This makes it easier to "
                        "identify issues belonging to a particular namespace.",
                        "False");
}
ModifierHelp byte_distribution() {
    return ModifierHelp("-b", "Force to show byte-wise distribution of Object Sizes.",
                        "Record block wise distribution in percentage");
}
ModifierHelp bucket_count() {
    return ModifierHelp("-k",
                        "Maximum number of buckets to show if -b is set. It distributes objects in the same size k "
                        "buckets and displays only buckets that have objects in them.",
                        "5");
}

std::vector<std::string> memory_text() {
    // Each string is one finished line of help, and the sentences run on from one to the next. The
    // commas matter: without one, two neighbouring literals would join into a single overlong
    // line.
    return {"Displays node memory: Capacity (the tracked cgroup limit, else the host",
            "total when the server reports one) vs Allocated (the shmem index and",
            "sindex arenas plus the process heap). Alloc% is withheld when a cgroup",
            "limit exists but is not tracked. Memory-engine data is in the arenas on",
            "Valorum and Sartine, and in the heap on Pellion. The verbose tables",
            "are not additive with each other: set index, and memory-engine data on",
            "Pellion, are heap-allocated and appear in both Index and Data Memory",
            "and Process Heap. Allocation figures require server", "8.2 or later."};
}
ModifierHelp memory_verbose() {
    return ModifierHelp("-v, --verbose", "Show the per-node host, index/data, and heap breakdown", "off");
}

std::vector<ModifierHelp> jobs_modifiers() {
    return {ModifierHelp("--flip", "Flip output table to show jobs on Y axis and fields on X axis."),
            ModifierHelp("--where",
                         "Filter jobs by <field>=<regex>. <field> accepts either the raw server key (e.g. "
                         "'ns', 'set', 'job-type', 'trid', 'status') or the display column header (e.g. "
                         "'Namespace', 'Set', 'Type', 'Transaction ID') case-insensitively. Plain text "
                         "matches as a substring; regex metacharacters (^ $ . * etc.) are supported. "
                         "Unknown fields raise an error. Repeatable; multiple clauses AND together. E.g. "
                         "--where status=active."),
            ModifierHelp("for", "Filter by namespace [and set] substring match"),
            ModifierHelp("like", "Filter by field-name substring match"),
            ModifierHelp("trid", "List of transaction IDs to filter for.")};
}

}  // namespace show_help

namespace {
// A set iterates in ascending order, so the names come out sorted and without duplicates, whatever
// order the command declared them in.
std::vector<std::string> names_of(const std::set<std::string>& modifiers) {
    return std::vector<std::string>(modifiers.begin(), modifiers.end());
}
}  // namespace

ShowFlags take_table_flags(Words& line, ModifierMap& mods, const std::set<std::string>& modifiers, TotalFlag total) {
    ShowFlags flags;
    // With TotalFlag::No a "-t" is not looked for, so it stays in the words. by_dc is not taken
    // here either and keeps its false until the caller sets it.
    if (total == TotalFlag::Yes) flags.show_total = take_flag(line, "-t", mods, modifiers);
    flags.title_every_nth = take_repeat(line, mods, modifiers);
    flags.flip = take_flip(line, mods, modifiers);
    return flags;
}

int take_repeat(Words& line, ModifierMap& mods, const std::set<std::string>& modifiers) {
    Value n = get_arg_and_delete_from_mods(line, "-r", ValueType::Int, Value(0), names_of(modifiers), mods);
    // Anything but an integer result counts as no repetition.
    if (!n.is_int()) return 0;
    Int v = n.as_int();
    // Int may be wider than int, so the value is held within a million either way before the cast:
    // 5000000 becomes 1000000, while 3 and -3 pass unchanged.
    if (v > 1000000) return 1000000;
    if (v < -1000000) return -1000000;
    return static_cast<int>(v);
}

bool take_flag(Words& line, std::string_view flag, ModifierMap& mods, const std::set<std::string>& modifiers) {
    return check_arg_and_delete_from_mods(line, flag, false, names_of(modifiers), mods);
}

bool take_flip(Words& line, ModifierMap& mods, const std::set<std::string>& modifiers) {
    // The single-dash spelling is looked up only when the double-dash one was not found.
    if (take_flag(line, "--flip", mods, modifiers)) return true;
    return take_flag(line, "-flip", mods, modifiers);
}

ViewOptions show_view_options(const ModifierMap& mods, const ShowFlags& flags) {
    ViewOptions o = ViewOptions::from_modifiers(mods);
    // A like-pattern that does not compile is the user's mistake: say so
    // before any output is made.
    try {
        // The call is made only for its exception; nothing of its result is kept. Only RegexError
        // is turned into a ShellException, other exceptions pass through.
        compile_likes(o.like);
    } catch (const RegexError& e) {
        throw ShellException(std::string("Invalid pattern: ") + e.what());
    }
    // The flags go in after from_modifiers, so they overwrite whatever it put in these four
    // fields.
    o.show_total = flags.show_total;
    o.title_every_nth = flags.title_every_nth;
    o.flip_output = flags.flip;
    o.by_dc = flags.by_dc;
    return o;
}

std::vector<Value> keys_in_order(const Value& map) {
    // A value that is not a map gives no keys instead of an exception, so callers can loop over
    // missing data. ascending_keys inherits this.
    if (!map.is_map()) return {};
    return map.as_map().keys();
}

std::vector<Value> ascending_keys(const Value& map) {
    std::vector<Value> keys = keys_in_order(map);
    // The sort is stable, so keys that compare equal keep the order they had in the map.
    std::stable_sort(keys.begin(), keys.end(), [](const Value& a, const Value& b) { return Value::compare(a, b) < 0; });
    return keys;
}

namespace {
// Whether some comparable build is (or is not) at least the gate.
bool any_build(const Value& builds, std::string_view gate, bool want_at_least) {
    if (!builds.is_map()) return false;
    for (const auto& [node, build] : builds.as_map()) {
        if (!build.is_text() || build.as_text().empty()) continue;
        try {
            // A build that cannot be compared throws and is passed over, so one odd node does not
            // hide the answer of the others. With gate 8.0 and builds 7.1 and 8.1, the first
            // satisfies want_at_least = false and the second want_at_least = true.
            if (version_at_least(build.as_text(), gate) == want_at_least) return true;
        } catch (const std::exception&) {
        }
    }
    return false;
}
}  // namespace

// This is not the negation of any_build_at_least: a cluster of mixed versions can answer true to
// both, and one without a comparable build answers false to both.
bool any_build_below(const Value& builds, std::string_view gate) { return any_build(builds, gate, false); }
bool any_build_at_least(const Value& builds, std::string_view gate) { return any_build(builds, gate, true); }

}  // namespace zv
