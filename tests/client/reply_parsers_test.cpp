#include <gtest/gtest.h>

#include <random>

#include "lib/live_cluster/client/client_context.h"
#include "lib/live_cluster/client/client_util.h"
#include "lib/live_cluster/client/node/node.h"
#include "lib/live_cluster/client/peer_reply_reader.h"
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
    // A count past what a value holds is damaged output, not a wrapped number.
    EXPECT_THROW(old("objsz,10,1701411834604692317316873037158841057280;"), std::invalid_argument);
    EXPECT_THROW(old("objsz,10,3333333333333333333333333333333333333331;"), std::invalid_argument);
    EXPECT_EQ(old("objsz,10,-170141183460469231731687303715884105728;"),
              "{'histogram': 'objsz', 'width': 10, 'data': [-170141183460469231731687303715884105728]}");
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
    PeerReplyReader reader;
    for (const auto& c : cases) EXPECT_EQ(reader.entries(Value(c.reply)), c.expected) << c.reply;
    EXPECT_THROW(reader.entries(Value("7,x,[]")), std::invalid_argument);
    EXPECT_THROW(reader.entries(Value("7,3000,[[a]]]")), std::invalid_argument);
}

// A blank after each comma: the same reply, which only the general road
// reads.
std::string with_blanks(std::string_view text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == ',') out += ' ';
    }
    return out;
}

// Replies in the servers' own form take a quicker road than any other
// text; a blank after each comma sends the same reply down the general one,
// and both must read the same entries, or fail alike. The lists follow
// each other as a crawl's nodes' lists do (one peer in, another out, the
// default port changing), which is what the quicker road counts on.
TEST(PeersReply, QuickAndGeneralReadingsAgree) {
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
    PeerReplyReader reader;
    for (int round = 0; round < 2; ++round)
        for (const char* reply : replies) {
            std::vector<PeerEntry> quick, general;
            std::string quick_error, general_error;
            try {
                quick = reader.entries(Value(reply));
            } catch (const std::exception& e) {
                quick_error = e.what();
            }
            try {
                general = reader.entries(Value(with_blanks(reply)));
            } catch (const std::exception& e) {
                general_error = with_blanks(e.what());
            }
            EXPECT_EQ(quick, general) << reply;
            EXPECT_EQ(quick_error.empty(), general_error.empty()) << reply << ": " << quick_error << general_error;
            if (!quick_error.empty()) continue;
            // The entries by their parses' ids are the same entries, in order.
            std::vector<PeerEntry> by_id;
            for (uint64_t id : reader.ids({Value(reply)})) by_id.push_back(*reader.known(id));
            EXPECT_EQ(by_id, quick) << reply;
        }
}

