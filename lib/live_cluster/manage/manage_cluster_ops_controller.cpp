/*
 * Carries out cluster-wide admin commands: truncating data, reclustering, quiescing nodes,
 * reviving partitions and editing a namespace's roster. A handler takes its words from the parsed
 * modifier groups, checks the values that go into a request, asks for confirmation where that
 * applies, then sends a call to the principal or to the selected nodes and prints the outcome. The
 * roster commands share a base class that checks the namespace and the cluster, reads the roster
 * and writes a complete pending list back. The date helpers turn a user's time into the nanosecond
 * text of a truncate and a readable date for its prompt.
 */
#include "lib/live_cluster/manage/manage_cluster_ops_controller.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <regex>
#include <utility>
#include <vector>

#include "lib/live_cluster/client/types.h"
#include "lib/live_cluster/manage/manage_value_check.h"
#include "lib/utils/async.h"
#include "lib/utils/logger.h"
#include "lib/utils/terminal.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"
#include "lib/view/core_view.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.manage_cluster_ops_controller"); }

const char* const kReclusterReminder = "Run \"manage recluster\" for your changes to take effect.";
const char* const kNoWarnHelp = "Turn off --warn mode. This is not advised.";

void print_line(const std::string& text) { CoreView::print_result(std::string_view(text)); }

