#include "lib/live_cluster/client/client_util.h"

#include <algorithm>
#include <stdexcept>

#include "lib/utils/logger.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.client.client_util"); }

}  // namespace

std::vector<std::string> info_to_list(const Value& value, std::string_view delimiter, int max_splits) {
    if (value.is_error()) {
        log().debug("info_to_list got an error value: " + value.as_error().message);
        return {};
    }
    if (!value.is_text()) return {};
    return split(value.as_text(), delimiter, max_splits);
}

Value info_to_tuple(const Value& value, std::string_view delimiter, int max_splits) {
    List items;
    for (auto& piece : info_to_list(value, delimiter, max_splits)) items.emplace_back(std::move(piece));
    return Value::tuple(std::move(items));
}

Value info_to_dict(const Value& value, std::string_view field_delimiter, std::string_view kv_delimiter, DropFields drop) {
    if (value.is_error()) {
        log().debug("info_to_dict got an error value: " + value.as_error().message);
        return value;
    }
    Value result = Value::empty_map();
    if (!value.is_text() || value.as_text().empty()) return result;
    std::vector<std::string> kept;
    for (auto& field : info_to_list(value, field_delimiter)) {
        if (field.find(kv_delimiter) != std::string::npos) {
            kept.push_back(std::move(field));
        } else if (drop == DropFields::Keep && !kept.empty()) {
            kept.back() += std::string(field_delimiter) + field;
        }
    }
    Map& m = result.as_map();
    // Runs of the same key merge into their sorted values joined by ",".
    size_t i = 0;
    while (i < kept.size()) {
        size_t at = kept[i].find(kv_delimiter);
        std::string key = kept[i].substr(0, at);
        std::vector<std::string> values{kept[i].substr(at + kv_delimiter.size())};
        size_t j = i + 1;
        for (; j < kept.size(); ++j) {
            size_t a2 = kept[j].find(kv_delimiter);
            if (kept[j].compare(0, a2, key) != 0 || a2 != key.size()) break;
            values.push_back(kept[j].substr(a2 + kv_delimiter.size()));
        }
        if (values.size() == 1) {
            m.set(Value(key), Value(values[0]));
        } else {
            std::sort(values.begin(), values.end());
            m.set(Value(key), Value(join(values, ",")));
        }
        i = j;
    }
    return result;
}

Value info_colon_to_dict(const Value& value) { return info_to_dict(value, ":"); }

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

std::optional<std::string> find_dns(const std::vector<std::string>& endpoints) {
    for (const auto& e : endpoints) {
        if (e.empty() || e[0] == '[' || (e[0] >= '0' && e[0] <= '9')) continue;
        return std::string(trim_view(std::string_view(e).substr(0, e.find(':'))));
    }
    return std::nullopt;
}

std::vector<std::string> parse_peers_string(const Value& value, char delimiter, char open, char close) {
    if (!value.is_text()) return {};
    std::string text = std::string(trim_view(value.as_text()));
    if (text.empty()) return {};
    if (text.front() == open && text.back() == close && text.size() >= 2) {
        text = text.substr(1, text.size() - 2);
        if (text.empty()) return {};
    }
    std::vector<std::string> items;
    std::string cur;
    int depth = 0;
    for (char c : text) {
        if (c == delimiter && depth == 0) {
            items.push_back(std::string(trim_view(cur)));
            cur.clear();
            continue;
        }
        if (c == open) ++depth;
        else if (c == close) {
            if (depth == 0) throw std::invalid_argument("unmatched '" + std::string(1, close) + "' in " + text);
            --depth;
        }
        cur += c;
    }
    if (!cur.empty()) items.push_back(std::string(trim_view(cur)));
    return items;
}

std::vector<Addr_Port_TLSName> flatten(const std::vector<PeerEntry>& entries) {
    std::vector<Addr_Port_TLSName> out;
    for (const auto& entry : entries) out.insert(out.end(), entry.begin(), entry.end());
    return out;
}

std::string remove_suffix(std::string_view text, std::string_view suffix) {
    std::string t = std::string(trim_view(text));
    if (!suffix.empty() && t.size() >= suffix.size() && t.compare(t.size() - suffix.size(), suffix.size(), suffix) == 0)
        return t.substr(0, t.size() - suffix.size());
    return t;
}

}  // namespace zv
