// Parsers of info reply text (key=value fields, records, bracketed endpoint
// lists) and small helpers the node and cluster code share. Each tolerates
// an error value in place of the text, so a failed reply passes through.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/conf.h"
#include "lib/utils/value.h"

namespace zv {

enum class DropFields { Keep, Drop };

// map key -> value (texts), or the error value itself.
Value info_to_dict(const Value& value, std::string_view field_delimiter = ";", std::string_view kv_delimiter = "=",
                   DropFields drop = DropFields::Drop);
// map key value -> record map, or the error value itself.
Value info_to_dict_multi_level(const Value& value, const std::vector<std::string>& keys,
                               std::string_view record_delimiter = ";", std::string_view field_delimiter = ":",
                               DropFields drop = DropFields::Drop);
Value info_colon_to_dict(const Value& value);
// Pieces split at the delimiter (at most `max_splits` times when positive);
// an error value gives an empty list.
std::vector<std::string> info_to_list(const Value& value, std::string_view delimiter = ";", int max_splits = 0);
Value info_to_tuple(const Value& value, std::string_view delimiter = ":", int max_splits = 0);
// The host of the first endpoint that is a name.
std::optional<std::string> find_dns(const std::vector<std::string>& endpoints);
// Items split only outside brackets. Throws std::invalid_argument on an
// unmatched closing bracket.
std::vector<std::string> parse_peers_string(const Value& value, char delimiter = ',', char open = '[', char close = ']');
// The same split as views into `text`, which must outlive them: the peers
// parser walks a reply's levels without copying any of them.
std::vector<std::string_view> split_peers_view(std::string_view text, char delimiter = ',', char open = '[',
                                               char close = ']');
// Into `items` (cleared first), so that a loop reuses one vector's room.
void split_peers_view(std::string_view text, std::vector<std::string_view>& items, char delimiter = ',',
                      char open = '[', char close = ']');
std::optional<std::string> find_dns_view(const std::vector<std::string_view>& endpoints);
// A list of peer entries (each a list of endpoints) and endpoints, flat.
using PeerEntry = std::vector<Addr_Port_TLSName>;
// Hashes for sets of endpoints and of peer entries.
struct EndpointHash {
    size_t operator()(const Addr_Port_TLSName& e) const noexcept;
};
struct PeerEntryHash {
    size_t operator()(const PeerEntry& entry) const noexcept;
};
std::vector<Addr_Port_TLSName> flatten(const std::vector<PeerEntry>& entries);
// The trimmed text without the suffix.
std::string remove_suffix(std::string_view text, std::string_view suffix);

// This host's own addresses, as text: every address configured on an
// interface other than a loopback one, IPv4 and IPv6, but IPv6 link-local
// ones (the set `hostname -I` prints, read without starting a process).
// Empty when they cannot be read.
std::vector<std::string> host_addresses();

}  // namespace zv
