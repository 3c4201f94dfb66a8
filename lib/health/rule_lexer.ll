/* The health rule lexer: a reentrant scanner over one statement's bytes.
   Token rules are tried longest match first, which for these rules picks
   what trying them in the language's order would. Words are classified
   after the match: reserved words, booleans, snapshot names, the word
   tables, known variables, then new names. The tables are full, not
   compressed: every byte of the built-in rules (about 100 KB a health run)
   then costs one look-up, half the scanner's instructions, for 23 KB more
   of them in the program. */
%option reentrant noyywrap nounput noinput never-interactive batch 8bit nodefault full
%option prefix="zvrule_"
%option extra-type="zv::health::RuleContext*"

%top{
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
}

%{
#include "health/rule_grammar.hpp"

#include "lib/health/constants.h"
#include "lib/health/input_tree.h"

using Parser = zv::health::grammar::RuleParser;

namespace {
Parser::symbol_type number_token(std::string_view digits);
Parser::symbol_type word_token(std::string_view word, zv::health::RuleContext& ctx);
Parser::symbol_type noted(Parser::symbol_type sym, zv::health::RuleContext& ctx, std::string_view shown);
}

#define YY_DECL Parser::symbol_type zv::health::grammar::next_rule_token(void* yyscanner)
#define YY_USER_ACTION yyextra->advance(static_cast<size_t>(yyleng));
#define YY_FATAL_ERROR(msg) throw std::runtime_error(msg)
#define TOKEN(sym) return noted(sym, *yyextra, std::string_view(yytext, yyleng))
%}

DIGIT    [0-9]
EXPONENT [eE][+-]?{DIGIT}+

%%

[ \t]+                                        { }
{DIGIT}+"."{DIGIT}*{EXPONENT}?|{DIGIT}+{EXPONENT} { TOKEN(Parser::make_FLOAT(std::strtod(yytext, nullptr))); }
{DIGIT}+                                      { TOKEN(number_token(std::string_view(yytext, yyleng))); }
[a-zA-Z_][a-zA-Z0-9_]*                        { TOKEN(word_token(std::string_view(yytext, yyleng), *yyextra)); }
\"[^"\n]*\"                                   {
    std::string_view inner(yytext + 1, yyleng - 2);
    return noted(Parser::make_STRING(inner.empty() ? zv::Value() : zv::Value(inner)), *yyextra, inner);
}
(\r?\n)+                                      { yyextra->new_lines(std::count(yytext, yytext + yyleng, '\n')); }
"||"                                          { TOKEN(Parser::make_BINARY_OR(yytext)); }
"%%"                                          { TOKEN(Parser::make_PCT(yytext)); }
"&&"                                          { TOKEN(Parser::make_BINARY_AND(yytext)); }
">="                                          { TOKEN(Parser::make_GE(yytext)); }
"<="                                          { TOKEN(Parser::make_LE(yytext)); }
"=="                                          { TOKEN(Parser::make_EQ(yytext)); }
"!="                                          { TOKEN(Parser::make_NE(yytext)); }
","                                           { TOKEN(Parser::make_COMMA()); }
"."                                           { TOKEN(Parser::make_DOT()); }
"+"                                           { TOKEN(Parser::make_PLUS(yytext)); }
"*"                                           { TOKEN(Parser::make_TIMES(yytext)); }
"("                                           { TOKEN(Parser::make_LPAREN()); }
")"                                           { TOKEN(Parser::make_RPAREN()); }
"-"                                           { TOKEN(Parser::make_MINUS(yytext)); }
"/"                                           { TOKEN(Parser::make_DIVIDE(yytext)); }
">"                                           { TOKEN(Parser::make_GT(yytext)); }
"<"                                           { TOKEN(Parser::make_LT(yytext)); }
"="                                           { TOKEN(Parser::make_ASSIGN()); }
.                                             { yyextra->unknown_text(); }
<<EOF>>                                       { return Parser::make_YYEOF(); }

%%

