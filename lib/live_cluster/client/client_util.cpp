/*
 * Turns info replies and peer lists, which arrive as delimited text, into lists and maps, and
 * supplies hashes for endpoints and this host's addresses. The info functions build on one
 * another: info_to_list() splits, info_to_dict() makes one map of key-value fields, and
 * info_to_dict_multi_level() runs it on each record. The peers functions split at the delimiter
 * only outside brackets, so nested groups stay whole for a further split. Several functions work
 * on views into the caller's text, which has to outlive the result where views are returned.
 */
#include "lib/live_cluster/client/client_util.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <stdexcept>

#include "lib/utils/logger.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.client.client_util"); }

// Whether the fields' keys (before the delimiter) differ, runs of one key
// counting once. An open-addressed set of positions: some 8 bytes a field.
bool all_keys_distinct(const std::vector<std::string_view>& fields, std::string_view kv_delimiter) {
    auto key_of = [&](size_t i) { return fields[i].substr(0, fields[i].find(kv_delimiter)); };
    // A power of two, so that `& (slots - 1)` wraps a probe round the table, and at least twice
    // the number of fields, so that a free slot always ends the probe. Ten fields need 20 slots
    // and get 32.
    size_t slots = 16;
    while (slots < 2 * fields.size()) slots *= 2;
    constexpr uint32_t empty = UINT32_MAX;
    std::vector<uint32_t> set(slots, empty);
    std::hash<std::string_view> hash;
    for (size_t i = 0; i < fields.size(); ++i) {
        std::string_view key = key_of(i);
        // Only neighbours are skipped. In "a=1;a=2;b=1;a=3" the second a is passed over, but the
        // last one meets the stored a and the answer is false.
        if (i > 0 && key_of(i - 1) == key) continue;  // a run merges into one field
        for (size_t s = hash(key) & (slots - 1);; s = (s + 1) & (slots - 1)) {
            if (set[s] == empty) {
                set[s] = static_cast<uint32_t>(i);
                break;
            }
            // Slots hold positions, so the key is cut out again for the comparison; a different
            // key in the slot just moves the probe on.
            if (key_of(set[s]) == key) return false;
        }
    }
    return true;
}

}  // namespace

std::vector<std::string> info_to_list(const Value& value, std::string_view delimiter, int max_splits) {
    // Errors and other non-text values both end as an empty list, so a caller who must tell them
    // apart has to check before calling.
    if (value.is_error()) {
        log().debug("info_to_list got an error value: " + value.as_error().message);
        return {};
    }
    if (!value.is_text()) return {};
    return split(value.as_text(), delimiter, max_splits);
}

// An error becomes an empty tuple, since the splitting is left to info_to_list().
Value info_to_tuple(const Value& value, std::string_view delimiter, int max_splits) {
    List items;
    for (auto& piece : info_to_list(value, delimiter, max_splits)) items.emplace_back(std::move(piece));
    return Value::tuple(std::move(items));
}

