#include <gtest/gtest.h>

#include "lib/live_cluster/client/client_util.h"
#include "lib/live_cluster/client/node.h"
#include "lib/utils/common/raw_histogram.h"

namespace zv {
namespace {

TEST(InfoToDict, FieldsRunsAndRepeats) {
    struct Case { std::string in; DropFields drop; std::string kv; std::string expected; };
    const std::vector<Case> cases = {
        {"", DropFields::Drop, "=", "{}"},
        {"a;b=1", DropFields::Drop, "=", "{'b': '1'}"},
        {"a;b=1", DropFields::Keep, "=", "{'b': '1'}"},
        {"a=1;2;b=3", DropFields::Keep, "=", "{'a': '1;2', 'b': '3'}"},
        {"a=1;2;b=3", DropFields::Drop, "=", "{'a': '1', 'b': '3'}"},
        {"k=b;k=a", DropFields::Drop, "=", "{'k': 'a,b'}"},
        {"k=b;j=2;k=a", DropFields::Drop, "=", "{'k': 'a', 'j': '2'}"},
        {"x=1;y=2;x=3", DropFields::Drop, "=", "{'x': '3', 'y': '2'}"},
        {"a=b=c;=e;f=", DropFields::Drop, "=", "{'a': 'b=c', '': 'e', 'f': ''}"},
    };
    for (const auto& c : cases) EXPECT_EQ(info_to_dict(Value(c.in), ";", c.kv, c.drop).str(), c.expected) << c.in;
    // Distinct keys (runs merged count once) stay one text table; a key met
    // again further on needs the map's own replacing.
    for (const auto& [in, table] : std::vector<std::pair<std::string, bool>>{
             {"a=1;b=2", true}, {"k=b;k=a;j=1", true}, {"x=1;y=2;x=3", false}, {"", false}}) {
        Value d = info_to_dict(Value(in));
        EXPECT_EQ(d.as_map().texts() != nullptr, table) << in;
    }
    EXPECT_EQ(info_to_dict(Value("a:1;b:2"), ";", ":").str(), "{'a': '1', 'b': '2'}");
    EXPECT_EQ(info_colon_to_dict(Value("a=1:b=2")).str(), "{'a': '1', 'b': '2'}");
    Value err = Value::error("timed out");
    EXPECT_TRUE(info_to_dict(err).is_error());
    EXPECT_TRUE(info_to_dict_multi_level(err, {"ns"}).is_error());
    EXPECT_TRUE(info_to_list(err).empty());
}

TEST(InfoToDict, MultiLevelRecords) {
    Value r = info_to_dict_multi_level(Value("ns=test:roster=A,B;ns=bar:roster=null;junk"), {"ns"});
    EXPECT_EQ(r.str(), "{'test': {'ns': 'test', 'roster': 'A,B'}, 'bar': {'ns': 'bar', 'roster': 'null'}}");
}

TEST(InfoToList, SplitsKeepEmptyPieces) {
    EXPECT_EQ(info_to_list(Value("a;b;c"), ";", 1), (std::vector<std::string>{"a", "b;c"}));
    EXPECT_EQ(info_to_list(Value("")), (std::vector<std::string>{""}));
    EXPECT_EQ(info_to_list(Value("a;;b;")), (std::vector<std::string>{"a", "", "b", ""}));
    EXPECT_EQ(info_to_tuple(Value("a:b")).str(), "('a', 'b')");
}

TEST(Peers, BracketsEndpointsAndNames) {
    using V = std::vector<std::string>;
    EXPECT_EQ(parse_peers_string(Value("  [a, b] ")), (V{"a", "b"}));
    EXPECT_EQ(parse_peers_string(Value("a,,b,")), (V{"a", "", "b"}));
    EXPECT_EQ(parse_peers_string(Value("[x,[y,z]]")), (V{"x", "[y,z]"}));
    EXPECT_EQ(parse_peers_string(Value("x,[y,z]")), (V{"x", "[y,z]"}));
    EXPECT_EQ(parse_peers_string(Value("10.0.0.1:3000"), ':'), (V{"10.0.0.1", "3000"}));
    EXPECT_EQ(parse_peers_string(Value("[2001:db8::1]:3000"), ':'), (V{"[2001:db8::1]", "3000"}));
    EXPECT_THROW(parse_peers_string(Value("[a,b],[c,d]")), std::invalid_argument);
    EXPECT_TRUE(parse_peers_string(Value::error("x")).empty());
    EXPECT_EQ(find_dns({"10.0.0.1:3000", "[::1]:3000", "db1.example:3000"}), std::optional<std::string>("db1.example"));
    EXPECT_EQ(find_dns({}), std::nullopt);
    std::vector<PeerEntry> entries = {{{"h1", 1, {}}}, {{"h2", 2, {}}, {"h3", 3, {}}}, {{"h4", 4, {}}}};
    auto flat = flatten(entries);
    ASSERT_EQ(flat.size(), 4u);
    EXPECT_EQ(flat[2].host, "h3");
    EXPECT_EQ(remove_suffix("  10:00:00-GMT ", "-GMT"), "10:00:00");
}

TEST(RawHistogram, AllServerFormats) {
    auto old = [](const char* r) { return parse_raw_histogram("objsz", Value(r)).str(); };
    EXPECT_EQ(old("objsz,10,1,2,3;"), "{'histogram': 'objsz', 'width': 10, 'data': [1, 2, 3]}");
    EXPECT_EQ(old("objsz,10,1,2,3;x"), old("objsz,10,1,2,3;"));
    EXPECT_THROW(old("objsz,ten,1;"), std::invalid_argument);
    auto lin = [](const char* r) { return parse_raw_histogram("ttl", Value(r), HistogramScale::Linear, true).str(); };
    EXPECT_EQ(lin("units=u:bucket-width=1:buckets=1,2,3"), "{'histogram': 'ttl', 'units': 'u', 'width': 1, 'data': [1, 2, 3]}");
    EXPECT_EQ(lin("a=1:b=2"), "{}");
    EXPECT_THROW(lin("units=u:bucket-width=1"), std::invalid_argument);
    auto logh = [](const char* r) {
        return parse_raw_histogram("objsz", Value(r), HistogramScale::Logarithmic, true).str();
    };
    EXPECT_EQ(logh("units=u:[0-1)=4:[1-2)=7:[0-1)=5"),
              "{'units': 'u', 'data': {'0-1': '5', '1-2': '7'}, 'histogram': 'objsz'}");
    EXPECT_EQ(logh("buckets=1,2"), "{}");
    EXPECT_THROW(logh("units"), std::invalid_argument);
    // Without the newer family the scale is not consulted.
    EXPECT_EQ(parse_raw_histogram("objsz", Value("objsz,10,1;"), HistogramScale::Logarithmic, false).str(),
              "{'histogram': 'objsz', 'width': 10, 'data': [1]}");
    EXPECT_EQ(parse_raw_histogram("objsz", Value::error("down")).str(), "{}");
    EXPECT_FALSE(is_new_histogram_version("4.1.9.9"));
    EXPECT_FALSE(is_new_histogram_version(""));
    EXPECT_TRUE(is_new_histogram_version("4.2"));
    EXPECT_TRUE(is_new_histogram_version("4.2.0.0"));
}

}  // namespace
}  // namespace zv

