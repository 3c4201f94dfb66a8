#include "lib/health/parser.h"

#include <algorithm>
#include <climits>
#include <stdexcept>

#include "health/rule_grammar.hpp"
#include "health/rule_lexer.hpp"
#include "lib/health/exceptions.h"
#include "lib/health/input_tree.h"
#include "lib/health/operation.h"

namespace zv {

namespace health {

// ---------------------------------------------------------------- lexer side

void RuleContext::note_token(std::string_view type, std::string_view shown) {
    last_type_ = type;
    last_shown_ = shown;
    last_line_ = line_;
    // Offsets count characters: every byte that does not continue a UTF-8
    // sequence. Tokens only move forward, so the count goes on from the
    // last token's: counting from the start each time made a statement of
    // many keys quadratic.
    size_t end = std::min(token_start_, text_.size());
    for (; counted_bytes_ < end; ++counted_bytes_)
        counted_chars_ += (static_cast<unsigned char>(text_[counted_bytes_]) & 0xC0) != 0x80;
    last_offset_ = counted_chars_;
}

void RuleContext::unknown_text() const {
    throw std::runtime_error("Unknown text '" + std::string(text_.substr(std::min(token_start_, text_.size()))) + "'");
}

void RuleContext::syntax_error(bool at_end) {
    if (at_end) {
        syntax_error_ = "Syntax error : Insufficient tokens";
        return;
    }
    std::string offset = std::to_string(last_offset_);
    size_t at = static_cast<size_t>(last_line_ - 1);
    int line = at < line_numbers_.size() ? line_numbers_[at] : last_line_;
    syntax_error_ = "Syntax error at position " + offset + " : " + last_type_ + " '" + last_shown_ + "' at line " +
                    std::to_string(line) + ", offset " + offset;
}

// ---------------------------------------------------------------- evaluation

namespace {

template <class F>
Outcome guarded(F&& f) {
    try {
        return Outcome{f(), nullptr};
    } catch (...) {
        return Outcome{nullptr, std::current_exception()};
    }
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

}  // namespace

Outcome RuleContext::select(std::vector<SelectKey> keys, FromClause from, std::vector<IgnoreKey> ignore, SaveParam save) {
    return guarded([&] {
        if (from.has_variable) {
            if (!is_snapshot_key(from.variable)) throw SyntaxException("Wrong snapshot component " + from.variable);
            from.path.insert(from.path.begin(), from.variable);
        }
        for (auto& k : keys) anchor(k.pattern, k.key);
        for (auto& k : ignore) anchor(k.pattern, k.key);
        return select_keys(tree_, keys, std::move(from.path), ignore, save);
    });
}

Outcome RuleContext::operation(std::vector<std::string> group_ids, OperationTerms terms, SaveParam save) {
    return guarded([&] {
        OperationCall call{std::move(terms.op),          std::move(terms.first),
                           std::move(terms.second),      std::move(group_ids),
                           std::move(terms.comparison),  std::move(terms.comparison_value),
                           terms.on_common,              std::move(save)};
        return do_operation(call);
    });
}

Outcome RuleContext::group_by(std::vector<std::string> group_ids, const VarRef& var) {
    return guarded([&] { return do_multiple_group_by(var.value, group_ids); });
}

void RuleContext::assign(const std::string& name, const Outcome& command) {
    if (command.error) {
        vars_[name] = nullptr;
        std::rethrow_exception(command.error);
    }
    vars_[name] = command.value;
    result_ = StatementResult{StatementResult::Kind::Value, {}, name, command.value};
}

void RuleContext::show(const VarRef& var) {
    result_ = StatementResult{StatementResult::Kind::Variable, {}, var.name, var.value};
}

void RuleContext::assertion(const NodePtr& data, const NodePtr& expected, std::string fail_message, Value category,
                            int level, AssertTail tail) {
    AssertCall call{"ASSERT", data, expected->value(), std::move(fail_message), std::move(category), level,
                    std::move(tail.description), std::move(tail.success_message)};
    const Condition& c = tail.condition;
    if (tail.count == 3 && c.left && !(c.left->is_map() && c.left->empty())) {
        NodePtr cond = c.left;
        if (!c.comparison.empty()) cond = binary_operation(c.comparison, c.left, c.right, false, std::nullopt);
        if (!is_data_true(cond)) return;  // the condition holds nowhere: skipped
        NodePtr filter = binary_operation("==", cond, Node::leaf(Value(false)), false, std::nullopt);
        NodePtr checked = binary_operation("==", data, expected, false, std::nullopt);
        if (checked->is_leaf() || !checked->empty()) {
            try {
                checked = binary_operation("||", checked, filter, true, std::nullopt);
            } catch (const std::exception&) {
            }
        }
        call.data = std::move(checked);
        call.expected = Value(true);
    }
    Value record = do_assert(call);
    if (record.is_none()) return;
    result_ = StatementResult{StatementResult::Kind::Assert, std::move(record), {}, nullptr};
}

NodePtr make_constant(const Value& v) { return Node::leaf(h_eval_value(v)); }

NodePtr make_number(const Value& v, bool negative) {
    if (!negative) return make_constant(v);
    return make_constant(v.is_int() ? Value(-v.as_int()) : Value(-v.as_double()));
}

}  // namespace health

// ---------------------------------------------------------------- the parser

namespace {

// The scanner of one statement, released however the parse ends.
class Scanner {
public:
    Scanner(health::RuleContext& ctx, std::string_view text) {
        if (text.size() > static_cast<size_t>(INT_MAX)) throw std::length_error("statement too long");
        if (zvrule_lex_init_extra(&ctx, &scanner_) != 0) throw std::bad_alloc();
        zvrule__scan_bytes(text.data(), static_cast<int>(text.size()), scanner_);
    }
    ~Scanner() { zvrule_lex_destroy(scanner_); }
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;
    void* get() const { return scanner_; }

private:
    yyscan_t scanner_ = nullptr;
};

}  // namespace

health::StatementResult HealthParser::parse(std::string_view statement, std::span<const int> line_numbers) {
    health::RuleContext ctx(statement, vars_, tree_);
    ctx.set_line_numbers(line_numbers);
    Scanner scanner(ctx, statement);
    health::grammar::RuleParser parser(scanner.get(), ctx);
    if (parser.parse() != 0) throw SyntaxException(ctx.syntax_error_message());
    return std::move(ctx.result());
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
