#include "lib/health/parser.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "health/rule_grammar.hpp"
#include "health/rule_lexer.hpp"
#include "lib/health/exceptions.h"
#include "lib/health/input_tree.h"
#include "lib/health/operation.h"
#include "lib/utils/regex.h"

namespace zv {

namespace health {

// ---------------------------------------------------------------- lexer side

void RuleContext::note_token(const char* type, std::string_view shown) {
    st_.last_type = type;
    st_.last_shown = shown;
    st_.last_line = st_.line;
    st_.last_start = st_.token_start;
}

void RuleContext::unknown_text() const {
    std::string_view rest = st_.text.substr(std::min(st_.token_start, st_.text.size()));
    throw std::runtime_error("Unknown text '" + std::string(rest) + "'");
}

void RuleContext::syntax_error(bool at_end) {
    if (at_end) {
        st_.syntax_error = "Syntax error : Insufficient tokens";
        return;
    }
    // Offsets count characters: every byte that does not continue a UTF-8
    // sequence, counted here, once, rather than as the tokens go.
    size_t chars = 0;
    for (char c : st_.text.substr(0, std::min(st_.last_start, st_.text.size())))
        chars += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    std::string offset = std::to_string(chars);
    size_t at = static_cast<size_t>(st_.last_line - 1);
    int line = at < st_.line_numbers.size() ? st_.line_numbers[at] : st_.last_line;
    st_.syntax_error = "Syntax error at position " + offset + " : " + st_.last_type + " '" + std::string(st_.last_shown) +
                       "' at line " + std::to_string(line) + ", offset " + offset;
}

// ---------------------------------------------------------------- evaluation

namespace {

// A command's value, or why computing it failed.
struct Outcome {
    NodePtr value;
    Failure failure;
};

Failure thrown(Failure::Kind kind, const std::exception& e) {
    return Failure{kind, e.what(), std::current_exception()};
}

// Runs a step, which reports the failures it finds in its operands as a
// message, and files what it throws by the exception's kind.
template <class F>
Failure run_step(F&& f) {
    try {
        std::string message = f();
        if (message.empty()) return {};
        return Failure{Failure::Kind::Health, std::move(message), nullptr};
    } catch (const SyntaxException& e) {
        return thrown(Failure::Kind::Syntax, e);
    } catch (const HealthException& e) {
        return thrown(Failure::Kind::Health, e);
    } catch (const std::exception& e) {
        return thrown(Failure::Kind::Other, e);
    } catch (...) {
        return Failure{Failure::Kind::Other, "Unknown error", std::current_exception()};
    }
}

template <class F>
Outcome guarded(F&& f) {
    Outcome out;
    out.failure = run_step([&] {
        Step<> step = f();
        out.value = std::move(step.value);
        return std::move(step.failure);
    });
    if (out.failure) out.value = nullptr;
    return out;
}

// LIKE patterns match whole names.
void anchor(bool& pattern, Value& key) {
    if (!pattern) return;
    if (!key.is_text()) {
        pattern = false;
        key = Value();
        return;
    }
    std::string p = key.as_text();
    if (p.empty() || p.front() != '^') p.insert(0, 1, '^');
    if (p.back() != '$') p.push_back('$');
    key = Value(std::move(p));
}

// One statement's run: the variables it reads and assigns, the tree its
// SELECTs read, and what it produced.
class StatementRun {
public:
    StatementRun(HealthVars& vars, const NodePtr& tree, LeafNames& names) : vars_(vars), tree_(tree), names_(names) {}

    void run(const StatementTree& statement) {
        if (const auto* show = std::get_if<ShowStatement>(&statement)) {
            result = StatementResult{StatementResult::Kind::Variable, {}, show->var, value_of(show->var)};
        } else if (const auto* assign = std::get_if<AssignStatement>(&statement)) {
            Outcome command = std::visit([this](const auto& c) { return this->command(c); }, assign->command);
            if (command.failure) {
                vars_[assign->name] = nullptr;
                failure = std::move(command.failure);
                return;
            }
            vars_[assign->name] = command.value;
            result = StatementResult{StatementResult::Kind::Value, {}, assign->name, command.value};
        } else if (const auto* check = std::get_if<AssertStatement>(&statement)) {
            failure = run_step([&] { return assertion(*check); });
        }
    }

    StatementResult result;
    Failure failure;

private:
    // A variable's value as the statement names it; null after a failed
    // assignment.
    NodePtr value_of(const std::string& var) const {
        auto it = vars_.find(var);
        return it == vars_.end() ? nullptr : it->second;
    }
    NodePtr value_of(const Operand& o) const { return o.var.empty() ? o.constant : value_of(o.var); }

