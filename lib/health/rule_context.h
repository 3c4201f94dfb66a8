// What the generated rule grammar and lexer share while one statement is
// read: the statement text and the lexer's position, the variable table it
// classifies words by, the tree SELECT reads, the semantic values of the
// grammar, and the evaluation the grammar's actions call as they reduce.
#pragma once

#include <cstddef>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/health/commands.h"

namespace zv::health {

// Variable name -> value (a tree or a health value; null after a failed
// assignment).
using HealthVars = std::unordered_map<std::string, NodePtr>;

// A known variable as a statement names it, with its value at that time.
struct VarRef {
    std::string name;
    NodePtr value;
};

// Why a statement failed, by the kind the driver files it under: its
// message, and the exception when one was raised (a step's operand checks
// raise none).
struct Failure {
    enum class Kind { None, Syntax, Health, Other };
    Kind kind = Kind::None;
    std::string message;
    std::exception_ptr thrown;
    explicit operator bool() const noexcept { return kind != Kind::None; }
};

// A command's value, or why computing it failed.
struct Outcome {
    NodePtr value;
    Failure failure;
};

struct FromClause {
    bool has_variable = false;
    std::string variable;
    std::vector<std::string> path;
};

// An operation as written, before GROUP BY and SAVE are known.
struct OperationTerms {
    std::string op;
    NodePtr first;
    NodePtr second;
    std::string comparison;
    NodePtr comparison_value;
    bool on_common = false;
};

struct Condition {
    NodePtr left;
    std::string comparison;  // empty: the operand alone
    NodePtr right;
};

// The optional arguments after an assertion's level.
struct AssertTail {
    int count = 0;  // 0 to 3
    Value description;
    Value success_message;
    Condition condition;
};

// What one statement produced.
struct StatementResult {
    enum class Kind { None, Assert, Variable, Value } kind = Kind::None;
    Value record;      // Assert: the assert record
    std::string name;  // Variable: the variable named alone
    NodePtr value; // Variable and Value
};

class RuleContext {
public:
    // Starts the next statement over the parser's variables and tree; what
    // the last statement left (position, tokens, result) is dropped, so one
    // context, scanner and parser serve every statement of a run.
    void begin(std::string_view text, std::span<const int> line_numbers, HealthVars& vars, const NodePtr& tree) {
        st_ = Statement{};
        st_.text = text;
        st_.line_numbers = line_numbers;
        vars_ = &vars;
        tree_ = &tree;
    }

    // ---- lexer side
    std::string_view text() const { return st_.text; }
    const HealthVars& vars() const { return *vars_; }

    // Called for every match: the token now starts where the last ended.
    void advance(size_t length) {
        st_.token_start = st_.pos;
        st_.pos += length;
    }
    void new_lines(size_t n) { st_.line += static_cast<int>(n); }

    // Remembers the token handed to the parser, for the syntax error text:
    // its type's name (a text of the grammar's) and its text, which stays
    // in the scanner's buffer while the statement is read.
    void note_token(const char* type, std::string_view shown);
    size_t token_start() const { return st_.token_start; }
    int line() const { return st_.line; }

    // "Unknown text '<rest of the statement>'"
    [[noreturn]] void unknown_text() const;

    // ---- parser side
    void syntax_error(bool at_end);
    const std::string& syntax_error_message() const { return st_.syntax_error; }

    Outcome select(std::vector<SelectKey> keys, FromClause from, std::vector<IgnoreKey> ignore, SaveParam save);
    Outcome operation(std::vector<std::string> group_ids, OperationTerms terms, SaveParam save);
    Outcome group_by(std::vector<std::string> group_ids, const VarRef& var);
    static Outcome operand(NodePtr v) { return Outcome{std::move(v), {}}; }

    void assign(const std::string& name, Outcome command);
    void show(const VarRef& var);
    void assertion(const NodePtr& data, const NodePtr& expected, std::string fail_message, Value category,
                   int level, AssertTail tail);

    StatementResult& result() { return st_.result; }
    // Why the statement's evaluation failed, handed over once the parser
    // has returned: unwinding the parser's frame for every statement that
    // fails (about half of the built-in rules on a small cluster) was a
    // quarter of a run.
    Failure& failure() { return st_.failure; }

private:
    // The message of a health failure found in the operands, else "".
    std::string assert_now(const NodePtr& data, const NodePtr& expected, std::string fail_message, Value category,
                           int level, AssertTail tail);

    struct Statement {
        std::string_view text;
        size_t pos = 0;
        size_t token_start = 0;
        int line = 1;
        const char* last_type = "";
        std::string_view last_shown;
        size_t last_start = 0;
        int last_line = 1;
        std::span<const int> line_numbers;  // the rule text's number of each line
        std::string syntax_error;
        StatementResult result;
        Failure failure;
    };
    Statement st_;
    HealthVars* vars_ = nullptr;
    const NodePtr* tree_ = nullptr;
};

// A constant of the rule text: typed like a tree leaf, as a health value.
NodePtr make_constant(const Value& v);
// The absent operand.
inline const NodePtr& absent() {
    static const NodePtr none;
    return none;
}
// A number constant with its sign applied.
NodePtr make_number(const Value& v, bool negative);

}  // namespace zv::health