namespace {

Parser::symbol_type noted(Parser::symbol_type sym, zv::health::RuleContext& ctx, std::string_view shown) {
    ctx.note_token(Parser::symbol_name(sym.kind()), shown);
    return sym;
}

// A whole number; past 128 bits it reads as a float.
Parser::symbol_type number_token(std::string_view digits) {
    zv::Int v = 0;
    for (char c : digits) {
        if (__builtin_mul_overflow(v, zv::Int(10), &v) || __builtin_add_overflow(v, zv::Int(c - '0'), &v))
            return Parser::make_NUMBER(zv::Value(std::strtod(std::string(digits).c_str(), nullptr)));
    }
    return Parser::make_NUMBER(zv::Value(v));
}

enum class WordKind { Component, GroupId, ComponentAndGroupId, AggOp, ComplexOp, ApplyOp, SimpleOp, In, ComplexParam,
                      AssertOp, AssertLevel };

struct WordEntry {
    WordKind kind;
    int level = 0;
};

const std::unordered_map<std::string_view, WordEntry>& word_table() {
    static const std::unordered_map<std::string_view, WordEntry> table = [] {
        std::unordered_map<std::string_view, WordEntry> t;
        auto add = [&](WordKind k, std::initializer_list<std::string_view> words) {
            for (auto w : words) t[w] = WordEntry{k};
        };
        add(WordKind::Component,
            {"ALL", "ZVD_PROCESS", "BIN", "CONFIG", "CPU_UTILIZATION", "DEVICE_INTERRUPTS", "DEVICE_STAT", "DF", "DMESG",
             "ENDPOINTS", "ENVIRONMENT", "FREE", "HDPARM", "HEALTH", "INTERRUPTS", "IOSTAT", "IPTABLES", "LIMITS", "LSB",
             "LSCPU", "MEM", "MEMINFO", "METADATA", "NETWORK", "ORIGINAL_CONFIG", "RAM", "ROLES", "ROSTER", "SYSTEM",
             "SECURITY", "SERVICE", "SERVICES", "SCHEDULER", "STATISTICS", "SWAP", "SYSCTLALL", "TASKS", "TOP", "UDF",
             "UPTIME", "USERS", "XDR", "XDR_PROCESS"});
        add(WordKind::GroupId, {"BUCKET_END", "BUCKET_START", "CLUSTER", "DEVICE", "FILENAME", "FILE_SYSTEM",
                                "INTERRUPT_DEVICE", "INTERRUPT_ID", "INTERRUPT_TYPE", "KEY", "NODE", "OUTLIER",
                                "SNAPSHOT"});
        add(WordKind::ComponentAndGroupId, {"DC", "HISTOGRAM", "NAMESPACE", "RACKS", "SET", "SINDEX"});
        add(WordKind::AggOp, {"AND", "AVG", "COUNT", "COUNT_ALL", "EQUAL", "MAX", "MIN", "OR", "FIRST", "SUM",
                              "VALUE_UNIFORM"});
        add(WordKind::ComplexOp, {"DIFF", "SD_ANOMALY", "NO_MATCH"});
        add(WordKind::ApplyOp, {"APPLY_TO_ANY", "APPLY_TO_ALL"});
        add(WordKind::SimpleOp, {"SPLIT", "UNIQUE"});
        add(WordKind::In, {"IN"});
        add(WordKind::ComplexParam, {"MAJORITY"});
        add(WordKind::AssertOp, {"ASSERT"});
        t["CRITICAL"] = WordEntry{WordKind::AssertLevel, zv::health::AssertLevel::CRITICAL};
        t["WARNING"] = WordEntry{WordKind::AssertLevel, zv::health::AssertLevel::WARNING};
        t["INFO"] = WordEntry{WordKind::AssertLevel, zv::health::AssertLevel::INFO};
        return t;
    }();
    return table;
}

// The reserved words, in any case; none is longer than six letters.
std::optional<Parser::symbol_type> reserved(std::string_view word) {
    if (word.size() > 6) return std::nullopt;
    char buffer[6];
    for (size_t i = 0; i < word.size(); ++i)
        buffer[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(word[i])));
    std::string_view lower(buffer, word.size());
    if (lower == "as") return Parser::make_AS();
    if (lower == "by") return Parser::make_BY();
    if (lower == "common") return Parser::make_COMMON();
    if (lower == "do") return Parser::make_DO();
    if (lower == "from") return Parser::make_FROM();
    if (lower == "group") return Parser::make_GROUP();
    if (lower == "ignore") return Parser::make_IGNORE();
    if (lower == "like") return Parser::make_LIKE();
    if (lower == "on") return Parser::make_ON();
    if (lower == "save") return Parser::make_SAVE();
    if (lower == "select") return Parser::make_SELECT();
    if (lower == "true") return Parser::make_BOOL_VAL(true);
    if (lower == "false") return Parser::make_BOOL_VAL(false);
    return std::nullopt;
}

Parser::symbol_type word_token(std::string_view word, zv::health::RuleContext& ctx) {
    if (auto r = reserved(word)) return std::move(*r);
    if (zv::health::is_snapshot_key(word))
        return Parser::make_COMPONENT(zv::health::create_snapshot_key(word.substr(8), "SNAPSHOT"));
    const auto& table = word_table();
    if (auto it = table.find(word); it != table.end()) {
        std::string w(word);
        switch (it->second.kind) {
            case WordKind::Component: return Parser::make_COMPONENT(w);
            case WordKind::GroupId: return Parser::make_GROUP_ID(w);
            case WordKind::ComponentAndGroupId: return Parser::make_COMPONENT_AND_GROUP_ID(w);
            case WordKind::AggOp: return Parser::make_AGG_OP(w);
            case WordKind::ComplexOp: return Parser::make_COMPLEX_OP(w);
            case WordKind::ApplyOp: return Parser::make_APPLY_OP(w);
            case WordKind::SimpleOp: return Parser::make_SIMPLE_OP(w);
            case WordKind::In: return Parser::make_IN(w);
            case WordKind::ComplexParam: return Parser::make_COMPLEX_PARAM(std::string(zv::health::MAJORITY));
            case WordKind::AssertOp: return Parser::make_ASSERT_OP(w);
            case WordKind::AssertLevel: return Parser::make_ASSERT_LEVEL(it->second.level);
        }
    }
    std::string name(word);
    if (ctx.is_variable(name)) return Parser::make_VAR(std::move(name));
    return Parser::make_NEW_VAR(std::move(name));
}

}  // namespace