namespace zv {
namespace {

using Ep = Addr_Port_TLSName;

TEST(PeersReply, EntriesPortsAndTlsNames) {
    struct Case {
        const char* reply;
        std::vector<PeerEntry> expected;
    };
    const std::optional<std::string> none;
    const Case cases[] = {
        {"7,3000,[[BB9,,[10.0.0.2:900,10.0.0.3]]]", {{Ep{"10.0.0.2", 900, none}, Ep{"10.0.0.3", 3000, none}}}},
        {"7,,[[BB9,,[db2.example]]]", {{Ep{"db2.example", 3000, "db2.example"}}}},
        {"7,800,[[BB9,tls-name-b,[[2001:db8::2]:900,[2001:db8::3]]]]",
         {{Ep{"2001:db8::2", 900, "tls-name-b"}, Ep{"2001:db8::3", 800, "tls-name-b"}}}},
        {"7,3000,[]", {}},
        {"7,3000", {}},
        {"7,3000,[[BB9,,[]],[BBA,],[BBB,,[10.0.0.4:x]]]", {{Ep{"10.0.0.4", 3000, none}}}},
        // The same peer text under another default port takes that port.
        {"7,801,[[BB9,tls-name-b,[[2001:db8::2]:900,[2001:db8::3]]]]",
         {{Ep{"2001:db8::2", 900, "tls-name-b"}, Ep{"2001:db8::3", 801, "tls-name-b"}}}},
        {"8,3000,[[BB9,,[10.0.0.2:900,10.0.0.3]]]", {{Ep{"10.0.0.2", 900, none}, Ep{"10.0.0.3", 3000, none}}}},
        {"8,3001,[[BB9,,[10.0.0.2:900,10.0.0.3]]]", {{Ep{"10.0.0.2", 900, none}, Ep{"10.0.0.3", 3001, none}}}},
    };
    for (const auto& c : cases) EXPECT_EQ(Node::info_peers_helper(Value(c.reply)), c.expected) << c.reply;
    EXPECT_THROW(Node::info_peers_helper(Value("7,x,[]")), std::invalid_argument);
    EXPECT_THROW(Node::info_peers_helper(Value("7,3000,[[a]]]")), std::invalid_argument);
}

// Replies in the servers' own form take a quicker road than any other
// text; a blank after each comma sends the same reply down the general one,
// and both must read the same entries, or fail alike. The lists follow
// each other as a crawl's nodes' lists do (one peer in, another out, the
// default port changing), which is what the quicker road counts on.
TEST(PeersReply, QuickAndGeneralReadingsAgree) {
    auto with_blanks = [](std::string text) {
        std::string out;
        for (char c : text) {
            out += c;
            if (c == ',') out += ' ';
        }
        return out;
    };
    const char* replies[] = {
        "1,3000,[[A1,,[10.0.0.1:3000]],[A2,,[10.0.0.2:3000]],[A3,,[10.0.0.3:3000]],[A4,,[10.0.0.4:3000]]]",
        "1,3001,[[A1,,[10.0.0.1:3000]],[A3,,[10.0.0.3:3000]],[A4,,[10.0.0.4:3000]],[A5,,[10.0.0.5:3000]]]",
        "1,3002,[[A1,,[10.0.0.1]],[A2,,[10.0.0.2:3000]],[A4,,[10.0.0.4:3000]],[A5,,[10.0.0.5:3000]]]",
        "1,3003,[[A1,,[10.0.0.1]],[A2,,[10.0.0.2:3000]],[A4,,[10.0.0.4:3000]],[A5,,[10.0.0.5:3000]]]",
        "1,3003,[[A1,,[10.0.0.1]],[A2,,[10.0.0.2:3000]],[A4,,[10.0.0.4:3000]],[A5,,[10.0.0.5:3000]],]",
        "1,3003,[[A1,,[10.0.0.1]],,[A2,,[10.0.0.2:3000]]]",
        "1,3003,[[A1,t1,[[2001:db8::1]:3000,[2001:db8::2]]],[A2,,[db2.example:4000,10.0.0.2]]]",
        "1,3003,[[A1,,[10.0.0.1]][A2,,[10.0.0.2]]]",
        "1,3003,[[A1,,[10.0.0.1]]],[A2]",
        "1,3003,[[A1,,[10.0.0.1]],[A2,,[10.0.0.2]]",
        "1,[3003],[[A1,,[10.0.0.1]]]",
        "1,3003,[]",
        "1,3003,[,]",
        "1,x,[[A1,,[10.0.0.1]]]",
    };
    for (int round = 0; round < 2; ++round)
        for (const char* reply : replies) {
            std::vector<PeerEntry> quick, general;
            std::string quick_error, general_error;
            try {
                quick = Node::info_peers_helper(Value(reply));
            } catch (const std::exception& e) {
                quick_error = e.what();
            }
            try {
                general = Node::info_peers_helper(Value(with_blanks(reply)));
            } catch (const std::exception& e) {
                general_error = with_blanks(e.what());
            }
            EXPECT_EQ(quick, general) << reply;
            EXPECT_EQ(quick_error.empty(), general_error.empty()) << reply << ": " << quick_error << general_error;
            if (!quick_error.empty()) continue;
            // The entries by their parses' ids are the same entries, in order.
            std::vector<PeerEntry> by_id;
            for (uint64_t id : Node::peer_ids_of({Value(reply)})) by_id.push_back(*Node::known_peer(id));
            EXPECT_EQ(by_id, quick) << reply;
        }
}

TEST(PeersReply, MergeKeepsEachEntryOnce) {
    std::vector<Value> replies{Value("1,3000,[[A,,[10.0.0.2:1]],[B,,[10.0.0.3:1]],[A,,[10.0.0.2:1]]]"),
                               Value("1,3000,[[B,,[10.0.0.3:1]],[C,,[10.0.0.4:1]]]")};
    auto merged = Node::aggregate_peers(replies);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[2], (PeerEntry{Ep{"10.0.0.4", 1, std::nullopt}}));
}

}  // namespace
}  // namespace zv
