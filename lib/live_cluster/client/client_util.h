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
// A list of peer entries (each a list of endpoints) and endpoints, flat.
using PeerEntry = std::vector<Addr_Port_TLSName>;
std::vector<Addr_Port_TLSName> flatten(const std::vector<PeerEntry>& entries);
// The trimmed text without the suffix.
std::string remove_suffix(std::string_view text, std::string_view suffix);

}  // namespace zv