    Outcome command(const Operand& o) { return Outcome{value_of(o), {}}; }

    Outcome command(const SelectCommand& c) {
        return guarded([&] {
            std::vector<std::string> path = c.from.path;
            if (c.from.has_variable) {
                if (!is_snapshot_key(c.from.variable)) throw SyntaxException("Wrong snapshot component " + c.from.variable);
                path.insert(path.begin(), c.from.variable);
            }
            return select_keys(tree_, c.keys, std::move(path), c.ignore, c.save, names_);
        });
    }

    Outcome command(const OperationCommand& c) {
        return guarded([&] {
            const OperationTerms& t = c.terms;
            OperationCall call{t.op,         value_of(t.first),
                               value_of(t.second), c.group_ids,
                               t.comparison, value_of(t.comparison_value),
                               t.on_common,  c.save};
            return do_operation(call);
        });
    }

    Outcome command(const GroupByCommand& c) {
        return guarded([&] { return Step<>{do_multiple_group_by(value_of(c.var), c.group_ids), {}}; });
    }

    // The message of a health failure found in the operands, else "".
    std::string assertion(const AssertStatement& a) {
        NodePtr data = value_of(a.data);
        AssertCall call{"ASSERT", data, a.expected->value(), a.fail_message, a.category, a.level,
                        a.tail.description, a.tail.success_message};
        const Condition& c = a.tail.condition;
        NodePtr left = value_of(c.left);
        if (a.tail.count == 3 && left && !(left->is_map() && left->empty())) {
            NodePtr cond = left;
            if (!c.comparison.empty()) {
                Step<> compared = binary_operation(c.comparison, left, value_of(c.right), false, std::nullopt);
                if (!compared.failure.empty()) return compared.failure;
                cond = std::move(compared.value);
            }
            if (!is_data_true(cond)) return {};  // the condition holds nowhere: skipped
            NodePtr filter = binary_operation("==", cond, Node::leaf(Value(false)), false, std::nullopt).value;
            Step<> checked = binary_operation("==", data, a.expected, false, std::nullopt);
            if (!checked.failure.empty()) return checked.failure;
            if (checked.value->is_leaf() || !checked.value->empty()) {
                try {
                    Step<> either = binary_operation("||", checked.value, filter, true, std::nullopt);
                    if (either.failure.empty()) checked.value = std::move(either.value);
                } catch (const std::exception&) {
                }
            }
            call.data = std::move(checked.value);
            call.expected = Value(true);
        }
        Step<Value> record = do_assert(call);
        if (!record.failure.empty()) return record.failure;
        if (record.value.is_none()) return {};
        result = StatementResult{StatementResult::Kind::Assert, std::move(record.value), {}, nullptr};
        return {};
    }

    HealthVars& vars_;
    const NodePtr& tree_;
    LeafNames& names_;
};

}  // namespace

StatementResult run_statement(const StatementTree& statement, HealthVars& vars, const NodePtr& tree, Failure& failure,
                              LeafNames& names) {
    StatementRun run(vars, tree, names);
    Failure escaped = run_step([&] {
        run.run(statement);
        return std::string();
    });
    failure = escaped ? std::move(escaped) : std::move(run.failure);
    if (failure) return {};
    return std::move(run.result);
}

namespace {

// A LIKE pattern compiled as it is read, so that a statement read ahead of
// its run takes no compiling to the run; one that does not compile is left
// for the run, which reports it.
template <class K>
void compile_ahead(K& k) {
    anchor(k.pattern, k.key);
    if (!k.pattern) return;
    try {
        k.compiled = std::make_shared<const Regex>(k.key.str());
    } catch (const RegexError&) {
    }
}

}  // namespace

SelectCommand make_select(std::vector<SelectKey> keys, FromClause from, std::vector<IgnoreKey> ignore, SaveParam save) {
    for (auto& k : keys) compile_ahead(k);
    for (auto& k : ignore) compile_ahead(k);
    return SelectCommand{std::move(keys), std::move(from), std::move(ignore), std::move(save)};
}

NodePtr make_constant(const Value& v) { return Node::leaf(h_eval_value(v)); }

NodePtr make_number(const Value& v, bool negative) {
    if (!negative) return make_constant(v);
    return make_constant(v.is_int() ? Value(-v.as_int()) : Value(-v.as_double()));
}

// ---------------------------------------------------------------- the reader

namespace {

// The lexer's state, kept from one statement to the next; each statement
// is scanned from a buffer of its own, dropped when the next one begins.
class Scanner {
public:
    explicit Scanner(RuleContext& ctx) {
        if (zvrule_lex_init_extra(&ctx, &scanner_) != 0) throw std::bad_alloc();
    }
    ~Scanner() {
        drop_buffer();
        zvrule_lex_destroy(scanner_);
    }
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;
    void* get() const { return scanner_; }