bool has(const Words& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

// ---------------------------------------------------------------- dates

int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so January and February belong to the year before and a leap
    // day falls at the very end, where it shifts no other month.
    y -= m <= 2;
    // Integer division truncates towards zero, so a negative year is moved down first to land in
    // the right 400-year era.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // March is month 0 here. (153 * n + 2) / 5 gives the days before month n: 0 for March, 31 for
    // April, 61 for May.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 146097 is the number of days in 400 Gregorian years, and 719468 the number from 0000-03-01
    // to 1970-01-01, which moves the count to the Unix epoch.
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

struct Civil {
    int64_t year;
    unsigned month, day, hour, minute, second;
};

// Inverse of days_from_civil, with the time of day added. Day 19783 becomes 739251, so era 5, doe
// 8766, yoe (8766 - 6) / 365 = 24 and doy 0, which is 1 March 2024.
Civil civil_from_seconds(int64_t t) {
    // Rounds down before 1970 too, so `rem` stays within 0 to 86399. For t = -1 the day is -1 and
    // `rem` is 86399: 23:59:59 on the day before the epoch.
    int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
    int64_t rem = t - days * 86400;
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    // Takes the leap days out before dividing by 365; otherwise the last days of an era's later
    // years would spill into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February were counted with the March-based year before them, so their calendar
    // year is one higher.
    const int64_t y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
    return {y, m, d, static_cast<unsigned>(rem / 3600), static_cast<unsigned>(rem % 3600 / 60),
            static_cast<unsigned>(rem % 60)};
}

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

// "HH:MM:SS.ffffff <zone> on <Month> <DD>, <YYYY>" of the wall-clock time
// `local` seconds in the zone.
std::string shown_date(int64_t local, const std::string& fraction, const std::string& zone) {
    Civil c = civil_from_seconds(local);
    // Pads or cuts to six digits without rounding: "5" becomes 500000 and "1234567" becomes
    // 123456.
    std::string micro = (fraction + "000000").substr(0, 6);
    char buf[128];
    std::snprintf(buf, sizeof buf, "%02u:%02u:%02u.%s %s on %s %02u, %lld", c.hour, c.minute, c.second, micro.c_str(),
                  zone.c_str(), kMonths[c.month - 1], c.day, static_cast<long long>(c.year));
    return buf;
}

TruncateLut lut_from(const std::string& seconds, const std::string& fraction, int64_t local, const std::string& zone) {
    if (seconds.size() > 10) throw ShellException("Date provided is too far in the future.");
    if (seconds.size() < 10) throw ShellException("Date provided is too far in the past.");
    // Appending nine fraction digits turns seconds into nanoseconds: "1700000000" with "5" gives
    // "1700000000500000000". Working on text keeps digits that a double would lose.
    return {seconds + (fraction + "000000000").substr(0, 9), shown_date(local, fraction, zone)};
}

TruncateLut from_unix_epoch(const std::string& text) {
    // Takes digits with an optional fraction, so a sign, an exponent or a blank is refused. "12."
    // passes with an empty fraction.
    static const std::regex number(R"(([0-9]+)(?:\.([0-9]*))?)");
    std::smatch m;
    if (!std::regex_match(text, m, number))
        throw ShellException("could not convert string to float: '" + text + "'");
    std::string seconds = m[1].str();
    // Leading zeros go first, because lut_from judges the size of the number by its length. The
    // second bound keeps one digit, so "000" ends as "0" and not as empty text.
    seconds.erase(0, std::min(seconds.find_first_not_of('0'), seconds.size() - 1));
    // Keeps stoll to lengths that fit an int64_t. The 0 used for longer text is not shown, since
    // lut_from throws on more than 10 characters before it formats the date.
    int64_t t = seconds.size() <= 12 ? std::stoll(seconds) : 0;
    return lut_from(seconds, m[2].str(), t, "UTC");
}

// The pattern lets the zone be absent so that this case gets a message of its own further down.
// Seconds and fraction may be left out, and an unmatched number group counts as 0.
TruncateLut from_iso_8601(const std::string& text) {
    static const std::regex iso(
        R"(([0-9]{4})-([0-9]{2})-([0-9]{2})[T ]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:\.([0-9]+))?)?(Z|[+-][0-9]{2}(?::?[0-9]{2})?)?)");
    std::smatch m;
    if (!std::regex_match(text, m, iso)) throw ShellException("Invalid isoformat string: '" + text + "'");
    auto num = [&](int i) { return m[i].matched ? std::stoi(m[i].str()) : 0; };
    int year = num(1), month = num(2), day = num(3), hour = num(4), minute = num(5), second = num(6);
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 59)
        throw ShellException("Invalid isoformat string: '" + text + "'");
    if (!m[8].matched) throw ShellException("iso-8601 format must contain a timezone.");
    // The wall-clock time as written, with the zone not yet applied. This value is what the prompt
    // shows, while the request needs UTC.
    int64_t local = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                    hour * 3600 + minute * 60 + second;
    std::string zone = "UTC";
    int64_t offset = 0;
    const std::string z = m[8].str();
    if (z != "Z") {
        // "+0530", "+05:30" and "+05" are all understood: sign and hours are cut off, then a colon
        // is dropped, and missing minutes count as 0.
        int oh = std::stoi(z.substr(1, 2));
        std::string rest = z.substr(3);
        if (!rest.empty() && rest.front() == ':') rest.erase(0, 1);
        int om = rest.empty() ? 0 : std::stoi(rest);
        if (oh > 23 || om > 59) throw ShellException("Invalid isoformat string: '" + text + "'");
        offset = (oh * 3600 + om * 60) * (z[0] == '-' ? -1 : 1);
        // A zero offset such as "+00:00" keeps the plain name "UTC".
        if (offset != 0) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "UTC%c%02d:%02d", z[0], oh, om);
            zone = buf;
        }
    }
    // Offsets east of UTC are positive and so subtracted. 2024-03-01T02:00:00+02:00 has local
    // 1709258400 and offset 7200, giving utc 1709251200, while the shown date stays 02:00:00
    // UTC+02:00.
    int64_t utc = local - offset;
    std::string seconds = std::to_string(utc);
    return lut_from(seconds, m[7].str(), local, zone);
}

// Reads a statistic that may arrive as a number or as text. Other types, and text that does not
// parse, count as 0, so one odd reply cannot stop the truncate prompt.
int64_t whole(const Value& v) {
    try {
        if (v.is_number()) return static_cast<int64_t>(v.as_double());
        if (v.is_text()) return std::stoll(v.as_text());
    } catch (const std::exception&) {
    }
    return 0;
}

}  // namespace

