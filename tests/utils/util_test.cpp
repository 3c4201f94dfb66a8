/*
 * Exercises the general helpers of the command line tool: pulling options out of typed words,
 * running shell commands, filtering by pattern, splitting rule text, looking up and merging nested
 * Values, and validating names and addresses. Most tests are tables or short lists of exact
 * results, because callers depend on the edge cases: what counts as empty, when a default is used
 * and which failures throw. Some tests touch temporary files, the log handlers or the process exit
 * code, and they clean up after themselves.
 */
#include "lib/utils/util.h"

#include "lib/utils/bounded_read.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "lib/utils/constants.h"
#include "lib/utils/exit_code.h"
#include "lib/utils/logger.h"

namespace zv {
namespace util_test {

using ::testing::ElementsAre;

// Keeps the message text of each record so that a test can compare what was logged. The test holds
// a shared pointer of its own, so the records can still be read after the handler is removed.
class CaptureLog : public LogHandler {
public:
    CaptureLog() : LogHandler(LogLevel::Debug) {}
    void emit(const LogRecord& r) override { records.push_back(r.message); }
    std::vector<std::string> records;
};

// ---------------------------------------------------------------- flags

TEST(GetArgAndDeleteFromMods, TableOfCases) {
    struct Case {
        std::string arg;
        Words line;
        ModifierMap mods;
        ValueType type;
        Value def;
        Value want;
        Words want_line;
        ModifierMap want_mods;
    };
    // Only the groups named here are cleaned along with the line. In the row with the "line" group
    // the option leaves the word list, but that group still holds "-r".
    const std::vector<std::string> groups = {"like", "with"};
    const Case cases[] = {
        // value before a modifier word
        {"-r", {"-r", "5", "like", "stat"}, {{"like", {"stat"}}}, ValueType::Int, Value(0), Value(5), {"like", "stat"},
         {{"like", {"stat"}}}},
        // typed after the modifier: the like group is cleaned too
        {"-r", {"like", "stat", "-r", "5"}, {{"like", {"stat", "-r", "5"}}}, ValueType::Int, Value(0), Value(5),
         {"like", "stat"}, {{"like", {"stat"}}}},
        // option as the last word: the default, option word removed
        {"-r", {"stat", "-r"}, {{"line", {"stat", "-r"}}}, ValueType::Int, Value(0), Value(0), {"stat"},
         {{"line", {"stat", "-r"}}}},
        // value that does not convert stays
        {"-r", {"-r", "abc"}, {}, ValueType::Int, Value(0), Value(0), {"abc"}, {}},
        // leading zeros convert; both words go, 0 included
        {"-r", {"-r", "010"}, {}, ValueType::Int, Value(0), Value(10), {}, {}},
        {"-r", {"-r", "0", "x"}, {{"with", {"x"}}}, ValueType::Int, Value(7), Value(0), {"x"}, {{"with", {"x"}}}},
        // absent option: default, nothing changes
        {"-r", {"a", "b"}, {{"like", {"b"}}}, ValueType::Int, Value(3), Value(3), {"a", "b"}, {{"like", {"b"}}}},
        {"-r", {}, {}, ValueType::Int, Value(3), Value(3), {}, {}},
        // text values, and a flag with a missing value keeps the default text
        {"--ssh-user", {"--ssh-user", "admin"}, {}, ValueType::Text, Value(), Value("admin"), {}, {}},
        {"--ssh-port", {"--ssh-port"}, {}, ValueType::Int, Value(), Value(), {}, {}},
        {"--ssh-port", {"--ssh-port", "22x"}, {}, ValueType::Int, Value(), Value(), {"22x"}, {}},
        // only the first occurrence counts
        {"-r", {"-r", "1", "-r", "2"}, {}, ValueType::Int, Value(0), Value(1), {"-r", "2"}, {}},
    };
    for (const auto& c : cases) {
        // The function edits both the line and the modifiers in place, so each row works on copies
        // and its input stays intact for the failure messages.
        Words line = c.line;
        ModifierMap mods = c.mods;
        Value got = get_arg_and_delete_from_mods(line, c.arg, c.type, c.def, groups, mods);
        EXPECT_EQ(got, c.want) << ::testing::PrintToString(c.line);
        EXPECT_EQ(line, c.want_line) << ::testing::PrintToString(c.line);
        EXPECT_EQ(mods, c.want_mods) << ::testing::PrintToString(c.line);
    }
}

TEST(CheckArgAndDeleteFromMods, FlagsAreWholeWords) {
    const std::vector<std::string> groups = {"like", "for"};
    Words line = {"for", "ns", "--flip", "-rt"};
    ModifierMap mods = {{"for", {"ns", "--flip"}}, {"like", {}}};
    // The option has to equal a whole word: "-flip" is not found inside "--flip", nor "-r" or "-t"
    // inside "-rt". A miss leaves the line as it was.
    EXPECT_FALSE(check_arg_and_delete_from_mods(line, "-flip", false, groups, mods));
    EXPECT_FALSE(check_arg_and_delete_from_mods(line, "-r", false, groups, mods));
    EXPECT_FALSE(check_arg_and_delete_from_mods(line, "-t", false, groups, mods));
    EXPECT_EQ(line, (Words{"for", "ns", "--flip", "-rt"}));
    EXPECT_TRUE(check_arg_and_delete_from_mods(line, "--flip", false, groups, mods));
    EXPECT_EQ(line, (Words{"for", "ns", "-rt"}));
    // A hit is deleted from the group as well as the line, or the flag would be taken for another
    // name after "for".
    EXPECT_EQ(mods["for"], (std::vector<std::string>{"ns"}));
}

TEST(FetchArgument, WordAfterTheOption) {
    EXPECT_EQ(fetch_argument({"a", "-v", "x"}, "-v"), std::make_pair(true, Value("x")));
    // The first half of the pair tells a missing word from a found one, as the default alone could
    // also be a typed value.
    EXPECT_EQ(fetch_argument({"a", "-v"}, "-v", Value("d")), std::make_pair(false, Value("d")));
    EXPECT_EQ(fetch_argument({}, "-v"), std::make_pair(false, Value()));
}

// ---------------------------------------------------------------- shell

TEST(ShellQuote, SafeWordsStayBareOthersAreQuoted) {
    EXPECT_EQ(shell_quote("abc-1.2_x@h:/p,%+="), "abc-1.2_x@h:/p,%+=");
    EXPECT_EQ(shell_quote(""), "''");
    EXPECT_EQ(shell_quote("a b"), "'a b'");
    // A single quote cannot be escaped inside single quotes, so the text is closed, the quote is
    // put in double quotes, and the text is opened again: 'it' then "'" then 's'.
    EXPECT_EQ(shell_quote("it's"), "'it'\"'\"'s'");
    EXPECT_EQ(shell_quote("$HOME;rm"), "'$HOME;rm'");
    EXPECT_EQ(shell_join({"tar", "-czvf", "/tmp/a b.tgz", "dir"}), "tar -czvf '/tmp/a b.tgz' dir");
}

TEST(ShellCommand, OutsideValuesReachTheProgramUnchanged) {
    const std::string tricky = "a b 'q' \"d\" $HOME `id` $(id) ; | & \\ *";
    // Given several words, the command receives each one as it stands, so nothing in the tricky
    // text is expanded or split. The single word further down is run as shell text, with its pipe
    // and redirection at work.
    auto [out, err] = shell_command({"printf", "%s|%s", tricky, ""});
    EXPECT_EQ(out, tricky + "|");
    EXPECT_EQ(err, "");
    auto [out2, err2] = shell_command({"echo hello | tr a-z A-Z; echo oops >&2"});
    EXPECT_EQ(out2, "HELLO\n");
    EXPECT_EQ(err2, "oops\n");
}

TEST(ShellCommand, TimeLimitKillsTheProgram) {
    // The exec lets sleep take the shell's place, so the process that outlasts the limit is the
    // one that was started and no child is left behind. Output written before the limit is kept,
    // and 200 milliseconds read as 0.2 seconds in the message.
    auto [out, err] = shell_command({"echo started; exec sleep 30"}, std::chrono::milliseconds(200));
    EXPECT_EQ(out, "started\n");
    EXPECT_EQ(err, "Command timed out after 0.2 seconds");
}

TEST(ShellCommand, InvalidUtf8OutputFails) {
    // The octal escape makes printf write the byte 0xff, which cannot occur in UTF-8.
    EXPECT_THROW(shell_command({"printf '\\377'"}), UnicodeDecodeError);
}

// ---------------------------------------------------------------- like-patterns

TEST(Likes, AnyPatternMatchesAnywhere) {
    Regex re = compile_likes({"read", "'write'"});
    // Quotes around a typed pattern are taken off, and each pattern gets its own group, so an
    // alternation inside one cannot run into its neighbour.
    EXPECT_EQ(re.pattern(), "(read)|(write)");
    EXPECT_TRUE(re.search("client_write_success"));
    EXPECT_TRUE(re.search("stat_read_reqs"));
    EXPECT_FALSE(re.search("uptime"));
    // No patterns means no filter: the empty list matches every text, and filter_list below
    // likewise returns its whole input.
    EXPECT_TRUE(compile_likes({}).search("anything"));
    EXPECT_THAT(filter_list({"uptime", "stat_read", "w"}, {"read|^w$"}), ElementsAre("stat_read", "w"));
    EXPECT_THAT(filter_list({"a", "b"}, {}), ElementsAre("a", "b"));
    EXPECT_THROW(compile_likes({"("}), RegexError);
}

// ---------------------------------------------------------------- rule text

// Comment and blank lines are dropped; every other line stays as written,
// with its line ending, so statements keep the lines they stand on.
TEST(ParseCommands, CommentsDroppedAndLinesKept) {
    const std::string text = "// note\nshow\n  config;\n/* a\nb */\ninfo;\n\n  /* one line */\nlast";
    EXPECT_EQ(parse_commands(text, ';', TextSource::Text), "show\n  config;\ninfo;\nlast");
    // The pieces are cut at the semicolon alone, so the newline after it opens the next piece. The
    // last statement counts even without a semicolon.
    EXPECT_THAT(parse_queries(text, ';', TextSource::Text), ElementsAre("show\n  config", "\ninfo", "\nlast"));
    std::vector<int> numbers;
    for (const KeptLine& l : kept_lines(text)) numbers.push_back(l.number);
    EXPECT_THAT(numbers, ElementsAre(2, 3, 6, 9));
    // A closing semicolon leaves an empty last piece, whereas an empty text gives no pieces at
    // all. Callers have to expect both.
    EXPECT_THAT(parse_queries("a;b;", ';', TextSource::Text), ElementsAre("a", "b", ""));
    EXPECT_TRUE(parse_queries("", ';', TextSource::Text).empty());
    // A missing file reads as empty text here instead of throwing.
    EXPECT_EQ(parse_commands("/no/such/file"), "");
    auto path = std::filesystem::temp_directory_path() / "zv_parse_commands_test.txt";
    std::ofstream(path) << "a;\n// x\nb;\n";
    EXPECT_THAT(parse_queries(path.string()), ElementsAre("a", "\nb", "\n"));
    std::filesystem::remove(path);
    // A file that is no regular file, or too large, is refused, never read
    // for ever.
    EXPECT_THROW(read_rule_file("/dev/zero"), FileReadError);
    auto fifo = std::filesystem::temp_directory_path() / "zv_parse_commands_test.fifo";
    // mkfifo fails if the path exists, so a leftover from an interrupted run has to go first.
    std::filesystem::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Opening a pipe for reading normally blocks until a writer appears, and none does here, so
    // the refusal has to come without waiting for one.
    EXPECT_THROW(read_rule_file(fifo.string()), FileReadError);
    std::filesystem::remove(fifo);
}

// ---------------------------------------------------------------- lookups

Value map_of(std::initializer_list<Map::Entry> entries) { return Value(Map(entries)); }

TEST(Conversion, RuleOfTheTypedLookups) {
    struct Case {
        Value in;
        ValueType type;
        std::optional<Value> want;
    };
    // No value at all means the input does not convert, which differs from a null Value: null
    // passes through as a valid result. Text has to be a whole number to become an Int, so "1.5"
    // fails, while the number 2.9 is cut toward zero to 2 and -2.9 to -2.
    const Case cases[] = {
        {Value("TRUE"), ValueType::Bool, Value(true)},   {Value("False"), ValueType::Bool, Value(false)},
        {Value("x"), ValueType::Bool, Value(true)},      {Value(""), ValueType::Bool, Value(false)},
        {Value(0), ValueType::Bool, Value(false)},       {Value(" -12 "), ValueType::Int, Value(-12)},
        {Value("1.5"), ValueType::Int, std::nullopt},    {Value(2.9), ValueType::Int, Value(2)},
        {Value(-2.9), ValueType::Int, Value(-2)},        {Value("1e3"), ValueType::Float, Value(1000.0)},
        {Value(".5"), ValueType::Float, Value(0.5)},     {Value("abc"), ValueType::Float, std::nullopt},
        {Value(7), ValueType::Text, Value("7")},         {Value(), ValueType::Int, Value()},
        {Value("x"), ValueType::Any, Value("x")},
    };
    for (const auto& c : cases) EXPECT_EQ(convert_value(c.in, c.type), c.want) << c.in.repr();
}

TEST(Lookups, FirstPresentKeyDecides) {
    Value m = map_of({{"a", "x"}, {"b", "7"}, {"n", Value()}});
    // Key "a" is present but "x" is no number, so the default is returned and "b" is not tried. In
    // the next line "z" is absent, so "b" supplies the 7.
    EXPECT_EQ(get_value_from_dict(m, {"a", "b"}, Value(-1), ValueType::Int), Value(-1));
    EXPECT_EQ(get_value_from_dict(m, {"z", "b"}, Value(-1), ValueType::Int), Value(7));
    // A stored null is a present value and wins over the default.
    EXPECT_EQ(get_value_from_dict(m, {"n"}, Value(-1), ValueType::Int), Value());
    EXPECT_EQ(get_value_from_dict(Value("no map"), {"a"}, Value(1)), Value(1));
    Value stats = map_of({{"client_read", "5"}, {"client_write", "x"}, {"uptime", "9"}});
    // Here a value that does not convert stays in the list as it was, so "x" stands beside the
    // number 5.
    EXPECT_EQ(Value(get_values_from_dict(stats, {"client"}, ValueType::Int)), (Value{Value(5), Value("x")}));
}

// Zero and false are real values and are stored. Empty text, null, errors and an empty key leave
// the map unchanged.
TEST(Lookups, SetValueStoresZeroAndFalseOnly) {
    Value m = Value::empty_map();
    set_value_in_dict(m, "zero", Value(0));
    set_value_in_dict(m, "no", Value(false));
    set_value_in_dict(m, "empty", Value(""));
    set_value_in_dict(m, "none", Value());
    set_value_in_dict(m, "err", Value::error("down"));
    set_value_in_dict(m, "", Value(1));
    EXPECT_EQ(m, map_of({{"zero", 0}, {"no", false}}));
}

TEST(Lookups, SecondLevelAndNested) {
    Value data = map_of({{"n1", map_of({{"a", "1"}})}, {"n2", Value::error("down")}, {"n3", Value::empty_map()}});
    // Node n2 holds an error and n3 lacks the key, so neither gets an entry in the result.
    EXPECT_EQ(get_value_from_second_level_of_dict(data, {"a"}, Value(), ValueType::Int), map_of({{"n1", 1}}));
    Value nested = map_of({{"x", map_of({{"y", map_of({{"z", "5"}})}, {"zero", 0}})}});
    // Each inner list offers alternative keys for one level: "q" is missing on the second level,
    // so "y" leads on to "z".
    EXPECT_EQ(get_nested_value_from_dict(nested, {{"x"}, {"q", "y"}, {"z"}}, Value(), ValueType::Int), Value(5));
    // A zero found at the end of the path gives way to the default, just like a missing key.
    EXPECT_EQ(get_nested_value_from_dict(nested, {{"x"}, {"zero"}}, Value("d")), Value("d"));
    EXPECT_EQ(get_nested_value_from_dict(nested, {{"x"}, {"missing"}}, Value("d")), Value("d"));
    // Node and inner key change places, so both nodes end up under "ns"; the entry holding an
    // error is skipped.
    EXPECT_EQ(flip_keys(map_of({{"n1", map_of({{"ns", 1}})}, {"bad", Value::error("e")}, {"n2", map_of({{"ns", 2}})}})),
              map_of({{"ns", map_of({{"n1", 1}, {"n2", 2}})}}));
}

TEST(Merges, DeepMergeFillsOnlyEmptyTargetValues) {
    Value t = map_of({{"a", 0}, {"b", 1}, {"m", map_of({{"x", ""}})}, {"e", Value::error("keep")}});
    Value s = map_of({{"a", 5}, {"b", 9}, {"m", map_of({{"x", "s"}, {"y", 2}})}, {"e", 3}, {"new", "n"}});
    deep_merge_dicts(t, s);
    // The 0 under "a" and the empty text under "x" count as empty and are filled. The 1 under "b"
    // and the error under "e" stay although the source has other values, and keys new to the
    // target are added.
    EXPECT_EQ(t.str(), "{'a': 5, 'b': 1, 'm': {'x': 's', 'y': 2}, 'e': keep, 'new': 'n'}");
    Value empty = Value::empty_map();
    EXPECT_EQ(deep_merge_dicts(empty, s), s);
    Value a = map_of({{"x", 1}, {"m", map_of({{"y", 2.5}})}});
    // Numbers are added level by level: 1 and 2 give 3, 2.5 and 1 give 3.5. A key missing from the
    // target, such as "z", is taken over.
    add_dicts(a, map_of({{"x", 2}, {"m", map_of({{"y", 1}})}, {"z", 4}}));
    EXPECT_EQ(a, map_of({{"x", 3}, {"m", map_of({{"y", 3.5}})}, {"z", 4}}));
}

TEST(Merges, FilterExceptionsRemovesErrorEntriesAtAnyDepth) {
    Value v = map_of({{"n1", map_of({{"a", 1}, {"b", Value::error("x")}})},
                      {"n2", Value::error("down")},
                      {"l", Value{Value::error("stays"), map_of({{"c", Value::error("y")}})}}});
    filter_exceptions(v);
    // Errors are removed as map entries only. The one standing directly in the list stays, while
    // the map beside it is still searched and ends up empty.
    EXPECT_EQ(v.str(), "{'n1': {'a': 1}, 'l': [stays, {}]}");
}

// Empty text, empty lists and null do not count as content, but 0 and false do, since a server may
// well report them.
TEST(Content, LeavesDecide) {
    EXPECT_FALSE(has_content(map_of({{"a", Value::empty_list()}, {"b", ""}})));
    EXPECT_TRUE(has_content(map_of({{"a", 0}})));
    EXPECT_TRUE(has_content(Value(false)));
    EXPECT_FALSE(has_content(Value()));
    // Node names and addresses alone do not make a meta_data stanza count as server data. The same
    // map under "statistics" does.
    Value meta = map_of({{"node_names", "n"}, {"ip", "1.2.3.4"}});
    EXPECT_FALSE(stanza_has_server_data("meta_data", meta));
    EXPECT_FALSE(stanza_has_server_data("meta_data", Value("text")));
    EXPECT_TRUE(stanza_has_server_data("statistics", meta));
    EXPECT_FALSE(zv_stat_has_zorvan_data(map_of({{"meta_data", meta}, {"config", Value::empty_map()}})));
    EXPECT_TRUE(zv_stat_has_zorvan_data(map_of({{"config", map_of({{"x", 1}})}})));
    EXPECT_FALSE(zv_stat_has_zorvan_data(Value("bad")));
}

TEST(SmallHelpers, TableOfCases) {
    // A semicolon wins over a colon and a colon over a comma, wherever they stand in the text.
    // With none of them the answer is the semicolon.
    EXPECT_EQ(find_delimiter_in("a:b;c"), ";");
    EXPECT_EQ(find_delimiter_in("a:b,c"), ":");
    EXPECT_EQ(find_delimiter_in("a,b"), ",");
    EXPECT_EQ(find_delimiter_in("ab"), ";");
    EXPECT_EQ(convert_edition_to_shortform("Zorvan Pellion Edition"), "Pellion");
    EXPECT_EQ(convert_edition_to_shortform("VALORUM and sartine"), "Valorum");
    EXPECT_EQ(convert_edition_to_shortform("community"), "N/E");
    // Both numbers occur twice, and the tie goes to 3, which stands first.
    EXPECT_EQ(find_most_frequent(std::vector<int>{3, 4, 4, 3}), 3);
    EXPECT_EQ(find_most_frequent(std::vector<int>{}), std::nullopt);
    EXPECT_EQ(strip_string("  \"'quoted'\"  "), "quoted");
    EXPECT_EQ(mbytes_to_bytes(Value(2)), Value(2097152));
    // The factor 1048576 is applied to numbers at any depth: 1.5 becomes 1572864.0, and text
    // passes through unchanged.
    EXPECT_EQ(mbytes_to_bytes(map_of({{"a", map_of({{"b", 1.5}})}, {"t", "x"}})),
              map_of({{"a", map_of({{"b", 1572864.0}})}, {"t", "x"}}));
    // 50 percent of 200 gives 100.0, and "b", which has no percentage, is dropped. With no
    // percentages at all, the next line gets its values back unchanged.
    EXPECT_EQ(pct_to_value(map_of({{"a", 200}, {"b", 10}}), map_of({{"a", 50}})), map_of({{"a", 100.0}}));
    EXPECT_EQ(pct_to_value(map_of({{"a", 200}}), Value::empty_map()), map_of({{"a", 200}}));
    EXPECT_EQ(bytes_to_str("h\xc3\xa9"), "h\xc3\xa9");
    // 0xc3 opens a two-byte character whose second byte is absent.
    EXPECT_THROW(bytes_to_str("\xc3"), UnicodeDecodeError);
    EXPECT_THROW(bytes_to_str("\xed\xa0\x80"), UnicodeDecodeError);  // a surrogate
}

TEST(SmallHelpers, MaskingRuleNormalised) {
    Value rule = map_of({{"namespace", "test"},
                         {"set", "s"},
                         {"bin", "b"},
                         {"type", "string"},
                         {"function", "redact"},
                         {"position", "0"},
                         {"length", "3"}});
    // The key "namespace" becomes "ns", and the keys the result has no field for are appended to
    // the function text as name and value pairs.
    EXPECT_EQ(normalize_masking_rule_data(rule).str(),
              "{'ns': 'test', 'set': 's', 'bin': 'b', 'type': 'string', 'function': 'redact position 0 length 3'}");
    // Fields missing from the rule appear as empty text, so a reader finds the same five keys for
    // either form. Without a function the extra "x" is left out.
    EXPECT_EQ(normalize_masking_rule_data(map_of({{"ns", "n"}, {"x", "1"}})).str(),
              "{'ns': 'n', 'set': '', 'bin': '', 'type': '', 'function': ''}");
}

TEST(SmallHelpers, WriteToFileAppends) {
    auto path = std::filesystem::temp_directory_path() / "zv_write_to_file_test.txt";
    // The function appends, so text left by an earlier run would show up in the comparison below.
    std::filesystem::remove(path);
    write_to_file(path.string(), Value("a"));
    write_to_file(path.string(), Value(1));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "a1");
    std::filesystem::remove(path);
    EXPECT_THROW(write_to_file("/no/such/dir/file", Value("x")), std::system_error);
}

// ---------------------------------------------------------------- validators

TEST(Validators, IpPort) {
    // The port only has to be a whole number, so -1 passes, and blanks around the text are
    // ignored. An IPv6 address needs its brackets, which mark where the port begins.
    for (const char* ok : {"10.0.0.1:3000", "[::1]:3000", "10.0.0.1:-1", " 10.0.0.1:3000 ", "[2001:db8::1]:80"})
        EXPECT_TRUE(is_valid_ip_port(ok)) << ok;
    for (const char* bad : {"::1:3000", "host:3000", "10.0.0.1", "10.0.0.1:abc", "", "[host]:3000", "1.2.3:4"})
        EXPECT_FALSE(is_valid_ip_port(bad)) << bad;
}

TEST(Validators, Base64) {
    // Turns the exception into its text, so accepted and rejected inputs can be compared in the
    // same way.
    auto message = [](std::string_view s) -> std::string {
        try {
            is_valid_base64(s);
        } catch (const ValueError& e) {
            return e.what();
        }
        return "ok";
    };
    EXPECT_EQ(message(""), "Invalid base64 encoding: empty data");
    EXPECT_EQ(message("QUJD"), "ok");
    EXPECT_EQ(message("QQ=="), "ok");
    EXPECT_EQ(message("QUI="), "ok");
    // These fail for a length that is no multiple of four, too much or misplaced padding, a
    // character outside the standard alphabet, or white space, which is not skipped even at the
    // end.
    for (const char* bad : {"QUJ", "QUJD\nQUJD", "Q===", "QQ=A", "QU-D", "QUJD "})
        EXPECT_EQ(message(bad), "Invalid base64 encoding") << bad;
}

TEST(Validators, ObjectNamesLogTheirIllegalCharacters) {
    auto log = std::make_shared<CaptureLog>();
    add_log_handler(log);
    EXPECT_TRUE(is_valid_role_name("ops-team_1$"));
    EXPECT_FALSE(is_valid_role_name("ops team!"));
    EXPECT_FALSE(is_valid_role_name(""));
    EXPECT_FALSE(is_valid_zorvan_name("a!b!", "USER"));
    remove_log_handler(log);
    // A rejected name also leaves 2 as the exit code of the process. It is set back to 0 so that
    // this test's deliberate failures do not carry over.
    EXPECT_EQ(get_exit_code(), 2);
    set_exit_code(0);
    // Each illegal character is listed once: "a!b!" names its '!' a single time. An empty name
    // gets a message of its own.
    EXPECT_THAT(log->records,
                ElementsAre("Invalid role name 'ops team!': contains illegal characters: ' ', '!'. Names can only "
                            "contain letters (a-z, A-Z), digits (0-9), underscores (_), hyphens (-), and dollar "
                            "signs ($)",
                            "Role name cannot be empty",
                            ::testing::StartsWith("Invalid USER name 'a!b!': contains illegal characters: '!'. ")));
}

TEST(Validators, VersionSupportFollowsTheLowestBuild) {
    Value builds = map_of({{"n1", "8.2.0.1"}, {"n2", "8.1.0.3"}});
    auto got = check_version_support({{"new", "8.2"}, {"old", "8.1"}}, builds);
    EXPECT_EQ(got, (std::map<std::string, bool>{{"new", false}, {"old", true}}));
    // With no builds known, a feature counts as unsupported. A node that answered with an error
    // makes the comparison throw instead.
    EXPECT_EQ(check_version_support({{"x", "1.0"}}, Value::empty_map()), (std::map<std::string, bool>{{"x", false}}));
    EXPECT_THROW(check_version_support({{"x", "1.0"}}, map_of({{"n", Value::error("down")}})), VersionCompareError);
}

}  // namespace util_test
}  // namespace zv
