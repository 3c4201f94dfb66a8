// What the answer families of a fake node (vocab_*.cpp) share: the node's structured
// data, the error replies several families give, and the text and parameter forms
// the server's replies and requests use.
#pragma once

#include "fixture.h"
#include "vocab.h"

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zv::fake {

using json = nlohmann::ordered_json;

struct NodeData {
    json d = json::object();
    // Checkpoint save under way; the per-namespace progress lives in d["checkpoint"].
    bool saving = false;
    bool parked = false;
    long long park_ms = 0;
    long long park_for_ms = 0;  // the running save's time-out
    double park_until = 0;      // fake-clock time at which the park ends
};

namespace detail {

// ---- error replies (the detail is the text after the second colon) ----
inline constexpr const char* NS_NOT_FOUND = "ERROR:20:namespace not found";
inline constexpr const char* SET_NOT_FOUND = "ERROR:2:set not found";
inline constexpr const char* BAD_PARAM = "ERROR:4:invalid parameter";
inline constexpr const char* BAD_CONTEXT = "ERROR:4:invalid context";
inline constexpr const char* NOT_FOUND = "ERROR:2:not found";

// Children for range loops: a reference that outlives the loop, never a temporary.
const json& sub_obj(const json& obj, const char* key);
const json& sub_arr(const json& obj, const char* key);

// ---- text forms ----
std::string text(const json& v);
// Nested objects become dotted names ("heartbeat": {"mode": x} is "heartbeat.mode").
json flat(const json& obj);
std::string fields(const json& obj, char sep);
std::string join(const std::vector<std::string>& parts, const char* sep);
std::vector<std::string> split(const std::string& s, char sep);

// ---- request parameters: "<cmd>:k=v;k=v" ----
using Params = std::vector<std::pair<std::string, std::string>>;
Params params_after(const std::string& command, std::size_t offset);
Params params_of(const std::string& command);
const std::string* param(const Params& p, const std::string& key);
// True when every parameter's key is one of the allowed ones.
bool only(const Params& p, std::initializer_list<const char*> allowed);
bool all_digits(const std::string& s);

// ---- the node's data ----
NodeData& data(Node& n);
json& root(Node& n);
json& obj_at(json& parent, const char* key);
json& list_at(json& parent, const char* key);
json* find_key(json& obj, const std::string& key);
json* find_ns(Node& n, const std::string& ns);
bool from(const Node& n, std::string_view gate);
// The selector word of namespace configuration and index commands.
const char* ns_selector(const Node& n);
const char* index_selector(const Node& n);
std::vector<std::string> namespace_names(Node& n);

// ---- set-commands ----
// Sets an existing parameter of a flat configuration map; false when it has none of that name.
bool set_existing(json& cfg, const std::string& key, const std::string& value);
// The one parameter of a set-command that is not one of the named words.
std::optional<std::pair<std::string, std::string>> the_parameter(const Params& p,
                                                                 std::initializer_list<const char*> words);

// The XDR context of the configuration commands (vocab_xdr.cpp).
vocab::Answer get_config_xdr(Node& n, const Params& p);
vocab::Answer set_config_xdr(Node& n, const Params& p);

}  // namespace detail

}  // namespace zv::fake