// A crawl's replies share most of their bytes with the reply before: the
// entries of the common start and end are taken from it, and only the part
// between is read. Each reading must still be the general road's own.
TEST(PeersReply, RepliesReadAgainstTheLastOne) {
    auto peer = [](int i, const std::string& address = "") {
        return "[B" + std::to_string(100 + i) + ",,[" + (address.empty() ? "10.0.1." + std::to_string(i) : address) +
               ":3000]]";
    };
    auto list = [&](int n, int skip, const std::string& middle = "") {
        std::string out = "5,3000,[";
        for (int i = 0; i < n; ++i) {
            if (i == skip) continue;
            if (out.back() != '[') out += ',';
            out += (i == n / 2 && !middle.empty()) ? middle : peer(i);
        }
        return out + "]";
    };
    std::vector<std::string> replies;
    for (int self = 0; self < 12; ++self) replies.push_back(list(12, self));  // each node leaves itself out
    replies.push_back(replies.back());                                           // the same reply again
    replies.push_back(list(12, -1, peer(6, "10.0.9.9")));                         // one address changed
    replies.push_back(list(12, -1, "[B106,,[]]"));                                // an entry without endpoints
    replies.push_back(list(12, -1, "[B106,,[10.0.1.6:3000]],[B200,,[10.0.2.1]]"));  // one more in the middle
    replies.push_back(list(12, -1, "[B106,,[[10.0.1.6:3000]]"));                  // brackets out of balance
    replies.push_back(list(12, -1, "[B106,,[10.0.1.6:x]]"));                      // a port that is no number
    replies.push_back("5,3001," + list(12, -1).substr(7));                       // another default port
    replies.push_back(list(12, -1) + "]");                                       // a closing bracket too many
    replies.push_back(list(12, 0));
    replies.push_back("6,3000," + list(12, 0).substr(7));                        // another generation
    replies.push_back(list(12, 11));
    // Each node giving its own port before the list, as nodes on ports of
    // their own do; then entries without ports, which take that port.
    for (int self = 0; self < 4; ++self)
        replies.push_back("5," + std::to_string(3000 + self * 1111) + "," + list(12, self).substr(7));
    std::string portless = list(12, -1);
    for (size_t at; (at = portless.find(":3000")) != std::string::npos;) portless.erase(at, 5);
    replies.push_back(portless);
    replies.push_back("5,41000," + portless.substr(7));
    replies.push_back("5,41000," + portless.substr(7));
    PeerReplyReader reader;
    auto read = [&reader](const std::string& reply, std::vector<PeerEntry>& entries) -> std::string {
        try {
            entries = reader.entries(Value(reply));
        } catch (const std::exception&) {
            return "failed";
        }
        return "";
    };
    // The quick readings one after another, as a crawl makes them; then
    // the general ones, each of which breaks such a chain.
    std::vector<std::vector<PeerEntry>> quick(replies.size()), by_id(replies.size());
    std::vector<std::string> quick_error(replies.size());
    for (size_t r = 0; r < replies.size(); ++r) {
        quick_error[r] = read(replies[r], quick[r]);
        if (!quick_error[r].empty()) continue;
        for (uint64_t id : reader.ids({Value(replies[r])})) by_id[r].push_back(*reader.known(id));
    }
    for (size_t r = 0; r < replies.size(); ++r) {
        std::vector<PeerEntry> slow;
        EXPECT_EQ(quick_error[r], read(with_blanks(replies[r]), slow)) << replies[r];
        EXPECT_EQ(quick[r], slow) << replies[r];
        if (quick_error[r].empty()) {
            EXPECT_EQ(by_id[r], quick[r]) << replies[r];
        }
    }
    // Byte changes anywhere: replies read one after another read as each
    // does on its own (after a reply that no quick road takes).
    std::mt19937 random(7);
    const std::string bytes = ",[]:a9 ";
    std::vector<std::string> changed;
    for (int i = 0; i < 600; ++i) {
        const char* ports[] = {"3000", "41000", "7", ""};
        std::string c = std::string("5,") + ports[random() % 4] + "," + list(12, i % 12).substr(7);
        if (i / 8 % 2 == 0)  // runs of entries that take the reply's port
            for (size_t at; (at = c.find(":3000")) != std::string::npos;) c.erase(at, 5);
        const size_t at = random() % c.size();
        switch (random() % 4) {
            case 0: c[at] = bytes[random() % bytes.size()]; break;
            case 1: c.erase(at, 1 + random() % 3); break;
            case 2: c.insert(at, 1, bytes[random() % bytes.size()]); break;
            default: break;  // unchanged: the next one is read against it
        }
        changed.push_back(c);
    }
    std::vector<std::vector<PeerEntry>> chained(changed.size());
    std::vector<std::string> chained_error(changed.size());
    for (size_t r = 0; r < changed.size(); ++r) chained_error[r] = read(changed[r], chained[r]);
    for (size_t r = 0; r < changed.size(); ++r) {
        std::vector<PeerEntry> alone, ignored;
        read(with_blanks(changed[r]), ignored);
        EXPECT_EQ(chained_error[r], read(changed[r], alone)) << changed[r];
        EXPECT_EQ(chained[r], alone) << changed[r];
    }
}

// Two clusters crawled side by side, their replies read in turn: the same
// peer texts under each cluster's own default port. Each context's reader
// follows its own cluster's replies, and the ids it gives name its own
// entries, after the other reader has read in between.
TEST(PeersReply, EachContextReadsItsOwnRepliesInTurn) {
    auto list = [](int port, int skip) {
        std::string out = "3," + std::to_string(port) + ",[";
        for (int i = 0; i < 8; ++i) {
            if (i == skip) continue;
            if (out.back() != '[') out += ',';
            out += "[N" + std::to_string(i) + ",,[10.0.0." + std::to_string(i) + "]]";
        }
        return out + "]";
    };
    ClientContext a, b;
    struct Read {
        std::vector<PeerEntry> want;
        std::vector<uint64_t> ids;
    };
    std::vector<Read> of_a, of_b;
    for (int self = 0; self < 8; ++self)
        for (auto [context, port, reads] : {std::tuple{&a, 3000, &of_a}, std::tuple{&b, 4000, &of_b}}) {
            const std::string reply = list(port, self);
            Read r;
            r.want = PeerReplyReader().entries(Value(with_blanks(reply)));
            ASSERT_EQ(r.want.size(), 7u);
            EXPECT_EQ(r.want[0][0].port, port);
            EXPECT_EQ(context->peer_reader().entries(Value(reply)), r.want) << reply;
            r.ids = context->peer_reader().ids({Value(reply)});
            reads->push_back(std::move(r));
        }
    for (auto [context, reads] : {std::pair{&a, &of_a}, std::pair{&b, &of_b}})
        for (const Read& r : *reads) {
            std::vector<PeerEntry> by_id;
            for (uint64_t id : r.ids) {
                const PeerEntry* entry = context->peer_reader().known(id);
                ASSERT_NE(entry, nullptr);
                by_id.push_back(*entry);
            }
            EXPECT_EQ(by_id, r.want);
        }
}

TEST(PeersReply, MergeKeepsEachEntryOnce) {
    std::vector<Value> replies{Value("1,3000,[[A,,[10.0.0.2:1]],[B,,[10.0.0.3:1]],[A,,[10.0.0.2:1]]]"),
                               Value("1,3000,[[B,,[10.0.0.3:1]],[C,,[10.0.0.4:1]]]")};
    auto merged = PeerReplyReader().merged_entries(replies);
    ASSERT_EQ(merged.size(), 3u);
    EXPECT_EQ(merged[2], (PeerEntry{Ep{"10.0.0.4", 1, std::nullopt}}));
}

}  // namespace
}  // namespace zv
