/*
 * Turns the job options typed on a command line into filters and applies them to a map of jobs per
 * node. parse_jobs_mods takes the flip flag and the where clauses out of the words, and
 * filter_jobs later compiles those clauses and drops the jobs that fail one. Field names pass
 * through the same trimming, lower-casing and alias table in the filter and in job_field_key, so
 * both resolve a name to the same key. Bad clauses and bad patterns surface as ShellException,
 * raised before a job is dropped.
 */
#include "lib/utils/common/jobs.h"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "lib/utils/errors.h"
#include "lib/utils/regex.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"

namespace zv {

namespace {

// The names a user may give a job field, the display headers among them.
constexpr std::pair<std::string_view, std::string_view> FIELD_ALIASES[] = {
    {"namespace", "ns"},
    {"ns", "ns"},
    {"set", "set"},
    {"module", "module"},
    {"type", "job-type"},
    {"job-type", "job-type"},
    {"progress%", "job-progress"},
    {"progress", "job-progress"},
    {"job-progress", "job-progress"},
    {"transaction id", "trid"},
    {"trid", "trid"},
    {"time since done", "time-since-done"},
    {"time-since-done", "time-since-done"},
};

// The result points into the static alias table, so it stays valid after the call. The loop must
// bind by reference: with a copied pair, &key would point at a local that is gone on return.
const std::string_view* alias_of(std::string_view normalized) {
    for (const auto& [alias, key] : FIELD_ALIASES)
        if (alias == normalized) return &key;
    return nullptr;
}

// " Time Since Done " becomes "time since done", which the table then maps to "time-since-done".
std::string normalized_field(std::string_view field) { return lower(strip_string(field)); }

// The words' first `-where` or `--where`, whichever stands earlier.
Words::iterator first_where(Words& line) {
    return std::find_if(line.begin(), line.end(), [](const std::string& w) { return w == "-where" || w == "--where"; });
}

struct Clause {
    std::string key;  // the server key
    Regex pattern;
};

// The set makes the names in the message sorted and free of duplicates.
std::string quoted_list(const std::set<std::string>& names) {
    std::vector<std::string> quoted;
    for (const auto& n : names) quoted.push_back("'" + n + "'");
    return "[" + join(quoted, ", ") + "]";
}

// The union of field names over the jobs of all nodes, since jobs may differ in the fields they
// carry. It is empty when there is no job map, which clauses_of takes as nothing to check against.
std::set<std::string> known_fields_of(const Value& jobs_data) {
    std::set<std::string> known;
    for (const auto& [node, jobs] : jobs_data.as_map()) {
        if (!jobs.is_map()) continue;
        for (const auto& [trid, job] : jobs.as_map())
            if (job.is_map())
                for (const auto& [field, _] : job.as_map()) known.insert(field.str());
    }
    return known;
}

// Quotes are taken out of the pattern as for every like-pattern.
Regex compiled(const std::string& pattern, const std::string& clause) {
    try {
        return compile_likes({pattern});
    } catch (const RegexError& e) {
        throw ShellException("invalid -where regex in '" + clause + "': " + e.what());
    }
}

std::vector<Clause> clauses_of(const std::vector<std::string>& where, const std::set<std::string>& known) {
    std::vector<Clause> clauses;
    for (const auto& clause : where) {
        // The first "=" splits the clause, so a pattern may hold more of them: "ns=a=b" gives
        // field "ns" and pattern "a=b".
        size_t eq = clause.find('=');
        std::string field = eq == std::string::npos ? clause : clause.substr(0, eq);
        std::string pattern = eq == std::string::npos ? std::string() : clause.substr(eq + 1);
        std::string normalized = normalized_field(field);
        const std::string_view* alias = alias_of(normalized);
        std::string key = alias ? std::string(*alias) : normalized;
        // An aliased field is accepted even if no job carries it; its text then reads as empty.
        // With no known fields the check is skipped, so an empty job list does not turn a clause
        // into an error.
        if (!known.empty() && !known.count(key) && !alias) {
            std::set<std::string> names = known;
            for (const auto& [a, _] : FIELD_ALIASES) names.insert(std::string(a));
            throw ShellException("unknown -where field '" + field + "'. Known fields: " + quoted_list(names));
        }
        clauses.push_back({key, compiled(pattern, clause)});
    }
    return clauses;
}

// A missing or none field, or a job that is not a map, reads as empty text, so such a job passes
// just those patterns that match an empty string.
std::string field_text(const Value& job, std::string_view key) {
    const Value* v = job.is_map() ? job.find(Value(key)) : nullptr;
    if (!v || v->is_none()) return "";
    return v->str();
}

}  // namespace

std::string job_field_key(std::string_view field) {
    std::string normalized = normalized_field(field);
    const std::string_view* alias = alias_of(normalized);
    return alias ? std::string(*alias) : normalized;
}

JobsMods parse_jobs_mods(Words& line, const std::vector<std::string>& modifiers, ModifierMap& mods) {
    JobsMods out;
    out.flip = check_arg_and_delete_from_mods(line, "-flip", false, modifiers, mods);
    if (!out.flip) out.flip = check_arg_and_delete_from_mods(line, "--flip", false, modifiers, mods);
    // The search restarts from the front after each round because erase invalidates the iterators.
    // The words "type --where ns=test -where set=a" leave "type" and the clauses "ns=test" and
    // "set=a", in that order.
    for (auto it = first_where(line); it != line.end(); it = first_where(line)) {
        std::string option = *it;
        size_t at = static_cast<size_t>(it - line.begin());
        if (at + 1 == line.size())
            throw ShellException("invalid " + option + " clause: missing <field>=<pattern> value");
        // Option and value are copied before the erase, as both are still needed to clear the
        // modifier groups and to word the error.
        std::string value = line[at + 1];
        clear_val_from_list_in_dict(modifiers, mods, option);
        clear_val_from_list_in_dict(modifiers, mods, value);
        // Removes the option and its value together, so the value cannot be read later as a word
        // of its own.
        line.erase(line.begin() + static_cast<std::ptrdiff_t>(at), line.begin() + static_cast<std::ptrdiff_t>(at + 2));
        if (value.find('=') == std::string::npos)
            throw ShellException("invalid " + option + " clause: '" + value + "' \u2014 expected <field>=<pattern>");
        if (!out.where) out.where.emplace();
        out.where->push_back(std::move(value));
    }
    return out;
}

Value& filter_jobs(Value& jobs_data, const std::vector<std::string>& for_mods,
                   const std::optional<std::vector<std::string>>& where) {
    if (!jobs_data.is_map()) return jobs_data;
    std::optional<Regex> ns_pattern, set_pattern;
    // Patterns and clauses are compiled before the loop that rewrites the nodes, so an exception
    // leaves jobs_data as it was.
    try {
        if (!for_mods.empty()) ns_pattern = compile_likes({for_mods[0]});
        if (for_mods.size() > 1) set_pattern = compile_likes({for_mods[1]});
    } catch (const RegexError& e) {
        throw ShellException(std::string("Invalid pattern: ") + e.what());
    }
    std::vector<Clause> clauses = where ? clauses_of(*where, known_fields_of(jobs_data)) : std::vector<Clause>{};

    // The tests are joined by "and": namespace, then set, then each clause. A pattern that was not
    // given lets the job through.
    auto kept = [&](const Value& job) {
        if (ns_pattern && !ns_pattern->search(field_text(job, "ns"))) return false;
        if (set_pattern && !set_pattern->search(field_text(job, "set"))) return false;
        return std::all_of(clauses.begin(), clauses.end(),
                           [&](const Clause& c) { return c.pattern.search(field_text(job, c.key)); });
    };
    for (auto& [node, jobs] : jobs_data.as_map()) {
        if (!jobs.is_map()) continue;
        Map filtered;
        for (const auto& [trid, job] : jobs.as_map())
            if (kept(job)) filtered.set(trid, job);
        // The node stays in the result even when none of its jobs is kept; it then holds an empty
        // map.
        jobs = Value(std::move(filtered));
    }
    return jobs_data;
}

}  // namespace zv