// The format word may stand on either side of the time, so `iso-8601 <time>` works like `<time>
// iso-8601`. A bad time or a missing format word throws.
TruncateLut parse_truncate_lut(const std::string& first, const std::string& second) {
    if (first == "unix-epoch") return from_unix_epoch(second);
    if (second == "unix-epoch") return from_unix_epoch(first);
    if (first == "iso-8601") return from_iso_8601(second);
    if (second == "iso-8601") return from_iso_8601(first);
    throw ShellException("Last update time must be followed by \"unix-epoch\" or \"iso-8601\".");
}

// ---------------------------------------------------------------- truncate

ManageTruncateController::ManageTruncateController() {
    modifiers = {"set", "undo", "before"};
    required_modifiers = {"ns"};
    set_help(CommandHelp(
        {"Truncate or detruncate a namespace or set in the Zorvan cluster Since the changes performed by this command "
         "are critical \"--warn\" is on by default."},
        {.short_msg = "Truncate a namespace or set in the Zorvan cluster",
         .usage = "ns <ns> [set <set>] [undo]|[before <iso-8601-or-unix-epoch> iso-8601|unix-epoch] [--no-warn]",
         .modifiers = {ModifierHelp("ns", "The namespace you would like to truncate or undo truncation"),
                       ModifierHelp("set", "The set you would like to truncate or undo truncation"),
                       ModifierHelp("undo", "Remove the associated SMD (System Meta Data) files entry and allow (some) "
                                            "previously truncated records to be resurrected on the next cold restart."),
                       ModifierHelp("before", "Deletes every record in the given namespace or set whose lut is older "
                                              "than the given time. Time can be either an iso-8601 formatted datetime "
                                              "followed by the literal 'iso-8601' or unix-epoch followed by the literal "
                                              "'unix-epoch'.",
                                    "Now"),
                       ModifierHelp("--no-warn", kNoWarnHelp)}}));
}

