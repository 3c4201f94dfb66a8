/*
 * Checks the TLS helper functions through plain input and output tables: protocol lists,
 * certificate name matching, key file passwords and serial numbers. No connection is opened.
 * Errors are compared by their full text, so a change of wording in the helpers breaks these
 * tests.
 */
#include "lib/live_cluster/client/wire/ssl_util.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace zv {
namespace ssl_util_test {

TEST(TlsProtocols, ListSyntax) {
    auto v = parse_tls_protocols("all -TLSv1");
    EXPECT_FALSE(v.tls1_0);
    EXPECT_TRUE(v.tls1_1 && v.tls1_2);
    // Entries apply from left to right: everything is cleared first, then one version is added.
    v = parse_tls_protocols("-all +TLSv1.2");
    EXPECT_EQ(v.count(), 1);
    EXPECT_TRUE(v.tls1_2);
    // No list and a blank list both mean TLSv1.2 alone.
    v = parse_tls_protocols(std::nullopt);
    EXPECT_TRUE(v.tls1_2 && v.count() == 1);
    v = parse_tls_protocols("  ");
    EXPECT_TRUE(v.tls1_2 && v.count() == 1);
    // Removing an unsupported protocol is accepted; only asking for one is an error.
    EXPECT_NO_THROW(parse_tls_protocols("-SSLv3 TLSv1.2"));
    struct Bad {
        const char* list;
        const char* message;
    };
    // The first list enables nothing, the second fails on letter case, and the last is refused
    // although a valid entry follows.
    for (auto b : std::vector<Bad>{{"-TLSv1.1", "Wrong protocol entries"},
                                   {"tlsv1.2", "Wrong protocol entry tlsv1.2"},
                                   {"SSLv3", "Protocol SSLv3 not supported"},
                                   {"+SSLv2 TLSv1.2", "Protocol SSLv2 not supported (RFC 6176)"}}) {
        try {
            parse_tls_protocols(std::string(b.list));
            ADD_FAILURE() << b.list;
        } catch (const SSLContextError& e) {
            EXPECT_STREQ(e.what(), b.message);
        }
    }
}

TEST(DnsnameMatch, WildcardRules) {
    struct Case {
        const char* pattern;
        const char* host;
        bool match;
    };
    // A star stays within the leftmost label and never crosses a dot. Alone it needs a non-empty
    // label, but beside other characters it may match nothing, so a*.b.c accepts a.b.c. After an
    // xn-- prefix, or in a later label, it is compared literally.
    for (auto c : std::vector<Case>{
             {"*.b.c", "a.B.c", true},      {"*.b.c", "b.c", false},          {"*.b.c", "x.a.b.c", false},
             {"a*.b.c", "a.b.c", true},     {"a*.b.c", "abc.b.c", true},      {"a*.b.c", "xbc.b.c", false},
             {"*c.b.c", "abc.b.c", true},   {"xn--a*.b.c", "xn--a*.b.c", true}, {"xn--a*.b.c", "xn--ab.b.c", false},
             {"a.*.c", "a.*.c", true},      {"a.*.c", "a.b.c", false},        {"", "a", false},
             {"ZVNODE", "zvnode", true},    {"10.0.0.1", "10.0.0.1", true},   {"*", "host", true},
             {"*", "a.b", false},
         })
        EXPECT_EQ(dnsname_match(c.pattern, c.host), c.match) << c.pattern << " vs " << c.host;
    try {
        dnsname_match("**.b.c", "a.b.c");
        FAIL();
    } catch (const SSLContextError& e) {
        EXPECT_STREQ(e.what(), "too many wildcards in certificate Subject: '**.b.c'");
    }
}

TEST(KeyfilePassword, References) {
    // An environment value is kept as it is, spaces included, while literal passwords and file
    // contents are trimmed.
    setenv("ZV_TEST_KEYPASS", " spaced ", 1);
    EXPECT_EQ(resolve_keyfile_password("env:ZV_TEST_KEYPASS"), " spaced ");
    EXPECT_EQ(resolve_keyfile_password("  plain  "), "plain");
    std::string path = testing::TempDir() + "zv_keypass.txt";
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read back.
    std::ofstream(path) << "\n  from-file \n";
    EXPECT_EQ(resolve_keyfile_password(" file:" + path + " "), "from-file");
    // Clears a value the test process may have inherited.
    unsetenv("ZV_TEST_MISSING_VAR");
    try {
        resolve_keyfile_password("env:ZV_TEST_MISSING_VAR");
        FAIL();
    } catch (const SSLContextError& e) {
        EXPECT_STREQ(e.what(),
                     "Invalid keyfile_password env:ZV_TEST_MISSING_VAR \nFailed to read environment variable: "
                     "'ZV_TEST_MISSING_VAR'");
    }
    try {
        resolve_keyfile_password("file:/nonexistent/zv");
        FAIL();
    } catch (const SSLContextError& e) {
        EXPECT_STREQ(e.what(),
                     "Invalid keyfile_password file:/nonexistent/zv \nFailed to read file: No such file or directory");
    }
}

TEST(Serial, Normalized) {
    EXPECT_EQ(normalize_serial_hex("00AB01"), "ab01");
    // Leading zeros are dropped, but a serial of zero keeps one digit.
    EXPECT_EQ(normalize_serial_hex("00"), "0");
}

}  // namespace ssl_util_test
}  // namespace zv
