// Small pieces the output methods of every family share: the like-pattern
// filter over names, the selection's node names and ids as sources, and
// printing a rendering that may be empty.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/utils/regex.h"
#include "lib/utils/util.h"
#include "lib/view/cluster_like.h"
#include "lib/view/core_view.h"

namespace zv::view_support {

// Names the like-patterns select; every name when there are none.
class LikeFilter {
public:
    explicit LikeFilter(const std::vector<std::string>& patterns) {
        if (!patterns.empty()) regex_.emplace(compile_likes(patterns));
    }
    bool matches(std::string_view name) const { return !regex_ || regex_->search(name); }
    bool active() const { return regex_.has_value(); }

private:
    std::optional<Regex> regex_;
};

// No value, or an empty map or list.
inline bool empty_data(const Value& v) { return v.is_none() || ((v.is_map() || v.is_sequence()) && v.size() == 0); }

inline Value node_names_of(ClusterLike& cluster, const OutputNodeSelection& with_) {
    return to_value(cluster.get_node_names(with_));
}
inline Value node_ids_of(ClusterLike& cluster, const OutputNodeSelection& with_) {
    return to_value(cluster.get_node_ids(with_));
}

inline void print_rendered(const std::optional<std::string>& text) {
    if (text) CoreView::print_result(std::string_view(*text));
}

// The map's entries whose key `keep` accepts, in order.
template <class Pred>
Value filtered_map(const Value& map, Pred keep) {
    Map out;
    if (!map.is_map()) return Value(std::move(out));
    for (const auto& [k, v] : map.as_map())
        if (keep(k, v)) out.set(k, v);
    return Value(std::move(out));
}

// {0: item 0, 1: item 1, ...} over a list (or a map's values).
inline Value by_position(const std::vector<Value>& items) {
    Map out;
    for (size_t i = 0; i < items.size(); ++i) out.set(Value(static_cast<Int>(i)), items[i]);
    return Value(std::move(out));
}

// The map's entries as an indexed source {0: {key 1: value 1}, ...}, keeping
// those whose key the filter selects.
inline Value indexed_source(const Value& map, const LikeFilter& like) {
    std::vector<Value> items;
    if (map.is_map())
        for (const auto& [k, v] : map.as_map())
            if (like.matches(k.str())) items.push_back(Value(Map{{k, v}}));
    return by_position(items);
}

}  // namespace zv::view_support