Value info_to_dict(const Value& value, std::string_view field_delimiter, std::string_view kv_delimiter, DropFields drop) {
    if (value.is_error()) {
        log().debug("info_to_dict got an error value: " + value.as_error().message);
        // Unlike info_to_list(), hands the error back, so the result is not a map in every case.
        // Values that are neither error nor text give an empty map.
        return value;
    }
    Value result = Value::empty_map();
    if (!value.is_text() || value.as_text().empty()) return result;
    // Fields are views into the reply: a reply of a million fields is not
    // copied piece by piece before its map is built.
    const std::string_view text = value.as_text();
    std::vector<std::string_view> kept;
    // Counts the pieces first so the vector is allocated once. The count is an upper bound, since
    // pieces without a key-value delimiter may not be kept.
    if (!field_delimiter.empty()) {
        size_t n = 1;
        for (size_t at = text.find(field_delimiter); at != std::string_view::npos;
             at = text.find(field_delimiter, at + field_delimiter.size()))
            ++n;
        kept.reserve(n);
    }
    for (size_t start = 0;;) {
        // An empty delimiter would be found at every position, so it is taken to mean that the
        // whole text is one field.
        size_t end = field_delimiter.empty() ? std::string_view::npos : text.find(field_delimiter, start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view field = text.substr(start, end - start);
        // In "a=1;b;c=2" the piece b has no "=". With DropFields::Keep it joins the field before
        // it and a becomes "1;b"; otherwise it is left out. Before the first kept field there is
        // nothing to join, so such a piece is left out either way.
        if (field.find(kv_delimiter) != std::string_view::npos) {
            kept.push_back(field);
        } else if (drop == DropFields::Keep && !kept.empty()) {
            // The field and its delimiter join the kept field before it; in
            // the reply they follow it directly.
            kept.back() = std::string_view(kept.back().data(), field.data() + field.size() - kept.back().data());
        }
        if (end == text.size()) break;
        start = end + field_delimiter.size();
    }
    // Runs of the same key merge into their sorted values joined by ",".
    struct Field {
        std::string_view key, value;
        std::string merged;  // a run's joined values, when the run has more than one
    };
    // Reads the field at i together with the neighbours that share its key, and moves i past them
    // all, so the loops below have no step of their own.
    auto next_field = [&](size_t& i) {
        size_t at = kept[i].find(kv_delimiter);
        Field f{kept[i].substr(0, at), kept[i].substr(at + kv_delimiter.size()), {}};
        size_t j = i + 1;
        // The delimiter's position is compared first, so key "a" does not match a field "ab=1".
        while (j < kept.size() && kept[j].find(kv_delimiter) == f.key.size() && kept[j].substr(0, f.key.size()) == f.key)
            ++j;
        if (j > i + 1) {
            std::vector<std::string> values;
            for (size_t k = i; k < j; ++k)
                values.emplace_back(kept[k].substr(kept[k].find(kv_delimiter) + kv_delimiter.size()));
            // Sorted as text, not as numbers: "p=9;p=10" gives "10,9".
            std::sort(values.begin(), values.end());
            f.merged = join(values, ",");
            f.value = f.merged;
        }
        i = j;
        return f;
    };
    // Distinct keys (what a reply normally holds) go into one text table; a
    // key seen again further on replaces the earlier value in its place, as
    // a map of values does it.
    if (all_keys_distinct(kept, kv_delimiter)) {
        auto table = std::make_shared<TextTable>();
        table->reserve(kept.size(), text.size());
        bool fits = true;
        for (size_t i = 0; i < kept.size() && fits;) {
            Field f = next_field(i);
            fits = table->add(f.key, f.value);
        }
        // If the table refuses a field, it is dropped half built and all fields are read again
        // into the ordinary map below.
        if (fits) return Value(Map(std::move(table)));
    }
    Map& m = result.as_map();
    // For "a=1;b=2;a=3" the two a fields are not neighbours, so they do not merge: the second
    // set() leaves a as "3".
    for (size_t i = 0; i < kept.size();) {
        Field f = next_field(i);
        m.set(Value(f.key), Value(f.value));
    }
    return result;
}

Value info_colon_to_dict(const Value& value) { return info_to_dict(value, ":"); }

// With key "ns", "ns=x:n=1;ns=y:n=2" split at ";" and ":" gives two entries, x and y, each holding
// its whole record, ns included. A record is entered once under the value of each listed key it
// has, is left out if it has none, and replaces an earlier record of the same value.
Value info_to_dict_multi_level(const Value& value, const std::vector<std::string>& keys,
                               std::string_view record_delimiter, std::string_view field_delimiter, DropFields drop) {
    if (value.is_error()) return value;
    Value result = Value::empty_map();
    if (!value.is_text() || value.as_text().empty()) return result;
    for (const auto& record_text : info_to_list(value, record_delimiter)) {
        Value record = info_to_dict(Value(record_text), field_delimiter, "=", drop);
        if (!record.is_map() || record.empty()) continue;
        for (const auto& key : keys) {
            if (const Value* kv = record.find(Value(key))) result.as_map().set(*kv, record);
        }
    }
    return result;
}

namespace {

template <class Text>
std::optional<std::string> first_name(const std::vector<Text>& endpoints) {
    for (const auto& e : endpoints) {
        if (e.empty() || e[0] == '[' || (e[0] >= '0' && e[0] <= '9')) continue;
        std::string_view v(e);
        return std::string(trim_view(v.substr(0, v.find(':'))));
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> find_dns(const std::vector<std::string>& endpoints) { return first_name(endpoints); }
std::optional<std::string> find_dns_view(const std::vector<std::string_view>& endpoints) { return first_name(endpoints); }

// The views point into `whole`, so its text has to stay alive as long as the items are used.
std::vector<std::string_view> split_peers_view(std::string_view whole, char delimiter, char open, char close) {
    std::vector<std::string_view> items;
    split_peers_view(whole, items, delimiter, open, close);
    return items;
}

// Clears `items` but keeps its room, so a caller can pass the same vector again and again.
// "[[a,b],c]" loses its outer pair and gives "[a,b]" and "c", because the comma inside the inner
// pair is at depth 1.
void split_peers_view(std::string_view whole, std::vector<std::string_view>& items, char delimiter, char open,
                      char close) {
    items.clear();
    std::string_view text = trim_view(whole);
    if (text.empty()) return;
    if (text.size() >= 2 && text.front() == open && text.back() == close) {
        text = text.substr(1, text.size() - 2);
        if (text.empty()) return;
    }
    size_t start = 0;
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == delimiter && depth == 0) {
            items.push_back(trim_view(text.substr(start, i - start)));
            start = i + 1;
            continue;
        }
        if (c == open) {
            ++depth;
        } else if (c == close) {
            if (depth == 0) throw std::invalid_argument("unmatched '" + std::string(1, close) + "' in " + std::string(text));
            --depth;
        }
    }
    // A delimiter at the very end adds no item, whereas two in a row do give an empty one: "a,,b"
    // has three items and "a," has one.
    if (start < text.size()) {
        std::string_view last = text.substr(start);
        // A trailing piece of only blanks counts, as it always has; an empty one does not.
        if (!last.empty()) items.push_back(trim_view(last));
    }
}

// Copies the pieces, so the result does not depend on the value's lifetime. An unmatched closing
// bracket still throws from here.
std::vector<std::string> parse_peers_string(const Value& value, char delimiter, char open, char close) {
    if (!value.is_text()) return {};
    std::vector<std::string> out;
    for (std::string_view piece : split_peers_view(value.as_text(), delimiter, open, close)) out.emplace_back(piece);
    return out;
}

// Mixes in the TLS name only when there is one. A field that takes part in comparing endpoints
// must not make equal ones hash differently.
size_t EndpointHash::operator()(const Addr_Port_TLSName& e) const noexcept {
    size_t h = std::hash<std::string>{}(e.host);
    h ^= std::hash<int>{}(e.port) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    if (e.tls_name) h ^= std::hash<std::string>{}(*e.tls_name) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

// Each step mixes in the hash so far, so the order of the endpoints counts.
size_t PeerEntryHash::operator()(const PeerEntry& entry) const noexcept {
    size_t h = entry.size();
    for (const auto& e : entry) h ^= EndpointHash{}(e) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

std::vector<Addr_Port_TLSName> flatten(const std::vector<PeerEntry>& entries) {
    std::vector<Addr_Port_TLSName> out;
    for (const auto& entry : entries) out.insert(out.end(), entry.begin(), entry.end());
    return out;
}

// Blanks are trimmed before the comparison, so " node.conf " without ".conf" is "node". The suffix
// is taken off once at most, and the text comes back trimmed even when it does not match.
std::string remove_suffix(std::string_view text, std::string_view suffix) {
    std::string t = std::string(trim_view(text));
    if (!suffix.empty() && t.size() >= suffix.size() && t.compare(t.size() - suffix.size(), suffix.size(), suffix) == 0)
        return t.substr(0, t.size() - suffix.size());
    return t;
}

std::vector<std::string> host_addresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (const ifaddrs* i = list; i; i = i->ifa_next) {
        // An interface can be listed without an address, so the pointer is checked before its
        // family is read.
        if (!i->ifa_addr || (i->ifa_flags & IFF_LOOPBACK)) continue;
        char text[INET6_ADDRSTRLEN] = {};
        if (i->ifa_addr->sa_family == AF_INET) {
            const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            if (!inet_ntop(AF_INET, &a->sin_addr, text, sizeof text)) continue;
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            const auto* a = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
            // Link-local IPv6 addresses mean something only on their own link, so they do not
            // identify the host to others.
            if (IN6_IS_ADDR_LINKLOCAL(&a->sin6_addr) || !inet_ntop(AF_INET6, &a->sin6_addr, text, sizeof text))
                continue;
        } else {
            continue;
        }
        out.emplace_back(text);
    }
    // The loop skips entries with continue and does not return, so the list is released here once
    // for every entry read; `text` has already been copied out.
    freeifaddrs(list);
    return out;
}

}  // namespace zv
