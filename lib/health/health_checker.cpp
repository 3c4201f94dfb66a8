/*
 * Runs the statements of a rule text in order against the input tree and gathers counters,
 * failures, assert records and debug values into one result map. The text is first cut into
 * statements; the loop in execute_queries handles exit and version constraints itself and hands
 * the others to the parser, as text or as a read made ahead. A constraint gives the parser a
 * filtered copy or the whole tree again, while input_ stays as it was set. Input data must be set
 * before a run, and the end of a run, thrown or not, gives the parser the whole tree back.
 */
#include "lib/health/health_checker.h"

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "lib/health/constants.h"
#include "lib/health/parser.h"
#include "lib/health/query.h"
#include "lib/utils/bounded_read.h"
#include "lib/utils/constants.h"
#include "lib/utils/errors.h"
#include "lib/utils/regex.h"
#include "lib/utils/terminal.h"

namespace zv {

using namespace health;

namespace health {

// One statement of a rule text, its lines as written, and the text's line
// number of each of its lines, so that an error names the line it is on.
struct QueryText {
    std::string text;
    std::vector<int> lines;
};

// A rule text's statements as a run takes them, each read as the run would
// read it if every statement before it ran: a statement after a version
// section that the run skips may find other variables, and is then read
// again at its run.
struct RulesRead {
    // Only a view: the text handed to read_rules_ahead must outlive this object, because
    // execute_queries compares it with the text it is about to run.
    std::string_view text;
    std::vector<QueryText> queries;
    // Runs parallel to queries. An entry stays empty for exit and what follows it, for a version
    // constraint and for what a stop left unread; the run parses those it needs from their text.
    std::vector<std::optional<ReadStatement>> reads;
};

}  // namespace health

namespace {

// ---------------------------------------------------------------- version sections

// The nodes a version-constraint statement keeps, by their build.
struct VersionFilter {
    enum class Op { LE, LT, GE, GT, OneOf } op;
    // The ordered comparisons read only the first entry, so they need at least one; OneOf passes a
    // build that equals any entry.
    std::vector<std::string> versions;

    // Throws VersionCompareError for a build that cannot be read.
    bool passes(std::string_view build) const {
        std::string b = strip_string(build);
        if (op == Op::OneOf) {
            for (const auto& v : versions)
                if (compare_versions(b, v) == 0) return true;
            return false;
        }
        int c = compare_versions(b, versions.front());
        switch (op) {
            case Op::LE: return c <= 0;
            case Op::LT: return c < 0;
            case Op::GE: return c >= 0;
            case Op::GT: return c > 0;
            // Answered before the switch; the case is here so that the switch names each value of
            // the enum.
            case Op::OneOf: break;
        }
        return false;
    }
};

bool means_all(std::string_view v) { return equals_lower(v, "all"); }

// The text after SET CONSTRAINT VERSION; none lifts the filter.
std::optional<VersionFilter> parse_constraint(std::string_view text) {
    std::string t = strip_string(text);
    // Gives the stripped text behind the first place where the operator stands, or none when the
    // operator is missing or nothing follows it.
    auto after = [&](std::string_view op) -> std::optional<std::string> {
        size_t at = t.find(op);
        if (at == std::string::npos) return std::nullopt;
        std::string v = strip_string(std::string_view(t).substr(at + op.size()));
        if (v.empty()) return std::nullopt;
        return v;
    };
    using Op = VersionFilter::Op;
    // The longer operator has to be tried before its prefix: in "<= 5.7" a search for "<" would
    // succeed too and take "= 5.7" as the version.
    const std::pair<std::string_view, Op> ordered[] = {{"<=", Op::LE}, {"<", Op::LT}, {">=", Op::GE}, {">", Op::GT}};
    for (const auto& [word, op] : ordered)
        if (auto v = after(word)) return VersionFilter{op, {*v}};
    // Reached only after the ordered operators failed, since "<=" and ">=" contain this sign as
    // well.
    if (auto v = after("=")) {
        if (means_all(*v)) return std::nullopt;
        return VersionFilter{Op::OneOf, {*v}};
    }
    if (means_all(t)) return std::nullopt;
    // The expression is compiled where it is first reached, which took
    // nearly half a millisecond: only a text that names IN can need it.
    if (t.find("IN") != std::string::npos) {
        static const Regex in_list("IN\\s*\\[(.*)\\]");
        if (auto m = in_list.match_groups(t)) {
            VersionFilter f{Op::OneOf, {}};
            // "IN [5.6, 5.7]" is cut into "5.6" and " 5.7"; stripping the pieces leaves the
            // versions 5.6 and 5.7.
            for (const auto& piece : split((*m)[1], ",")) {
                std::string item = strip_string(piece);
                // One such item lifts the filter whatever else the list names.
                if (item == "ALL" || item == "all") return std::nullopt;
                f.versions.push_back(std::move(item));
            }
            return f;
        }
    }
    // A text without an operator is itself the one version wanted, so "5.7" acts like "= 5.7".
    return VersionFilter{Op::OneOf, {t}};
}

// What a filter does to one cluster level of a snapshot.
struct ClusterDecision {
    // Remove means that all nodes of the cluster fail the filter, Prune that some do; nodes is
    // read only for Prune.
    enum class Kind { Keep, Remove, Prune } kind = Kind::Keep;
    std::vector<Key> nodes;  // Prune: the node keys that go
};
using Decisions = std::unordered_map<Key, ClusterDecision, KeyHash>;

// Whether builds pass a filter, each build read once: the nodes of a
// cluster mostly run one or two.
class BuildsPassing {
public:
    // Keeps a reference, so the filter must outlive this object; filtered_copy holds both for the
    // length of one call.
    explicit BuildsPassing(const VersionFilter& filter) : filter_(filter) {}