asio::awaitable<CommandResult> ManageTruncateController::_do_default(Words words) {
    // The flag may have been collected under any group, so all of them are searched. It has to go
    // before the size checks, or `set s --no-warn` would count as two set names.
    std::vector<std::string> groups;
    for (const auto& [name, g] : mods) groups.push_back(name);
    const bool warning = !check_arg_and_delete_from_mods(words, "--no-warn", false, groups, mods);
    // A later check overwrites an earlier finding, so a single message is logged even when several
    // groups are wrong. `set` and `before` are checked only when they were typed.
    std::optional<std::string> bad;
    if (!mods["line"].empty()) bad = join(mods["line"], " ");
    if (mods["ns"].size() > 1) bad = join(mods["ns"], " ");
    if (has(words, "set") && mods["set"].size() != 1) bad = join(mods["set"], " ");
    if (has(words, "before") && mods["before"].size() != 2) bad = join(mods["before"], " ");
    if (bad) {
        log().error("Unrecognized input: " + *bad);
        co_return CommandResult();
    }
    const std::string ns = mods["ns"].front();
    check_info_value("namespace", ns, InfoValueRole::Key);
    std::optional<std::string> set;
    if (has(words, "set")) {
        set = mods["set"].front();
        check_info_value("set", *set, InfoValueRole::Key);
    }
    const bool undo = has(words, "undo");
    const bool before = has(words, "before");
    if (before && undo) {
        log().error("\"undo\" and \"before\" are mutually exclusive.");
        co_return CommandResult();
    }
    std::optional<TruncateLut> lut;
    // Parsed ahead of the prompt, so a bad time throws before the user is asked or a record is
    // touched.
    if (before) lut = parse_truncate_lut(mods["before"][0], mods["before"][1]);

    // The record count serves only the prompt, so --no-warn also skips the requests that gather
    // it.
    if (warning) {
        std::string message;
        if (!undo) {
            int64_t count = 0;
            if (!set) {
                Cluster::NodeCall stats = [ns](Node& n) { return n.info_namespace_statistics(ns); };
                Value all = co_await call_all(std::move(stats));
                // These counts are summed as they are, whereas the set branch below has to divide
                // its total by the number of copies. A node whose reply is not a map adds nothing.
                for (const auto& [node, s] : all.as_map())
                    if (s.is_map()) count += whole(s.get(Value("master_objects"), Value(0)));
            } else {
                std::string s_name = *set;
                Cluster::NodeCall set_stats = [ns, s_name](Node& n) { return n.info_set_statistics(ns, s_name); };
                Cluster::NodeCall ns_stats = [ns](Node& n) { return n.info_namespace_statistics(ns); };
                // The set is counted on all nodes, while the replication factor is asked of one
                // random node. The push order matters: replies[0] holds the set counts and
                // replies[1] the factor.
                std::vector<asio::awaitable<NodeDict<Value>>> both;
                both.push_back(cluster().call_node_method_async(NodeSelector::all(), std::move(set_stats)));
                both.push_back(cluster().call_node_method_async(NodeSelector::random(), std::move(ns_stats)));
                std::vector<NodeDict<Value>> replies = co_await gather(std::move(both));
                for (const auto& [node, s] : replies[0])
                    if (s.is_map()) count += whole(s.get(Value("objects"), Value(0)));
                // An upper bound: an unreadable factor counts as one copy.
                int64_t factor = 0;
                for (const auto& [node, s] : replies[1]) {
                    if (!s.is_map()) continue;
                    // The factor is looked up under two names, the second only when the first is
                    // absent.
                    const Value* f = s.find(Value("effective_repl_factor"));
                    if (!f) f = s.find(Value("effective_replication_factor"));
                    if (f) factor = whole(*f);
                }
                // Also keeps the division from hitting zero. Three nodes with 200 objects each and
                // factor 2 give 600 / 2 = 300; without a readable factor the prompt says 600.
                if (factor <= 0) factor = 1;
                count /= factor;
            }
            message = "You're about to truncate up to " + std::to_string(count) + " records from";
            if (set) message += " set " + *set + " for";
            message += " namespace " + ns;
            if (lut)
                message += " with LUT before " + terminal::styled(lut->date, terminal::Style::fg_green,
                                                                  terminal::Off::reset);
        }
        // Only reads have been sent up to this point, so declining leaves the data as it was.
        if (!co_await prompt_challenge(std::move(message))) co_return CommandResult();
    }

    Cluster::NodeCall call;
    if (undo)
        call = [ns, set](Node& n) { return n.info_truncate_undo(ns, set); };
    else
        call = [ns, set, lut](Node& n) {
            // Without `before` no time is passed along; the help gives "Now" as the default for
            // that case.
            return n.info_truncate(ns, set, lut ? std::optional<std::string>(lut->lut) : std::nullopt);
        };
    Value result = co_await change_principal(std::move(call));
    if (!check_result(result, LoggedErrors::Info)) co_return CommandResult();
    if (undo)
        print_line(set ? "Successfully triggered undoing truncation for set " + *set + " of namespace " + ns +
                             " on next cold restart"
                       : "Successfully triggered undoing truncation for namespace " + ns + " on next cold restart");
    else
        print_line(set ? "Successfully started truncation for set " + *set + " of namespace " + ns
                       : "Successfully started truncation for namespace " + ns);
    co_return CommandResult();
}

// ---------------------------------------------------------------- recluster, quiesce, revive

ManageReclusterController::ManageReclusterController() {
    set_help(CommandHelp({"Recluster an Zorvan cluster. This is necessary for certain configuration changes to take "
                          "effect."},
                         {.short_msg = "Recluster an Zorvan cluster"}));
}

// The request goes through change_principal rather than to the selected nodes, and the success
// line appears only when check_result accepts the reply.
asio::awaitable<CommandResult> ManageReclusterController::_do_default(Words) {
    Cluster::NodeCall call = [](Node& n) { return n.info_recluster(); };
    Value result = co_await change_principal(std::move(call));
    if (check_result(result, LoggedErrors::Info)) print_line("Successfully started recluster");
    co_return CommandResult();
}

ManageQuiesceController::ManageQuiesceController() {
    modifiers = {"undo"};
    required_modifiers = {"with"};
    set_help(CommandHelp(
        {"Causes a node to avoid participating as a replica after the next recluster event."},
        {.short_msg = "Causes a node to avoid participating as a replica after the next recluster event",
         .usage = "with node1 [node2 [...]] [undo]",
         .modifiers = {ModifierHelp("with", "The node(s) to quiesce. Acceptable values are ip:port, node-id, or FQDN."),
                       ModifierHelp("undo", "Revert the effects of the quiesce on the next recluster event", "false")}}));
}

