// What the generated rule grammar and lexer share while one statement is
// read: the statement text and the lexer's position, the variables it
// classifies words by, and the statement's tree, which the grammar's
// actions build as they reduce. A statement is read apart from its run, so
// that the built-in rules can be read while the input they run over is
// still being gathered; run_statement runs what was read.
#pragma once

#include <cstddef>
#include <exception>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "lib/health/commands.h"

namespace zv::health {

// Variable name -> value (a tree or a health value; null after a failed
// assignment).
using HealthVars = std::unordered_map<std::string, NodePtr>;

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

// An operand as written: a variable, whose value is taken when the
// statement runs, or a constant (null: the absent operand).
struct Operand {
    std::string var;  // empty: the constant
    NodePtr constant;
};

struct FromClause {
    bool has_variable = false;
    std::string variable;
    std::vector<std::string> path;
};

// An operation as written, before GROUP BY and SAVE are known.
struct OperationTerms {
    std::string op;
    Operand first;
    Operand second;
    std::string comparison;
    Operand comparison_value;
    bool on_common = false;
};

struct Condition {
    Operand left;
    std::string comparison;  // empty: the operand alone
    Operand right;
};

// The optional arguments after an assertion's level.
struct AssertTail {
    int count = 0;  // 0 to 3
    Value description;
    Value success_message;
    Condition condition;
};

// The commands whose value a statement assigns.
struct SelectCommand {
    std::vector<SelectKey> keys;
    FromClause from;
    std::vector<IgnoreKey> ignore;
    SaveParam save;
};
struct OperationCommand {
    std::vector<std::string> group_ids;
    OperationTerms terms;
    SaveParam save;
};
struct GroupByCommand {
    std::vector<std::string> group_ids;
    std::string var;
};
using Command = std::variant<SelectCommand, OperationCommand, GroupByCommand, Operand>;

// A statement's tree: a variable named alone, an assignment or an assertion.
struct ShowStatement {
    std::string var;
};
struct AssignStatement {
    std::string name;
    Command command;
};
struct AssertStatement {
    Operand data;
    NodePtr expected;
    std::string fail_message;
    Value category;
    int level = 0;
    AssertTail tail;
};
using StatementTree = std::variant<std::monostate, ShowStatement, AssignStatement, AssertStatement>;

// A statement as read: its tree, and why it could not be read whole (a
// syntax error, text the lexer does not know); a failure after the
// statement's last rule was reduced leaves the tree, which still runs.
// And every word the lexer looked up among the variables, with whether it
// was one. The words are what tie
// a reading to the variables it was made under: a statement read ahead
// stands for the same statement read at its run while each word is still
// a variable or still none.
struct ReadStatement {
    StatementTree tree;
    Failure failure;
    std::vector<std::pair<std::string, bool>> words;

    bool holds_for(const HealthVars& vars) const {
        for (const auto& [word, known] : words)
            if (vars.contains(word) != known) return false;
        return true;
    }
};

// What one statement produced.
struct StatementResult {
    enum class Kind { None, Assert, Variable, Value } kind = Kind::None;
    Value record;      // Assert: the assert record
    std::string name;  // Variable: the variable named alone
    NodePtr value; // Variable and Value
};

// Runs a statement that was read, over the variables (which an assignment
// changes) and the tree every SELECT reads; its failure goes to `failure`.
// `names` serves the SELECTs of every statement run over the same tree.
StatementResult run_statement(const StatementTree& statement, HealthVars& vars, const NodePtr& tree, Failure& failure,
                              LeafNames& names);

class RuleContext {
public:
    // Starts the next statement, whose words are classified by `vars`; what
    // the last statement left (position, tokens, tree) is dropped, so one
    // context, scanner and parser serve every statement read.
    void begin(std::string_view text, std::span<const int> line_numbers, const HealthVars& vars) {
        st_ = Statement{};
        st_.text = text;
        st_.line_numbers = line_numbers;
        vars_ = &vars;
    }

    // ---- lexer side
    std::string_view text() const { return st_.text; }
    // Whether the word names a variable, noted for the reading.
    bool is_variable(const std::string& word) {
        bool known = vars_->contains(word);
        st_.read.words.emplace_back(word, known);
        return known;
    }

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
    void read(StatementTree tree) { st_.read.tree = std::move(tree); }
    ReadStatement& reading() { return st_.read; }

private:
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
        ReadStatement read;
    };
    Statement st_;
    const HealthVars* vars_ = nullptr;
};

// A constant of the rule text: typed like a tree leaf, as a health value.
NodePtr make_constant(const Value& v);
// A number constant with its sign applied.
NodePtr make_number(const Value& v, bool negative);
// A SELECT as written, its LIKE patterns anchored to match whole names.
SelectCommand make_select(std::vector<SelectKey> keys, FromClause from, std::vector<IgnoreKey> ignore, SaveParam save);

}  // namespace zv::health
