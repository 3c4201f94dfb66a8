/*
 * Checks how settings are gathered from command lines and configuration files and how a host text
 * becomes a list of seeds. Each stage is tested on its own: parsing options, loading files with
 * their includes, flattening sections into one level of underscore names, merging one map over
 * another, and building seeds from the merged map. Option and file errors arrive as exceptions,
 * whereas a bad host or a failing include is only printed and skipped, so those tests capture the
 * output streams. The long tables pin exact message texts, and rewording a message means changing
 * the rows too.
 */
#include "lib/utils/conf.h"

#include <gtest/gtest.h>

#include "tests/support/process.h"

namespace zv {
namespace conf_test {

// One command line and the single option looked at afterwards. Error rows leave dest empty, since
// no parsed result exists to read it from; a line that sets two options needs two rows.
struct OptionCase {
    std::vector<std::string> words;
    std::string dest;
    Value expected;  // an error text (prefix) when `error` is set
    bool error = false;
};

TEST(CliArgs, TableOfCommandLines) {
    // Long options may be shortened while only one form matches: --tim is enough for --timeout,
    // but --tls-ca fits two. Whether a following word with a dash counts as a value depends on the
    // option and its spelling: "-e --json" is refused as lacking an argument, "--execute --json"
    // takes it, and "-p -1" gets as far as the range check. An option whose value may be left out,
    // such as -P, takes "secret" but leaves "-U" to be read as the next option. For the timeout,
    // 86400 is still accepted, and 1e-400 is refused like zero because it is too small for a
    // double.
    const std::vector<OptionCase> cases = {
        {{"--tim", "3"}, "timeout", Value(3.0)},
        {{"--timeout=0.5"}, "timeout", Value(0.5)},
        {{"--tls-ca", "x"}, "", Value("ambiguous option: --tls-ca could match --tls-cafile, --tls-capath"), true},
        {{"--log-anal"}, "", Value("ambiguous option"), true},  // two names of one option are two forms
        {{"--log_analyser"}, "log_analyzer", Value(true)},
        {{"-jc"}, "collectinfo", Value(true)},
        {{"-jc"}, "json", Value(true)},
        {{"-p3001"}, "port", Value(3001)},
        {{"-p", "x"}, "", Value("argument -p/--port: invalid int value: 'x'"), true},
        {{"-p", "70000"}, "", Value("argument -p/--port: port out of range 0-65535: '70000'"), true},
        {{"-p", "-1"}, "", Value("argument -p/--port: port out of range 0-65535: '-1'"), true},
        {{"--port=99999999999999999999999"}, "",
         Value("argument -p/--port: port out of range 0-65535: '99999999999999999999999'"), true},
        {{"-p", "65535"}, "port", Value(65535)},
        {{"-h127.0.0.2:3000"}, "host", Value("127.0.0.2:3000")},
        {{"-P"}, "password", Value(VBPIPQUZHXLLRWP)},
        {{"-P", "-U", "me"}, "password", Value(VBPIPQUZHXLLRWP)},
        {{"-P", "-U", "me"}, "user", Value("me")},
        {{"-P", "secret"}, "password", Value("secret")},
        {{"-Psecret"}, "password", Value("secret")},
        {{"--password=-x"}, "password", Value("-x")},
        {{"--tls-keyfile-password"}, "tls_keyfile_password", Value(VBPIPQUZHXLLRWP)},
        {{"--tls-keyfile-password", "env:KEYPASS"}, "tls_keyfile_password", Value("env:KEYPASS")},
        {{"--tls_cafile", "/ca.pem"}, "tls_cafile", Value("/ca.pem")},
        {{"--single_node_cluster"}, "single_node", Value(true)},
        {{"--zvinfo_mode"}, "zvinfo_mode", Value(true)},
        {{"-e", ""}, "execute", Value("")},
        {{"-e"}, "", Value("argument -e/--execute: expected one argument"), true},
        {{"-e", "--json"}, "", Value("argument -e/--execute: expected one argument"), true},
        {{"--tls-protocols", "-all +TLSv1.2"}, "tls_protocols", Value("-all +TLSv1.2")},
        {{"--tls-prot", "-all"}, "tls_protocols", Value("-all")},
        {{"--execute", "--json"}, "execute", Value("--json")},
        {{"--tls-cipher-suite", "-ALL:HIGH"}, "tls_cipher_suite", Value("-ALL:HIGH")},
        {{"--tls-protocols"}, "", Value("argument --tls-protocols: expected one argument"), true},
        {{"--tls-keyfile-password", "-j"}, "tls_keyfile_password", Value(VBPIPQUZHXLLRWP)},
        {{"--password", "--user", "me"}, "user", Value("me")},
        {{"--timeout", "soon"}, "", Value("argument --timeout: timeout must be a positive number of seconds up to 86400: 'soon'"), true},
        {{"--timeout", "nan"}, "", Value("argument --timeout: timeout must be a positive number of seconds up to 86400: 'nan'"), true},
        {{"--timeout", "0"}, "", Value("argument --timeout: timeout must be a positive number of seconds up to 86400: '0'"), true},
        {{"--timeout", "-1"}, "", Value("argument --timeout: timeout must be a positive number of seconds up to 86400: '-1'"), true},
        {{"--timeout", "1e-400"}, "", Value("argument --timeout: timeout must be a positive number of seconds up to 86400: '1e-400'"), true},
        {{"--timeout", "inf"}, "", Value("argument --timeout: timeout must be a positive number of seconds up to 86400: 'inf'"), true},
        {{"--timeout", "1e308"}, "", Value("argument --timeout: timeout must be a positive number of seconds up to 86400: '1e308'"), true},
        {{"--timeout", "86400.5"}, "", Value("argument --timeout: timeout must be a positive number of seconds up to 86400: '86400.5'"), true},
        {{"--timeout", "86400"}, "timeout", Value(86400.0)},
        {{"stray"}, "", Value("unrecognized arguments: stray"), true},
        {{"--bogus"}, "", Value("unrecognized arguments: --bogus"), true},
        {{"--json=1"}, "", Value("argument -j/--json: ignored explicit argument '1'"), true},
        {{"--no_color"}, "no_color", Value(true)},
        {{"-s", "-a"}, "services_alternate", Value(true)},
    };
    for (const auto& c : cases) {
        std::string label;
        for (const auto& w : c.words) label += w + " ";
        if (c.error) {
            // ADD_FAILURE records the failure without leaving the test, so the rows after it still
            // run. An exception of another type isn't caught here and ends the whole table.
            try {
                parse_cli_args(c.words);
                ADD_FAILURE() << "accepted: " << label;
            } catch (const OptionError& e) {
                // rfind with start position 0 can only match at the very beginning, so this is a
                // prefix test; a row may give just the first words, as "ambiguous option" does.
                EXPECT_EQ(std::string(e.what()).rfind(c.expected.as_text(), 0), 0u) << label << "-> " << e.what();
            }
            continue;
        }
        CliArgs a = parse_cli_args(c.words);
        EXPECT_EQ(a.get(c.dest), c.expected) << label << "-> " << a.get(c.dest).repr();
    }
    // The rows above only compare results with this constant and would not notice a change in its
    // text, so its length is checked separately.
    EXPECT_EQ(VBPIPQUZHXLLRWP.size(), 25u);
}

TEST(Seeds, HostFormsAndTlsNames) {
    struct Case {
        std::string host;
        bool tls;
        std::optional<std::string> tls_name;
        std::string expected;
        std::string printed;
    };
    // A host entry is a name, optionally followed by a port, or by a TLS name and a port; IPv6
    // addresses need brackets because they contain colons themselves. Entries are split at commas
    // without trimming, so "a, b" yields ' b' with its space. A bad entry drops only itself:
    // "a:70000,b" still returns b, and the message shows the full split list. The value decides
    // and not the number of digits: 0000000000000000000003000 is port 3000, while numbers too
    // large for 64 bits must be reported as out of range and not as invalid.
    const std::vector<Case> cases = {
        {"[::1]:3000", false, {}, "[('::1', 3000, None)]", ""},
        {"[::1]", false, {}, "[('::1', 3000, None)]", ""},
        {"[fe80::1]:tls1:4000", false, {}, "[('fe80::1', 4000, 'tls1')]", ""},
        {"a:tls1:4000", false, {}, "[('a', 4000, 'tls1')]", ""},
        {"a:tls1:4000", true, "other", "[('a', 4000, 'other')]", ""},
        {"a:tls1:4000", false, "other", "[('a', 4000, 'tls1')]", ""},  // -t applies only with TLS on
        {"a,b", false, {}, "[('a', 3000, None), ('b', 3000, None)]", ""},
        {"a, b", false, {}, "[('a', 3000, None), (' b', 3000, None)]", ""},
        {"h:3001", true, "n", "[('h', 3001, 'n')]", ""},
        {"a:x", false, {}, "[]", "host parse error invalid literal for int() with base 10: 'x' ['a:x']\n"},
        {"a:70000,b", false, {}, "[('b', 3000, None)]",
         "host parse error port out of range 0-65535: '70000' ['a:70000', 'b']\n"},
        // Numbers of 19 digits and more are numbers, only out of range.
        {"a:99999999999999999999", false, {}, "[]",
         "host parse error port out of range 0-65535: '99999999999999999999' ['a:99999999999999999999']\n"},
        {"a:-9223372036854775809", false, {}, "[]",
         "host parse error port out of range 0-65535: '-9223372036854775809' ['a:-9223372036854775809']\n"},
        {"a:0000000000000000000003000", false, {}, "[('a', 3000, None)]", ""},
    };
    for (const auto& c : cases) {
        Value merged;
        merged["host"] = c.host;
        merged["port"] = 3000;
        merged["tls_enable"] = c.tls;
        merged["tls_name"] = c.tls_name ? Value(*c.tls_name) : Value();
        // The message goes to standard output, not to the caller. Googletest allows one stdout
        // capture at a time, so each pass must end its own before the next begins, and ending it
        // before the checks keeps their failure reports visible.
        testing::internal::CaptureStdout();
        SeedList seeds = get_seeds(merged);
        std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(format_seed_list(seeds), c.expected) << c.host;
        EXPECT_EQ(printed, c.printed) << c.host;
    }
}

// The default port is checked only when an entry needs it: a has no port, takes 70000 and is
// refused, while b brings 3001 and survives.
TEST(Seeds, ADefaultPortThatDoesNotFitRefusesTheSeedsThatTakeIt) {
    Value merged;
    merged["host"] = "a,b:3001";
    merged["port"] = 70000;  // as a configuration file may set it
    testing::internal::CaptureStdout();
    SeedList seeds = get_seeds(merged);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(format_seed_list(seeds), "[('b', 3001, None)]");
    EXPECT_EQ(printed, "host parse error port out of range 0-65535: '70000' ['a', 'b:3001']\n");
}

// With the last argument true, false and None in the source count as not set: x stays true and the
// key "none" isn't even created. Zero does count as a value, so n goes from 1 to 0. The second
// call reuses the already merged target, and with the argument false the same source now turns x
// off.
TEST(ConfigMerge, FalseAndNoneNeverOverride) {
    Value target;
    target["a"]["x"] = true;
    target["a"]["n"] = 1;
    Value source;
    source["a"]["x"] = false;
    source["a"]["n"] = 0;  // zero is not false
    source["a"]["none"] = Value();
    merge_config(target, source, true);
    EXPECT_EQ(target.at("a").at("x"), Value(true));
    EXPECT_EQ(target.at("a").at("n"), Value(0));
    EXPECT_FALSE(target.at("a").contains("none"));
    merge_config(target, source, false);
    EXPECT_EQ(target.at("a").at("x"), Value(false));
}

// Flattening turns dashes into underscores and maps the log-analyser spelling onto log_analyzer,
// so one name is left to look up. With an instance name, the section carrying that suffix is read
// in place of the plain one. Empty texts differ by key: an empty tls-name becomes None, but an
// empty password stays an empty text and so remains distinct from one that was not given.
TEST(ConfigFlatten, InstanceSectionsAndEmptyTexts) {
    Value doc;
    doc["cluster"]["host"] = "plain";
    doc["cluster_prod"]["tls-name"] = "";
    doc["cluster_prod"]["password"] = "";
    doc["zvsh"]["log-analyser"] = true;
    Value plain = flatten_config(doc, std::nullopt);
    EXPECT_EQ(plain.at("host"), Value("plain"));
    EXPECT_EQ(plain.at("log_analyzer"), Value(true));
    EXPECT_FALSE(plain.contains("log_analyser"));
    Value prod = flatten_config(doc, std::string("prod"));
    EXPECT_FALSE(prod.contains("host"));  // the plain cluster section is not read
    EXPECT_TRUE(prod.at("tls_name").is_none());
    EXPECT_EQ(prod.at("password"), Value(""));
    EXPECT_EQ(prod.at("log_analyzer"), Value(true));  // zvsh stands in for zvsh_prod
}

TEST(ConfigFiles, IncludesMergeInSortedOrderOverTheIncluder) {
    test::TempDir dir;
    dir.write("inc/b/2.conf", "[cluster]\nport = 3002\n");
    dir.write("inc/a.conf", "[cluster]\nport = 3001\nuser = \"dir\"\n");
    dir.write("one.conf", "[cluster]\nuser = \"file\"\nhost = \"one\"\n");
    std::string main = dir.write("main.conf", "[include]\nfile = \"" + dir.path() + "/one.conf\"\ndirectory = \"" +
                                                   dir.path() + "/inc\"\n[cluster]\nhost = \"main\"\nport = 1\n");
    Value doc = load_config_file(main);
    EXPECT_EQ(doc.at("cluster").at("port"), Value(3002));   // inc/b/2.conf sorts after inc/a.conf
    EXPECT_EQ(doc.at("cluster").at("user"), Value("dir"));  // the directory comes after the file
    EXPECT_EQ(doc.at("cluster").at("host"), Value("one"));  // includes win over the includer
}

// Dots and brackets inside strings and comments are no nesting.
TEST(ConfigFiles, StringsAndCommentsDoNotCountAsNesting) {
    test::TempDir dir;
    // The same long runs are put into a comment, a basic string, a literal string, a multi-line
    // string and behind an escaped quote. The last one matters because a scan that took \" for the
    // end of the string would see the 200 dots after it as bare text.
    std::string dots(200, '.'), brackets(200, '[');
    std::string path = dir.write("ok.conf", "# " + dots + brackets + "\n[cluster]\nhost = \"" + dots + brackets +
                                                "\"\nuser = '" + dots + "'\ntls-name = \"\"\"\n" + brackets + "\n\"\"\"\n" +
                                                "tls-cafile = \"a\\\"" + dots + "\"\n[\"zvsh\"]\ntimeout = 2\n");
    Value doc = load_config_file(path);
    EXPECT_EQ(doc.at("cluster").at("host"), Value(dots + brackets));
    EXPECT_EQ(doc.at("zvsh").at("timeout"), Value(2));
}

// In the cycle, a includes b and b includes a again. The second visit to a fails inside b, is
// logged to standard error and skipped, so b and then a still finish and port 4 from the outer
// file is kept. Errors in the file asked for directly are different: they reach the caller as
// exceptions.
TEST(ConfigFiles, FailuresAreReportedNotHung) {
    test::TempDir dir;
    std::string a = dir.path() + "/a.conf";
    dir.write("a.conf", "[include]\nfile = \"" + dir.path() + "/b.conf\"\n[cluster]\nport = 4\n");
    dir.write("b.conf", "[include]\nfile = \"" + a + "\"\n");
    testing::internal::CaptureStderr();
    Value doc = load_config_file(a);  // the cycle is a failing include, logged, skipped
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(doc.at("cluster").at("port"), Value(4));
    EXPECT_NE(err.find("Config file parse error: " + a + " include cycle"), std::string::npos) << err;

    std::string bad = dir.write("bad.conf", "[cluster\nport = 1\n");
    EXPECT_THROW(load_config_file(bad), std::runtime_error);
    // This text is valid TOML, and json is also a command line option, but the zvsh section
    // doesn't accept it as a key. The full message is compared, so it must name the offending key.
    std::string json = dir.write("json.conf", "[zvsh]\njson = true\n");
    try {
        load_config_file(json);
        ADD_FAILURE();
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "Additional properties are not allowed ('json' was unexpected)");
    }
    // The port must be an integer in the file; a number in quotes is refused and not converted.
    std::string type = dir.write("type.conf", "[cluster]\nport = \"3000\"\n");
    EXPECT_THROW(load_config_file(type), std::runtime_error);
    // Unknown top-level sections are allowed; unknown keys of known ones are not.
    EXPECT_NO_THROW(load_config_file(dir.write("other.conf", "[elsewhere]\nx = 1\n[cluster_a]\nhost = \"h\"\n")));
    // The rules for cluster also hold for a section with an instance suffix, so the misspelled key
    // is caught here, while [elsewhere] above passes with a key nobody knows.
    EXPECT_THROW(load_config_file(dir.write("key.conf", "[cluster_a]\nhots = \"h\"\n")), std::runtime_error);
}

// Texts the TOML parser once aborted on (a malformed table header) or
// reached undefined behaviour with (characters beside the non-ASCII blanks
// where a blank may stand): each is a parse error naming its place, and
// such characters inside strings are kept. Run under the sanitizers too.
TEST(ConfigFiles, HostileTextIsAParseErrorNeverACrash) {
    test::TempDir dir;
    struct Case {
        std::string text, error;
    };
    const std::vector<Case> cases = {
        {"[= \"x\"\n", "expected bare key starting character or string delimiter, saw '=' (line 1, column 2)"},
        {"\xef\xbb\xbd\";t[o\n", "saw '\xef\xbb\xbd' (line 1, column 1)"},
        {"\xef\xbb\xbd\n", "(line 1, column 1)"},
        {"\xc2\xa1 = 1\n", "(line 1, column 1)"},
        {"[cluster]\n\xe2\xb3\xb0\n", "(line 2, column 1)"},
    };
    for (const Case& c : cases) {
        try {
            load_config_file(dir.write("hostile.conf", c.text));
            ADD_FAILURE() << c.text;
        } catch (const std::runtime_error& e) {
            // The expected part may stand anywhere in the message, unlike in the option table,
            // where it has to come first.
            EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
        }
    }
    // Characters beside the blanks are text inside strings.
    Value doc = load_config_file(dir.write("ok.conf", "[cluster]\nuser = \"\xc2\xa1\xef\xbb\xbd\xc3\xa9\"\n"));
    EXPECT_EQ(doc.at("cluster").at("user"), Value("\xc2\xa1\xef\xbb\xbd\xc3\xa9"));
}

}  // namespace conf_test
}  // namespace zv