    bool operator()(const Value& build) {
        std::string text = build.str();
        // A linear search is enough for the few distinct builds expected.
        for (const auto& [seen, passes] : seen_)
            if (seen == text) return passes;
        // Stays true when the comparison throws: a node whose build cannot be read is kept, not
        // filtered out.
        bool passes = true;
        try {
            passes = filter_.passes(text);
        } catch (const VersionCompareError&) {
        }
        // The verdict on an unreadable build is stored too, so the same text does not throw a
        // second time.
        seen_.emplace_back(std::move(text), passes);
        return passes;
    }

private:
    const VersionFilter& filter_;
    std::vector<std::pair<std::string, bool>> seen_;
};

// Sorts one cluster by how many of its nodes fail: of three nodes, none failing gives Keep, two
// give Prune and three give Remove.
ClusterDecision decide(const Node& cluster, BuildsPassing& passing) {
    static const Key version = pair_key("version", "KEY");
    ClusterDecision d;
    size_t nodes = 0;
    for (const auto& [node, data] : cluster.entries()) {
        if (!node.has_type(types::NODE())) continue;
        // Counted before the version is looked up. A node without a version leaf is never listed
        // as failing, so its cluster can be pruned but not removed.
        ++nodes;
        const NodePtr* v = data->is_map() ? data->find(version) : nullptr;
        if (!v || !(*v)->is_leaf()) continue;
        if (!passing((*v)->value())) d.nodes.push_back(node);
    }
    // Has to come first: a cluster level without any node key has zero failures and zero nodes,
    // and the next comparison would call that Remove.
    if (d.nodes.empty()) d.kind = ClusterDecision::Kind::Keep;
    else if (d.nodes.size() == nodes) d.kind = ClusterDecision::Kind::Remove;
    else d.kind = ClusterDecision::Kind::Prune;
    return d;
}

// The snapshot with the decisions applied to every cluster level; text
// levels left empty go. What does not change is shared.
NodePtr prune(const Node& m, const Decisions& decisions) {
    // Walks down through text keys only. A cluster key found on the way is treated by its
    // decision, and a level under any other typed key is shared whole without a look inside.
    auto out = Node::map();
    for (const auto& [k, v] : m.entries()) {
        if (k.has_type(types::CLUSTER()) && v->is_map()) {
            auto it = decisions.find(k);
            // A cluster without an entry was either judged Keep or not seen in the metadata; both
            // stay whole.
            if (it == decisions.end() || it->second.kind == ClusterDecision::Kind::Keep) {
                out->set(k, v);
                continue;
            }
            if (it->second.kind == ClusterDecision::Kind::Remove) continue;
            auto kept = Node::map();
            const auto& gone = it->second.nodes;
            for (const auto& [node, data] : v->entries())
                if (std::find(gone.begin(), gone.end(), node) == gone.end()) kept->set(node, data);
            // The decision was made on the metadata, but this level may list fewer nodes; when all
            // it lists are gone, the cluster key goes as well.
            if (!kept->empty()) out->set(k, std::move(kept));
        } else if (!k.is_pair() && v->is_map()) {
            NodePtr sub = prune(*v, decisions);
            if (!sub->empty()) out->set(k, std::move(sub));
        } else {
            out->set(k, v);
        }
    }
    return out;
}

// The tree as a section sees it, or null when the filter keeps it whole.
NodePtr filtered_copy(const Node& tree, const VersionFilter& filter) {
    // Decisions come from METADATA / CLUSTER of each snapshot and are then applied to its other
    // sections too, so those need no version of their own.
    static const Key metadata = text_key("METADATA"), cluster_level = text_key("CLUSTER");
    BuildsPassing passing(filter);
    auto out = Node::map();
    bool changed = false;
    for (const auto& [snapshot_key, snapshot] : tree.entries()) {
        const NodePtr* clusters = snapshot->is_map() ? snapshot->find(metadata) : nullptr;
        if (clusters && (*clusters)->is_map()) clusters = (*clusters)->find(cluster_level);
        // Catches a missing METADATA, a missing CLUSTER and either of them not being a map. Such a
        // snapshot offers nothing to judge and is kept whole.
        if (!clusters || !(*clusters)->is_map()) {
            out->set(snapshot_key, snapshot);
            continue;
        }
        Decisions decisions;
        size_t removed = 0, examined = 0;
        for (const auto& [cluster_key, cluster] : (*clusters)->entries()) {
            if (!cluster_key.has_type(types::CLUSTER()) || !cluster->is_map()) continue;
            ++examined;
            ClusterDecision d = decide(*cluster, passing);
            removed += d.kind == ClusterDecision::Kind::Remove;
            if (d.kind != ClusterDecision::Kind::Keep) decisions.emplace(cluster_key, std::move(d));
        }
        if (decisions.empty()) {
            out->set(snapshot_key, snapshot);
            continue;
        }
        // Set before the snapshot may be dropped, so that a filter which removes everything
        // returns an empty map and not null. set_version_filter tells "nothing left" from "nothing
        // changed" by this.
        changed = true;
        // With every examined cluster removed the whole snapshot goes, including sections that
        // have no cluster level. examined is at least 1 here, because there is a decision.
        if (removed == examined) continue;
        NodePtr pruned = prune(*snapshot, decisions);
        if (!pruned->empty()) out->set(snapshot_key, std::move(pruned));
    }
    return changed ? NodePtr(out) : nullptr;
}

constexpr std::string_view CONSTRAINT_WORDS = "SET CONSTRAINT VERSION";

// The kept lines cut at every ";".
std::vector<QueryText> split_statements(std::string_view text) {
    std::vector<KeptLine> kept = kept_lines(text);
    std::vector<QueryText> out;
    if (kept.empty()) return out;
    // The statement being filled is the last one in out, so one must exist before the first piece
    // is added.
    out.emplace_back();
    for (const KeptLine& l : kept) {
        bool line_noted = false;
        for (std::string_view rest = l.text;;) {
            size_t cut = rest.find(';');
            std::string_view piece = rest.substr(0, cut);
            if (!piece.empty()) {
                if (!line_noted) out.back().lines.push_back(l.number);
                line_noted = true;
                out.back().text += piece;
            }
            if (cut == std::string_view::npos) break;
            // A ";" at the end of the text opens a statement that stays empty; queries_of drops
            // it.
            out.emplace_back();
            line_noted = false;
            rest.remove_prefix(cut + 1);
        }
    }
    return out;
}

// The statements as a run takes them: each without the blanks and line
// breaks around it, its line numbers starting at its first line; blank
// statements are left out. None at all when the text holds no statement.
std::optional<std::vector<QueryText>> queries_of(std::string_view text) {
    std::vector<QueryText> statements = split_statements(text);
    // No kept line at all gives none, which the run reports as a wrong source. A text of only ";"
    // gives an empty list instead, and the run ends normally with zero queries.
    if (statements.empty()) return std::nullopt;
    std::vector<QueryText> out;
    out.reserve(statements.size());
    for (const QueryText& statement : statements) {
        std::string_view trimmed = trim_view(statement.text);
        if (trimmed.empty()) continue;
        // The trimmed view points into statement.text, so the distance between the two starts is
        // the number of characters cut in front.
        size_t lead = static_cast<size_t>(trimmed.data() - statement.text.data());
        size_t skipped = static_cast<size_t>(std::count(statement.text.begin(), statement.text.begin() + lead, '\n'));
        std::span<const int> lines(statement.lines);
        // The minimum keeps subspan in range if there are more breaks than noted lines.
        lines = lines.subspan(std::min(skipped, lines.size()));
        out.push_back(QueryText{std::string(trimmed), std::vector<int>(lines.begin(), lines.end())});
    }
    return out;
}

bool is_exit(const std::string& query) { return equals_lower(query, "exit"); }

// The version constraint a statement sets, if it is one.
std::optional<std::string_view> constraint_of(const std::string& query) {
    // The words may stand anywhere in the statement, and what precedes them is ignored. With
    // nothing behind them the statement is no constraint and goes on to the parser.
    size_t at = query.find(CONSTRAINT_WORDS);
    if (at == std::string::npos || at + CONSTRAINT_WORDS.size() >= query.size()) return std::nullopt;
    return std::string_view(query).substr(at + CONSTRAINT_WORDS.size());
}

std::string rule_file_text(const std::string& path) {
    try {
        return read_rule_file(path);
    } catch (const FileReadError& e) {
        // Turns a read failure into the exception type the other unusable sources raise, with the
        // path and the reason in its message.
        throw ShellException("Cannot read rule file " + path + ": " + e.reason());
    }
}

}  // namespace

// ---------------------------------------------------------------- one run

// The counters, exception lists, assert summary and debug messages of one run.
struct HealthChecker::Run {
    // Indexed like STATUS_COUNTER_ORDER; count and counted search that array for the name, and a
    // name not in it changes nothing and reads as 0.
    std::array<Int, STATUS_COUNTER_ORDER.size()> counters{};
    List syntax, processing, other;
    Value assert_summary = Value::empty_map();
    List debug_messages;