    void scan(std::string_view text) {
        if (text.size() > static_cast<size_t>(INT_MAX)) throw std::length_error("statement too long");
        drop_buffer();
        buffer_ = zvrule__scan_bytes(text.data(), static_cast<int>(text.size()), scanner_);
    }

private:
    void drop_buffer() {
        if (buffer_) zvrule__delete_buffer(buffer_, scanner_);
        buffer_ = nullptr;
    }

    yyscan_t scanner_ = nullptr;
    YY_BUFFER_STATE buffer_ = nullptr;
};

}  // namespace

// Building the generated parser default-constructs its whole initial stack,
// which cost a fifth of a run of the built-in rules when it was done for
// every statement; a parse empties the stack first, so one parser serves.
struct RuleReader::Parts {
    RuleContext ctx;
    Scanner scanner{ctx};
    grammar::RuleParser parser{scanner.get(), ctx};
};

RuleReader::RuleReader() = default;
RuleReader::~RuleReader() = default;

ReadStatement RuleReader::read(std::string_view statement, std::span<const int> line_numbers, const HealthVars& vars) {
    // What the lexer or the parser throw (text the lexer does not know, a
    // statement too long) fails the statement as an evaluation's does.
    bool parsed = false;
    Failure failure = run_step([&] {
        if (!parts_) parts_ = std::make_unique<Parts>();
        parts_->ctx.begin(statement, line_numbers, vars);
        parts_->scanner.scan(statement);
        parsed = parts_->parser.parse() == 0;
        return std::string();
    });
    ReadStatement out = parts_ ? std::move(parts_->ctx.reading()) : ReadStatement{};
    if (failure) out.failure = std::move(failure);
    else if (!parsed) out.failure = Failure{Failure::Kind::Syntax, parts_->ctx.syntax_error_message(), nullptr};
    return out;
}

}  // namespace health

// ---------------------------------------------------------------- the parser

HealthParser::HealthParser() = default;
HealthParser::~HealthParser() = default;
HealthParser::HealthParser(HealthParser&&) noexcept = default;
HealthParser& HealthParser::operator=(HealthParser&&) noexcept = default;

health::StatementResult HealthParser::parse(std::string_view statement, std::span<const int> line_numbers,
                                            health::Failure& failure) {
    if (!reader_) reader_ = std::make_unique<health::RuleReader>();
    health::ReadStatement read = reader_->read(statement, line_numbers, vars_);
    return run(read, failure);
}

health::StatementResult HealthParser::run(const health::ReadStatement& read, health::Failure& failure) {
    using Kind = health::Failure::Kind;
    // A statement whose whole was read before a later token failed still
    // runs, its assignment included; what it reports is, first, what the
    // lexer raised, then its own failure, then the syntax error.
    health::StatementResult result = health::run_statement(read.tree, vars_, tree_, failure, leaf_names_);
    if (read.failure && (read.failure.kind != Kind::Syntax || !failure)) failure = read.failure;
    if (failure) return {};
    return result;
}

health::StatementResult HealthParser::parse(std::string_view statement, std::span<const int> line_numbers) {
    health::Failure failure;
    health::StatementResult result = parse(statement, line_numbers, failure);
    if (!failure) return result;
    if (failure.thrown) std::rethrow_exception(failure.thrown);
    if (failure.kind == health::Failure::Kind::Syntax) throw SyntaxException(failure.message);
    throw HealthException(failure.message);
}

namespace health {

void parse_statement_bytes(std::string_view bytes) noexcept {
    try {
        static HealthParser parser = [] {
            HealthParser p;
            Value raw = Value::empty_map();
            for (const char* node : {"n1", "n2", "n3"}) {
                Value stats = Value::empty_map();
                stats["uptime"] = Value(100);
                stats["state"] = Value("on");
                stats["ratio"] = Value(0.5);
                raw[node] = stats;
            }
            Value tree;
            create_health_input_dict(raw, tree, KeyPlan{plan::cluster(), plan::node()},
                                     {create_snapshot_key(0), "SERVICE", "STATISTICS"});
            p.set_health_data(from_value(std::move(tree)));
            return p;
        }();
        parser.clear_health_cache();
        parser.parse("a = select * from SERVICE");
        parser.parse("n = 5");
        parser.parse(bytes);
    } catch (...) {
    }
}

}  // namespace health

}  // namespace zv