// Quiesce and undo share this path and differ only in their texts and request. By the help, both
// take effect at the next recluster, hence the closing reminder.
asio::awaitable<CommandResult> ManageQuiesceController::_do_default(Words words) {
    const bool undo = has(words, "undo");
    std::string message = undo ? "You are about to undo quiescing of node(s): " + with_text()
                               : "You are about to quiesce node(s): " + with_text();
    if (!co_await confirm_if_warned(std::move(message))) co_return CommandResult();
    Cluster::NodeCall call;
    if (undo)
        call = [](Node& n) { return n.info_quiesce_undo(); };
    else
        call = [](Node& n) { return n.info_quiesce(); };
    Value replies = co_await call_selected(std::move(call));
    print_change_responses(undo ? "Undo Quiesce for Nodes" : "Quiesce Nodes", replies);
    print_line(kReclusterReminder);
    co_return CommandResult();
}

ManageReviveController::ManageReviveController() {
    modifiers = {"with"};
    required_modifiers = {"ns"};
    set_help(CommandHelp({"Revive dead partitions in a namespace running in strong consistency mode."},
                         {.short_msg = "Revive dead partitions in a namespace running in strong consistency mode",
                          .usage = "ns <ns> [with node1 [node2 [...]]]",
                          .modifiers = {ModifierHelp("ns", "A namespace with dead partitions")}}));
}

// The name is checked ahead of the prompt, so a bad one is refused without asking. The recluster
// reminder follows whatever the nodes replied.
asio::awaitable<CommandResult> ManageReviveController::_do_default(Words) {
    const std::string ns = mods["ns"].front();
    check_info_value("namespace", ns, InfoValueRole::Key);
    std::string message = "You are about to revive namespace " + ns;
    if (!co_await confirm_if_warned(std::move(message))) co_return CommandResult();
    Cluster::NodeCall call = [ns](Node& n) { return n.info_revive(ns); };
    Value replies = co_await call_selected(std::move(call));
    print_change_responses("Revive Namespace Partitions", replies);
    print_line(kReclusterReminder);
    co_return CommandResult();
}

// ---------------------------------------------------------------- roster

bool ManageRosterLeafCommandController::take_no_warn(Words& words) {
    // Removal repeats until nothing is found, so a flag typed twice or under several groups is not
    // left behind to be read as a node id. Handlers must call this before they copy their word
    // lists.
    std::vector<std::string> groups;
    for (const auto& [name, g] : mods) groups.push_back(name);
    bool found = false;
    while (check_arg_and_delete_from_mods(words, "--no-warn", false, groups, mods)) found = true;
    return found;
}

// Throws on the first bad id, before a request is sent. The comma has its own test, so "A1,B2"
// typed as one word is refused instead of passing as a single id.
void ManageRosterLeafCommandController::check_node_ids(const Words& ids) {
    for (const auto& id : ids) {
        check_info_value("node id", id, InfoValueRole::Key);
        if (id.find(',') != std::string::npos) throw ShellException("Invalid character ',' in node id");
    }
}

// A missing field, or one that is not a list, gives an empty result, so callers can search or
// extend it without a check.
Words ManageRosterLeafCommandController::list_of(const Value& roster, const char* field) {
    Words out;
    const Value& list = roster.get(Value(field), Value());
    if (list.is_list())
        for (const auto& v : list.as_list()) out.push_back(v.str());
    return out;
}