    void count(std::string_view name) {
        for (size_t i = 0; i < STATUS_COUNTER_ORDER.size(); ++i)
            if (STATUS_COUNTER_ORDER[i] == name) ++counters[i];
    }
    Int counted(std::string_view name) const {
        for (size_t i = 0; i < STATUS_COUNTER_ORDER.size(); ++i)
            if (STATUS_COUNTER_ORDER[i] == name) return counters[i];
        return 0;
    }

    void failed(Failure::Kind kind, const std::string& query, const std::string& message) {
        using K = Failure::Kind;
        if (kind == K::Syntax) file_failure(syntax, HealthResultCounter::SYNTAX_EXCEPTION_COUNTER, query, message);
        else if (kind == K::Health) file_failure(processing, HealthResultCounter::HEALTH_EXCEPTION_COUNTER, query, message);
        else file_failure(other, HealthResultCounter::OTHER_EXCEPTION_COUNTER, query, message);
    }

    void file_failure(List& list, std::string_view counter, const std::string& query, const std::string& message) {
        count(counter);
        Map entry;
        // The loop counts a statement before running it, so this is its position from 1, with
        // exit, constraint and skipped statements included: a failure in the third statement gets
        // 3.
        entry.set(Value("index"), Value(counted(HealthResultCounter::QUERY_COUNTER)));
        entry.set(Value("query"), Value(query));
        entry.set(Value("error"), Value(message));
        list.emplace_back(std::move(entry));
    }

