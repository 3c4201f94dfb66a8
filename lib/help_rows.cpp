/*
 * Builds the help rows of the commands: each function returns a fresh Row holding its text and
 * options, and the Row methods turn one into a CommandHelp. Plain configuration and statistics
 * rows come from config(), stats() and stats_for(), which supply a shared usage string with
 * matching modifiers, while rows that take other modifiers spell out both. A caller takes a row as
 * it is with help(), extends it with plus() or with_nodes(), or swaps its usage and modifiers with
 * replacing(). Those methods work on copies, so the row they are called on stays as it was.
 */
#include "lib/help_rows.h"

#include "lib/view/show_options.h"

namespace zv::help_rows {

namespace {

// Goes with config_modifiers(): the string names -r, --flip, diff and like, and the list holds
// their help in the same order. Nothing ties the two together, so a modifier added to one has to
// be added to the other by hand.
const char* const CONFIG_USAGE = "[-r] [--flip] [diff] [like <config-substring>]";
const char* const STATS_USAGE = "[-rt] [--flip] [like <substring>]";
// Used through stats_for(), whose caller hands in the help for the `for` part. The set and sindex
// rows take a second substring and so bring their own usage string.
const char* const STATS_NS_USAGE = "[-rt] [--flip] [for <ns-substring>] [like <substring>]";

// Returned by value, since each row owns its list and a caller may move from it.
std::vector<ModifierHelp> config_modifiers() {
    return {show_help::repeat(), show_help::flip(), show_help::diff_rows(), show_help::like_configuration()};
}

// Has no diff, unlike the configuration list. The statistics rows that do take diff, the xdr ones,
// write out their own lists.
std::vector<ModifierHelp> stats_modifiers() {
    return {show_help::total(), show_help::repeat(), show_help::flip(), show_help::like_statistic()};
}

// A section's configuration, and its statistics.
Row config(std::string text) { return {{std::move(text)}, {.usage = CONFIG_USAGE, .modifiers = config_modifiers()}}; }
// Sets only usage and modifiers, so the short message and the hide flag keep the defaults of
// CommandHelpOptions.
Row stats(std::string text) { return {{std::move(text)}, {.usage = STATS_USAGE, .modifiers = stats_modifiers()}}; }

// A statistics row with a `for` filter. The filter's help is passed in because its meaning differs
// between rows (a namespace alone, or a namespace and then a set or sindex), and it goes in just
// before like, where the usage strings have it.
Row stats_for(std::string text, std::string usage, ModifierHelp for_help) {
    return {{std::move(text)},
            {.usage = std::move(usage),
             .modifiers = {show_help::total(), show_help::repeat(), show_help::flip(), std::move(for_help),
                           show_help::like_statistic()}}};
}

}  // namespace

// Hands over text and options unchanged; the methods below alter a copy of the options first.
CommandHelp Row::help() const { return CommandHelp(text, options); }

// The tail is appended with nothing in between, so it has to start with its own blank, as the one
// in with_nodes() does. On summary(), "[-l]" and that tail give "[-l] [with node1 [node2 [...]]]".
// The added modifiers go after the row's own, in the order given; `more` is this method's own
// copy, so its elements can be moved out.
CommandHelp Row::plus(std::string_view usage_tail, std::vector<ModifierHelp> more) const {
    CommandHelpOptions o = options;
    o.usage += usage_tail;
    for (auto& m : more) o.modifiers.push_back(std::move(m));
    return CommandHelp(text, std::move(o));
}

// The usage tail and the modifier's help have to be added together, which is why both are kept in
// this one place.
CommandHelp Row::with_nodes() const { return plus(" [with node1 [node2 [...]]]", {show_help::with()}); }

// Usage and modifiers are replaced outright, not merged, so anything of the old ones that should
// stay has to be passed in again. What else the options hold is carried over: a row with hide set
// stays hidden and a short message of its own is kept.
CommandHelp Row::replacing(std::string usage, std::vector<ModifierHelp> modifiers) const {
    CommandHelpOptions o = options;
    o.usage = std::move(usage);
    o.modifiers = std::move(modifiers);
    return CommandHelp(text, std::move(o));
}

// The outer braces make the Row and the inner ones its text vector. With no second part given, the
// options are left at their defaults.
Row show() { return {{"A collection of commands used to display information about the Zorvan cluster"}}; }

// ------------------------------------------------------------ configuration

Row config_group() { return config("A collection of commands that display configuration settings"); }
// Sets no usage or modifiers, unlike config_group(). The other rows for a default display, such as
// stats_default() and users_default(), are made the same way.
Row config_default() { return {{"Displays security, service, network, and namespace configuration"}}; }
Row config_security() { return config("Displays security configuration"); }
Row config_service() { return config("Displays service configuration"); }
Row config_network() { return config("Displays network configuration"); }

// Written out because config() has no place for a `for` filter. It stands between diff and like in
// the usage and in the list alike.
Row config_namespace() {
    return {{"Displays namespace configuration."},
            {.usage = "[-r] [--flip] [diff] [for <ns-substring>] [like <config-substring>]",
             .modifiers = {show_help::repeat(), show_help::flip(), show_help::diff_rows(), show_help::for_namespace(),
                           show_help::like_configuration()}}};
}

// Keeps the usage and modifiers of the plain configuration rows but sets hide, which config()
// cannot do; that is why the row is not built with it.
Row config_dc() {
    return {{"DEPRECATED: Replaced by 'show config xdr' Displays datacenter configuration."},
            {.usage = CONFIG_USAGE, .hide = true, .modifiers = config_modifiers()}};
}

// One substring is matched against datacenters or namespaces, so the filter needs its own wording
// in place of for_namespace().
Row config_xdr() {
    return {{"A collection of commands that display xdr configuration"},
            {.usage = "[-r] [--flip] [diff] [for <dc-substring>|<ns-substring>] [like <config-substring>]",
             .modifiers = {show_help::repeat(), show_help::flip(), show_help::diff_rows(),
                           show_help::for_("Filter by datacenter or namespace substring match"),
                           show_help::like_configuration()}}};
}

Row config_xdr_default() { return {{"Displays xdr, xdr datacenter, and xdr namespace configuration"}}; }

// Differs from config_xdr() only in text and in what `for` matches: here it is the datacenter
// alone.
Row config_xdr_dc() {
    return {{"Displays xdr datacenter configuration"},
            {.usage = "[-r] [--flip] [diff] [for <dc-substring>] [like <config-substring>]",
             .modifiers = {show_help::repeat(), show_help::flip(), show_help::diff_rows(),
                           show_help::for_("Filter by datacenter substring match"), show_help::like_configuration()}}};
}

// The order of the two substrings matters: the namespace comes first and the datacenter is
// optional, as the nested brackets show. "for test dc1" means namespace test, then datacenter dc1.
// config_xdr_filter() takes them the other way round.
Row config_xdr_namespace() {
    return {{"Displays xdr namespace configuration"},
            {.usage = "[-r] [--flip] [diff] [for <ns-substring> [<dc-substring>]] [like <config-substring>]",
             .modifiers = {show_help::repeat(), show_help::flip(), show_help::diff_rows(),
                           show_help::for_("Filter by namespace substring match then by datacenter substring match"),
                           show_help::like_configuration()}}};
}

// Datacenter first, then namespace, so the pair above would be written "for dc1 test" here. This
// row also uses diff_columns() where the other configuration rows use diff_rows(), and it takes no
// like.
Row config_xdr_filter() {
    return {{"Displays configured xdr filters"},
            {.usage = "[-r] [--flip] [diff] [for <dc-substring> [<ns-substring>]]",
             .modifiers = {show_help::repeat(), show_help::flip(), show_help::diff_columns(),
                           show_help::for_("Filter by datacenter substring match then by namespace substring match")}}};
}

// ------------------------------------------------------------ statistics

Row stats_group() { return stats("A collection of commands that displays runtime statistics"); }
Row stats_default() { return {{"Displays bin, set, service, and namespace statistics"}}; }
Row stats_service() { return stats("Displays service statistics"); }
Row stats_namespace() { return stats_for("Displays namespace statistics", STATS_NS_USAGE, show_help::for_namespace()); }

// The set substring is nested inside the namespace's brackets, so a set can be given only after a
// namespace.
Row stats_sets() {
    return stats_for("Displays set statistics",
                     "[-rt] [--flip] [for <ns-substring> [<set-substring>]] [like <substring>]",
                     show_help::for_("Filter first by namespace substring match and then by set substring match"));
}

Row stats_bins() { return stats_for("Displays bin statistics", STATS_NS_USAGE, show_help::for_namespace()); }

// Same shape as stats_sets(), with the sindex as the optional second substring.
Row stats_sindex() {
    return stats_for("Displays sindex statistics",
                     "[-rt] [--flip] [for <ns-substring> [<sindex-substring>]] [like <substring>]",
                     show_help::for_("Filter first by namespace substring and then by sindex substring"));
}

// Set out in full for the sake of hide, as in config_dc(); otherwise it equals a row made by
// stats().
Row stats_dc() {
    return {{"DEPRECATED: Replaced by 'show statistics xdr dc.' Displays datacenter statistics."},
            {.usage = STATS_USAGE, .hide = true, .modifiers = stats_modifiers()}};
}

// stats_for() has no place for diff, so the xdr statistics rows that take it list their modifiers
// themselves.
Row stats_xdr() {
    return {{"A collection of commands that display xdr statistics for different contexts"},
            {.usage = "[-rt] [--flip] [diff] [for <dc>|<ns>]] [like <substring>]",
             .modifiers = {show_help::total(), show_help::repeat(), show_help::flip(), show_help::diff_rows(),
                           show_help::like_statistic(),
                           show_help::for_("Filter by datacenter or namespace substring match")}}};
}

Row stats_xdr_default() { return {{"Displays xdr, xdr datacenter, and xdr namespace statistics"}}; }

Row stats_xdr_dc() {
    return {{"Displays xdr datacenter statistics"},
            {.usage = "[-rt] [--flip] [diff] [for <dc-substring>]] [like <substring>]",
             .modifiers = {show_help::total(), show_help::repeat(), show_help::flip(), show_help::diff_rows(),
                           show_help::like_statistic(), show_help::for_("Filter by datacenter substring match")}}};
}

// Adds --by-dc, which no other row here has. As in config_xdr_namespace(), the namespace substring
// comes before the datacenter's.
Row stats_xdr_namespace() {
    return {{"Displays xdr namespace statistics"},
            {.usage = "[-rt] [--flip] [--by-dc] [diff] [for <ns-substring> [<dc-substring>]] [like <substring>]",
             .modifiers = {show_help::total(), show_help::repeat(), show_help::flip(), show_help::by_dc(),
                           show_help::diff_rows(), show_help::like_statistic(),
                           show_help::for_("Filter by namespace substring match then by datacenter substring match")}}};
}

// ------------------------------------------------------------ distributions and latencies

Row distribution() {
    // The text is two strings in one vector. Another pair of braces around just these two would
    // make a single std::string from a pair of pointers taken as iterators, so the brace depth
    // matters. The short message is a text of its own in one piece.
    return {{"A collection of commands that display the distribution of object sizes",
             "and time to live for node and a namespace."},
            {.short_msg = "A collection of commands that display the distribution of object sizes and time to live",
             .usage = "[for <ns-substring>]",
             .modifiers = {show_help::for_namespace()}}};
}

Row distribution_default() { return {{"Shows the distributions of Time to Live and Object Size"}}; }

Row distribution_ttl() {
    return {{"Shows the distribution of TTLs for namespaces"},
            {.short_msg = "Displays the distribution of Object sizes for namespace",
             .usage = "[for <ns-substring>]",
             .modifiers = {show_help::for_namespace()}}};
}

// The only distribution row with switches, -b and -k; their help comes ahead of the namespace
// filter, as in the usage.
Row distribution_object_size() {
    return {{"Displays the distribution of Object sizes for namespaces"},
            {.short_msg = "Displays the distribution of Object sizes for namespace",
             .usage = "[-b] [-k <num-buckets>] [for <ns-substring>]",
             .modifiers = {show_help::byte_distribution(), show_help::bucket_count(), show_help::for_namespace()}}};
}

// `like` matches histogram names here, so its help is made on the spot instead of taken from
// like_statistic().
Row latencies() {
    return {{"Displays latency information for the Zorvan cluster."},
            {.short_msg = "Displays the server latency histograms",
             .usage = "[for <ns-substring>] [like <histogram-substring>]",
             .modifiers = {show_help::for_namespace(),
                           ModifierHelp("like", "Filter by histogram name substring match")}}};
}

// ------------------------------------------------------------ access control, indexes, jobs

Row users() {
    // The name is given bare, with no keyword such as for or like in front of it; roles() works
    // the same way.
    return {{"A collection of commands that display user configuration and statistics"},
            {.usage = "[<username>]", .modifiers = {ModifierHelp("user", "Display output for a single user.")}}};
}

Row users_default() { return {{"Displays users and their assigned roles and quotas"}}; }

Row roles() {
    return {{"Displays roles and their assigned privileges, allowlist, and quotas for the Zorvan cluster."},
            {.short_msg = "Displays roles and their assigned privileges, allowlist, and quotas",
             .usage = "[role]",
             .modifiers = {ModifierHelp("role", "Display output for a single role")}}};
}

Row udfs() {
    return {{"Displays UDF modules along with metadata."},
            {.usage = "[like <substring>]",
             .modifiers = {ModifierHelp("like", "Filter UDFs by name using a substring match")}}};
}

Row sindex() {
    return {{"Displays secondary indexes and static metadata."},
            {.usage = "[like <substring>]",
             .modifiers = {ModifierHelp("like", "Filter indexes by name using a substring match")}}};
}

// --flip gets its own wording because this table has the roster on its other axis. The paging
// advice is in the full text only, and the short message leaves it out.
Row roster() {
    return {{"Displays roster information per node. For easier viewing run \"page on\" first."},
            {.short_msg = "Displays roster information per node",
             .usage = "[--flip] [diff] [for <ns-substring>]",
             .modifiers = {ModifierHelp("--flip", "Flip output table to show nodes on X axis and roster on Y axis."),
                           show_help::diff_columns(), show_help::for_namespace()}}};
}

Row jobs() { return {{"A collection of commands that display jobs and associated metadata"}}; }

Row stop_writes() {
    return {{"Displays all metrics that could trigger stop-writes"},
            {.usage = "[for <ns-substring>]", .modifiers = {show_help::for_namespace()}}};
}

// ------------------------------------------------------------ info, features, summary, the roots

Row info_namespace() { return {{"Displays usage and objects information for each namespace"}}; }

// The two literals have no comma between them, so the compiler joins them into one string and the
// text has a single entry. A comma would make two entries, as in distribution().
Row info_transactions() {
    return {{"Displays monitors and provisionals information for transactions in each "
             "'strong-consistency' enabled namespace."}};
}

Row features() {
    return {{"Lists the features in use in a running Zorvan cluster."},
            {.usage = "[like <feature-substring>]",
             .modifiers = {ModifierHelp("like", "Filter features by substring match")}}};
}

// The only row here that gives a ModifierHelp a third argument.
Row summary() {
    return {{"Displays summary of Zorvan cluster."},
            {.usage = "[-l]",
             .modifiers = {ModifierHelp("-l", "Enable to display namespace output in list view.", "table view")}}};
}

Row exit() { return {{"Terminate session"}}; }

// The text has three entries, one for each comma-separated string. The row sets hide, as the two
// deprecated datacenter rows do, and has no usage.
Row help() {
    return {{"Displays the documentation for the specified command.",
             "For example, to see the documentation for the 'info' command,", "use the command 'help info'."},
            {.short_msg = "Displays the documentation for the specified command", .hide = true}};
}

}  // namespace zv::help_rows