// The first reply decides, since each path through the loop body returns. An error reply is not a
// map and is reported as a missing namespace. With no reply at all the answer is false.
asio::awaitable<bool> ManageRosterLeafCommandController::check_strong_consistency(const std::string& ns) {
    Value replies;
    try {
        Cluster::NodeCall call = [ns](Node& n) { return n.info_namespace_statistics(ns); };
        replies = co_await call_all(std::move(call));
    } catch (const std::exception& e) {
        // A cancellation passes on without an error line, as it is no fault of the namespace
        // check; other failures are logged and then thrown on.
        if (is_cancellation(e)) throw;
        log().error("Error while checking namespace strong consistency mode: " + std::string(e.what()));
        throw;
    }
    for (const auto& [node, stats] : replies.as_map()) {
        if (!stats.is_map() || stats.empty()) {
            log().error("namespace " + ns + " does not exist on this node");
            co_return false;
        }
        // The value is compared in lower case. A missing setting reads as empty text and so counts
        // as off.
        if (lower(stats.get(Value("strong-consistency"), Value("")).str()) != "true") {
            log().error("namespace " + ns + " is not in strong consistency mode");
            co_return false;
        }
        co_return true;
    }
    co_return false;
}

// Nodes agree when their replies are identical, so `keys` collects the distinct ones: replies X,
// X, Y leave two entries and the cluster counts as unstable. An error reply has the same effect.
// Add, remove and stage nodes ignore the result and leave it at the logged advice, while staging
// the observed nodes prompts when it is false.
asio::awaitable<bool> ManageRosterLeafCommandController::check_stability() {
    const char* advice = "It is advised that you do not manage the roster. Run 'info network' for more information.";
    Cluster::NodeCall call = [](Node& n) { return n.info_cluster_stable(); };
    Value replies = co_await call_all(std::move(call));
    std::vector<std::string> keys;
    bool refused = false;
    for (const auto& [node, reply] : replies.as_map()) {
        if (reply.is_error()) {
            bool response_error = false;
            if (reply.as_error().cause) {
                try {
                    // Rethrowing the stored exception is how its type is found out. An error with
                    // another cause, or with none, also goes through check_result before it is
                    // logged.
                    std::rethrow_exception(reply.as_error().cause);
                } catch (const ZVInfoResponseError&) {
                    response_error = true;
                } catch (...) {
                }
            }
            if (!response_error) check_result(reply, LoggedErrors::None);
            log().error(std::string_view(reply.as_error().message));
            refused = true;
            continue;
        }
        if (std::find(keys.begin(), keys.end(), reply.str()) == keys.end()) keys.push_back(reply.str());
    }
    if (refused || keys.size() > 1) {
        log().warning(advice);
        co_return false;
    }
    co_return true;
}

// Ids are compared as whole text, rack suffix included, so A1@1 counts as missing from a list that
// holds A1@2. This warns only; the ids stay in the list to be written.
void ManageRosterLeafCommandController::warn_unobserved(const Value& roster, const Words& node_ids) {
    Words observed = list_of(roster, "observed_nodes");
    Words missing;
    for (const auto& id : node_ids)
        if (!has(observed, id)) missing.push_back(id);
    if (!missing.empty())
        log().warning("The following node(s) are not found in the observed list or have a\ndifferent configured "
                      "rack-id: " + join(missing, ", "));
}

// An empty optional means that check_result turned the reply down. Callers then stop, so no list
// is built from a roster that could not be read.
asio::awaitable<std::optional<Value>> ManageRosterLeafCommandController::read_roster(const std::string& ns) {
    Cluster::NodeCall call = [ns](Node& n) { return n.info_roster(ns); };
    Value roster = co_await call_principal(std::move(call));
    if (!check_result(roster, LoggedErrors::Info)) co_return std::nullopt;
    co_return roster;
}

// Sends the full list, so an id left out of `roster` is dropped from the pending-roster. Handlers
// that add or remove must therefore start from the list they have read.
asio::awaitable<void> ManageRosterLeafCommandController::set_roster(const std::string& ns, const Words& roster,
                                                                    const std::string& success) {
    Cluster::NodeCall call = [ns, roster](Node& n) { return n.info_roster_set(ns, roster); };
    Value result = co_await change_principal(std::move(call));
    if (!check_result(result, LoggedErrors::Info)) co_return;
    print_line(success);
    print_line(kReclusterReminder);
}