    // The first category levels are maps, the last a list of records; a
    // category that does not fit the tree is not filed.
    void file(Value record) {
        // A reference into the record, as is levels below, so the record must stay unmoved until
        // the path has been walked.
        const Value& category = record.get(Value(AssertResultKey::CATEGORY));
        if (!category.is_list() || category.empty()) return;
        const List& levels = category.as_list();
        Value* node = &assert_summary;
        // Stops one short of the last level. For the category ["a", "b"] it steps into the map
        // under "a", and the record is appended to the list under "b".
        for (size_t i = 0; i + 1 < levels.size(); ++i) {
            Value& next = node->as_map()[levels[i]];
            if (next.is_none()) next = Value::empty_map();
            // An earlier, shorter category may have put a list of records here; the record is then
            // left out and the list untouched.
            if (!next.is_map()) return;
            node = &next;
        }
        Value& records = node->as_map()[levels.back()];
        if (records.is_none()) records = Value::empty_list();
        if (records.is_list()) records.push_back(std::move(record));
    }

    // Records are moved in: a failed assert's keys carry every saved list.
    void take(StatementResult&& r) {
        if (r.kind == StatementResult::Kind::Assert) {
            // Read before the record is moved away on filing. The counter therefore rises even
            // when the category does not let the record into the summary.
            bool passed = r.record.get(Value(AssertResultKey::SUCCESS)).truthy();
            count(passed ? HealthResultCounter::ASSERT_PASSED_COUNTER : HealthResultCounter::ASSERT_FAILED_COUNTER);
            file(std::move(r.record));
        } else if (r.kind == StatementResult::Kind::Variable) {
            count(HealthResultCounter::DEBUG_COUNTER);
            List message;
            message.reserve(3);
            message.emplace_back(HEALTH_PARSER_VAR);
            message.emplace_back(r.name);
            message.push_back(to_value(r.value));
            // The entry is the tuple (HEALTH_PARSER_VAR, name, value), the tag first so that a
            // reader can tell what kind of message it is.
            debug_messages.push_back(Value::tuple(std::move(message)));
        }
    }

