// The reader of peers replies that one `ClientContext` owns: each distinct
// peer text is parsed once and kept under an id, and each reply is read
// against the one before it, since a crawl's nodes list much the same peers
// in much the same order. Its state is the context's own, so two clusters
// never step one cursor, and the parse table lives as long as the nodes
// that hold its ids.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/live_cluster/client/client_util.h"  // PeerEntry
#include "lib/utils/value.h"

namespace zv {

class PeerReplyReader {
public:
    PeerReplyReader();
    ~PeerReplyReader();
    PeerReplyReader(const PeerReplyReader&) = delete;
    PeerReplyReader& operator=(const PeerReplyReader&) = delete;

    // Every peer entry of a peers or alumni reply, in order; a reply that is
    // no text has none. Throws std::invalid_argument on a malformed one.
    std::vector<PeerEntry> entries(const Value& reply);
    // The entries of all the replies, each kept once, in the order first met.
    std::vector<PeerEntry> merged_entries(const std::vector<Value>& replies);
    // The ids of the replies' entries, in reply order with repeats, each
    // reply failing as `entries` fails on it. Equal ids are equal entries.
    std::vector<uint64_t> ids(const std::vector<Value>& replies);
    // The entry of an id, none once the parses kept have been let go.
    const PeerEntry* known(uint64_t id) const;

private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// The port text of a peers or service reply, all of it a number; else
// std::invalid_argument "invalid port '<text>'".
int parse_reply_port(const std::string& text);
// A host text without the brackets around it.
std::string strip_host_brackets(std::string s);

}  // namespace zv