namespace {

// An empty `nodes_help` leaves the nodes entry out, as for staging the observed nodes, which takes
// no ids from the user.
CommandHelp roster_help(std::string text, std::string short_text, std::string usage, std::string nodes_help,
                        std::string ns_help, bool no_warn) {
    std::vector<ModifierHelp> m;
    if (!nodes_help.empty()) m.emplace_back("nodes", std::move(nodes_help));
    m.emplace_back("ns", std::move(ns_help));
    if (no_warn) m.emplace_back("--no-warn", kNoWarnHelp);
    return CommandHelp({std::move(text)},
                       {.short_msg = std::move(short_text), .usage = std::move(usage), .modifiers = std::move(m)});
}

const char* const kRosterUsage = "nodes node_id1[@rack_id] [node_id2[@rack_id1] [...]] ns <ns>";

}  // namespace

ManageRosterController::ManageRosterController() {
    set_help(CommandHelp({"Modify the clusters roster. It should be used in conjunction with the \"show roster\" "
                          "command"},
                         {.short_msg = "Modify the clusters roster"}));
    add_controller<ManageRosterAddController>("add");
    add_controller<ManageRosterRemoveController>("remove");
    add_controller<ManageRosterStageController>("stage");
}

ManageRosterStageController::ManageRosterStageController() {
    set_help(CommandHelp({"Stage nodes to be added to the roster on the next recluster event"}));
    add_controller<ManageRosterStageNodesController>("nodes");
    add_controller<ManageRosterStageObservedController>("observed");
}

ManageRosterAddController::ManageRosterAddController() {
    required_modifiers = {"nodes", "ns"};
    set_help(roster_help("Add node(s) to the pending-roster. Since the changes performed by this command are critical "
                         "\"--warn\" is on by default.",
                         "Add node(s) to the pending-roster", kRosterUsage, "The node(s) to add to the pending-roster.",
                         "The namespace of the pending-roster.", true));
}

// Writes the current pending-roster followed by the new ids: A, B plus C gives A, B, C. The roster
// is read before the prompt because the prompt shows the resulting list.
asio::awaitable<CommandResult> ManageRosterAddController::_do_default(Words words) {
    // Stands first because it also takes the flag out of the node list that is copied below.
    const bool warning = !take_no_warn(words);
    const std::string ns = mods["ns"].front();
    const Words add = mods["nodes"];
    check_info_value("namespace", ns, InfoValueRole::Key);
    check_node_ids(add);
    if (!co_await check_strong_consistency(ns)) co_return CommandResult();
    std::optional<Value> roster = co_await read_roster(ns);
    if (!roster) co_return CommandResult();
    Words next = list_of(*roster, "pending_roster");
    next.insert(next.end(), add.begin(), add.end());
    if (warning) {
        // The result is not used: an unstable cluster logs its advice, and the prompt that follows
        // leaves the decision to the user.
        co_await check_stability();
        warn_unobserved(*roster, add);
        std::string message = "You are about to set the pending-roster for namespace " + ns + " to: " +
                                       join(next, ", ");
        if (!co_await prompt_challenge(std::move(message)))
            co_return CommandResult();
    }
    co_await set_roster(ns, next, "Node(s) successfully added to pending-roster.");
    co_return CommandResult();
}

ManageRosterRemoveController::ManageRosterRemoveController() {
    required_modifiers = {"nodes", "ns"};
    set_help(roster_help("Remove node(s) from the pending-roster. Since the changes performed by this command are "
                         "critical \"--warn\" is on by default.",
                         "Remove node(s) from the pending-roster", kRosterUsage,
                         "The node(s) to remove from the pending-roster.", "The namespace of the pending-roster..",
                         true));
}