    // Moves the lists and the summary out of the run, so it is called once, after the last
    // statement.
    Value result() {
        Map status;
        for (size_t i = 0; i < STATUS_COUNTER_ORDER.size(); ++i) status.set(Value(STATUS_COUNTER_ORDER[i]), Value(counters[i]));
        Map exceptions;
        exceptions.set(Value(HealthResultType::EXCEPTIONS_SYNTAX), Value(std::move(syntax)));
        exceptions.set(Value(HealthResultType::EXCEPTIONS_PROCESSING), Value(std::move(processing)));
        exceptions.set(Value(HealthResultType::EXCEPTIONS_OTHER), Value(std::move(other)));
        Map out;
        out.set(Value(HealthResultType::STATUS_COUNTERS), Value(std::move(status)));
        out.set(Value(HealthResultType::EXCEPTIONS), Value(std::move(exceptions)));
        out.set(Value(HealthResultType::ASSERT), std::move(assert_summary));
        out.set(Value(HealthResultType::DEBUG_MESSAGES), Value(std::move(debug_messages)));
        return Value(std::move(out));
    }
};

// ---------------------------------------------------------------- the checker

HealthChecker::HealthChecker() {
    try {
        // Built in a local and handed over only when build() has returned: after an exception
        // parser_ stays null, the constructor still succeeds, and the calls that need a parser
        // throw ShellException.
        auto parser = std::make_unique<HealthParser>();
        parser->build();
        parser_ = std::move(parser);
    } catch (...) {
    }
}

HealthChecker::~HealthChecker() = default;

void HealthChecker::set_health_input_data(Value tree) {
    if (!tree.is_map() || tree.empty())
        throw ValueError(terminal::styled("Wrong Input Data for HealthChecker", terminal::Style::fg_red, terminal::Off::reset));
    input_ = from_value(std::move(tree));
    if (!parser_)
        throw ShellException(
            "No parser available. Please check that the health rule parser was built (the bison and flex packages "
            "are installed).");
    parser_->set_health_data(input_);
    // The parser now holds the whole tree, so the end of the next run has nothing to put back
    // unless a constraint intervenes.
    filtered_data_set_to_parser_ = false;
}

Value HealthChecker::execute(const std::optional<std::string>& query_file, const std::atomic<bool>* stop,
                             const health::RulesRead* builtin_ahead) {
    // Only the built-in text can come with statements read ahead; a rule file is read and parsed
    // in the run itself.
    if (!query_file) return execute_queries(QUERIES, TextSource::Text, stop, builtin_ahead);
    if (query_file->empty()) throw ShellException("Wrong Query-file input for Health-Checker to execute");
    return execute_queries(*query_file, TextSource::File, stop);
}

void HealthChecker::set_version_filter(std::string_view constraint) {
    std::optional<VersionFilter> filter = parse_constraint(constraint);
    // Filters input_, not the copy of the section before, so constraints replace each other and do
    // not add up. Null stands for both no filter and a filter that removes nothing.
    NodePtr copy = filter ? filtered_copy(*input_, *filter) : nullptr;
    // An empty copy means that no snapshot survived; statements are then skipped until another
    // constraint finds something.
    no_valid_version_ = copy && copy->empty();
    filtered_data_set_to_parser_ = copy != nullptr;
    parser_->set_health_data(copy ? copy : input_);
}

void HealthChecker::restore_after_run() {
    // Also reached when the run throws because there is no parser.
    if (!parser_) return;
    parser_->clear_health_cache();
    if (filtered_data_set_to_parser_) parser_->set_health_data(input_);
    filtered_data_set_to_parser_ = false;
    no_valid_version_ = false;
}

Value HealthChecker::execute_queries(std::string_view source, TextSource from, const std::atomic<bool>* stop,
                                     const health::RulesRead* ahead) {
    // Whatever happens, the next run starts with no variables, the whole
    // tree and no version section.
    struct Restore {
        HealthChecker& c;
        // Declared ahead of the checks below, so that their exceptions pass through it too.
        ~Restore() { c.restore_after_run(); }
    } restore{*this};

    if (!has_health_input_data()) throw ShellException("No Health Input Data available");
    if (source.empty()) throw ShellException("No Input Query Source.");
    // A rule text is read where it is, not copied.
    const std::string file_text = from == TextSource::File ? rule_file_text(std::string(source)) : std::string();
    // Views either file_text or the caller's source; file_text must live as long as the run uses
    // this.
    const std::string_view text = from == TextSource::File ? std::string_view(file_text) : std::string_view(source);
    std::optional<std::vector<QueryText>> own;
    // Compared by content: statements read from another text would not match, so they are dropped
    // and this text is split afresh.
    if (ahead && ahead->text != text) ahead = nullptr;
    if (!ahead) own = queries_of(text);
    const std::vector<QueryText>* queries = ahead ? &ahead->queries : own ? &*own : nullptr;
    if (!queries) throw ShellException("Wrong Health query source.");
    if (!parser_) throw ShellException("No parser available.");

    Run run;
    for (size_t i = 0; i < queries->size(); ++i) {
        // Looked at between statements only: one that has begun is finished, and the results so
        // far are still returned. Relaxed order is enough, as no other data is handed over with
        // the flag.
        if (stop && stop->load(std::memory_order_relaxed)) break;
        const QueryText& statement = (*queries)[i];
        const std::string& query = statement.text;
        run.count(HealthResultCounter::QUERY_COUNTER);
        if (is_exit(query)) {
            run.count(HealthResultCounter::QUERY_SUCCESS_COUNTER);
            break;
        }
        // Must come before the skip test below, or a section that matches no node could never be
        // ended by the next constraint.
        if (auto constraint = constraint_of(query)) {
            set_version_filter(*constraint);
            run.count(HealthResultCounter::QUERY_SUCCESS_COUNTER);
            continue;
        }
        // Assignments are skipped as well, so later statements may find fewer variables than the
        // read ahead assumed.
        if (no_valid_version_) {
            run.count(HealthResultCounter::QUERY_SKIPPED_COUNTER);
            continue;
        }
        // Goes by the text and counts before the statement runs, so a failed ASSERT is included
        // here but in neither the passed nor the failed counter.
        if (query.find("ASSERT") != std::string::npos) run.count(HealthResultCounter::ASSERT_QUERY_COUNTER);
        Failure failure;
        const std::optional<ReadStatement>* read = ahead ? &ahead->reads[i] : nullptr;
        // A read made ahead is used only if it exists and still holds for the variables present
        // now; otherwise the statement is parsed from its text with its line numbers.
        StatementResult r = read && *read && (*read)->holds_for(parser_->vars())
                                ? parser_->run(**read, failure)
                                : parser_->parse(query, statement.lines, failure);
        if (failure) {
            run.failed(failure.kind, query, failure.message);
            // A failure ends this statement alone; its result is dropped and the next one runs.
            continue;
        }
        run.count(HealthResultCounter::QUERY_SUCCESS_COUNTER);
        try {
            run.take(std::move(r));
        } catch (...) {
        }
    }
    return run.result();
}

namespace health {

std::shared_ptr<const RulesRead> read_rules_ahead(std::string_view text, const std::atomic<bool>& stop) {
    auto out = std::make_shared<RulesRead>();
    out->text = text;
    std::optional<std::vector<QueryText>> queries = queries_of(text);
    if (!queries) return nullptr;
    out->queries = std::move(*queries);
    // Creates an empty entry for each statement at once, so the indexes match queries even if the
    // loop below ends early.
    out->reads.resize(out->queries.size());
    RuleReader reader;
    HealthVars assigned;  // the names the statements so far assign, their values unknown
    for (size_t i = 0; i < out->queries.size() && !stop.load(std::memory_order_relaxed); ++i) {
        const QueryText& statement = out->queries[i];
        // Mirrors the run, which ends here too, so reading further would be wasted.
        if (is_exit(statement.text)) break;
        if (constraint_of(statement.text)) continue;
        ReadStatement read = reader.read(statement.text, statement.lines, assigned);
        // Added after the statement is read, so it sees only names assigned before it. In "a =
        // ...; b = ..." the second is read with a known, its value null.
        if (const auto* assign = std::get_if<AssignStatement>(&read.tree)) assigned.emplace(assign->name, nullptr);
        out->reads[i] = std::move(read);
    }
    return out;
}

}  // namespace health

}  // namespace zv