asio::awaitable<CommandResult> ManageRosterRemoveController::_do_default(Words words) {
    const bool warning = !take_no_warn(words);
    const std::string ns = mods["ns"].front();
    const Words remove = mods["nodes"];
    check_info_value("namespace", ns, InfoValueRole::Key);
    check_node_ids(remove);
    if (!co_await check_strong_consistency(ns)) co_return CommandResult();
    std::optional<Value> roster = co_await read_roster(ns);
    if (!roster) co_return CommandResult();
    Words next = list_of(*roster, "pending_roster");
    Words missing;
    // Matches the whole text and erases one entry per id given. With A, B, C pending, removing A
    // and X leaves B, C and puts X into `missing`, which does not stop the command.
    for (const auto& id : remove) {
        auto it = std::find(next.begin(), next.end(), id);
        if (it == next.end())
            missing.push_back(id);
        else
            next.erase(it);
    }
    if (warning) {
        // Unknown ids are mentioned only while warnings are on. With --no-warn they are passed
        // over and the remaining ids are still removed.
        if (!missing.empty())
            log().warning("The following nodes are not in the pending-roster: " + join(missing, ", "));
        co_await check_stability();
        std::string message = "You are about to set the pending-roster for namespace " + ns + " to: " +
                                       join(next, ", ");
        if (!co_await prompt_challenge(std::move(message)))
            co_return CommandResult();
    }
    co_await set_roster(ns, next, "Node(s) successfully removed from pending-roster.");
    co_return CommandResult();
}

ManageRosterStageNodesController::ManageRosterStageNodesController() {
    // The ids arrive under "line" because `nodes` is the name of this subcommand and not a
    // modifier in front of them.
    required_modifiers = {"line", "ns"};
    set_help(roster_help("Overwrite the nodes in the pending-roster. Since the changes performed by this command are "
                         "critical \"--warn\" is on by default.",
                         "Overwrite the nodes in the pending-roster",
                         "node_id1[@rack_id1] [node_id2[@rack_id2] [...]] ns <ns>",
                         "The node(s) to include in the new pending-roster", "The namespace of the pending-roster",
                         true));
}

asio::awaitable<CommandResult> ManageRosterStageNodesController::_do_default(Words words) {
    const bool warning = !take_no_warn(words);
    const std::string ns = mods["ns"].front();
    // Copied after take_no_warn, or the flag would be staged as a node id.
    const Words next = mods["line"];
    check_info_value("namespace", ns, InfoValueRole::Key);
    check_node_ids(next);
    if (!co_await check_strong_consistency(ns)) co_return CommandResult();
    if (warning) {
        // The stored roster is needed only to compare the ids with the observed list, so --no-warn
        // skips this read. The new list replaces the pending one and is not merged with it.
        std::optional<Value> roster = co_await read_roster(ns);
        if (!roster) co_return CommandResult();
        co_await check_stability();
        warn_unobserved(*roster, next);
        std::string message = "You are about to set the pending-roster for namespace " + ns + " to: " +
                                       join(next, ", ");
        if (!co_await prompt_challenge(std::move(message)))
            co_return CommandResult();
    }
    co_await set_roster(ns, next, "Pending roster successfully set.");
    co_return CommandResult();
}

ManageRosterStageObservedController::ManageRosterStageObservedController() {
    required_modifiers = {"ns"};
    set_help(roster_help("Automatically adds observed-nodes to the pending-roster.",
                         "Automatically adds observed-nodes to the pending-roster", "ns <ns>", "",
                         "The namespace of the pending-roster you would like to set", false));
}

// The ids come from the roster's observed list and not from the user, so check_node_ids is not
// applied to them.
asio::awaitable<CommandResult> ManageRosterStageObservedController::_do_default(Words) {
    const std::string ns = mods["ns"].front();
    check_info_value("namespace", ns, InfoValueRole::Key);
    if (!co_await check_strong_consistency(ns)) co_return CommandResult();
    std::optional<Value> roster = co_await read_roster(ns);
    if (!roster) co_return CommandResult();
    Words next = list_of(*roster, "observed_nodes");
    const bool stable = co_await check_stability();
    // With a stable cluster and warnings off, the list is written without asking. Instability
    // brings the prompt back even then, since the list to be written was reported by the cluster
    // itself.
    if (!stable || warn()) {
        std::string message = "You are about to set the pending-roster for namespace " + ns + " to: " +
                                       join(next, ", ");
        if (!co_await prompt_challenge(std::move(message)))
            co_return CommandResult();
    }
    co_await set_roster(ns, next, "Pending roster now contains observed nodes.");
    co_return CommandResult();
}

}  // namespace zv
