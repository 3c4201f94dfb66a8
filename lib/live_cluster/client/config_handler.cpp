/*
 * Turns a schema file into answers about a server's configuration: which names lie below a context
 * path, and what values a parameter takes. The constructor lists a directory, chooses a file for
 * the build and parses it once; the later queries read that parsed tree and do not change it. Each
 * query goes through walk, which translates every path word to its schema spelling and descends
 * one level at a time, and list answers are translated back to command spelling. Name lists are
 * cached under a mutex, while types are built anew by configTypeFactory on each call. Without a
 * loaded schema the queries give empty answers.
 */
#include "lib/live_cluster/client/config_handler.h"

#include <unistd.h>

#include <algorithm>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "lib/utils/constants.h"
#include "lib/utils/json_reader.h"
#include "lib/utils/logger.h"
#include "lib/utils/regex.h"
#include "lib/utils/text.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.client.config_handler"); }

// Command spelling -> schema spelling (contexts and parameters alike).
constexpr std::pair<std::string_view, std::string_view> kSpellings[] = {
    {"namespace", "namespaces"}, {"set", "sets"},           {"dc", "dcs"},
    {"ignore-bin", "ignore-bins"}, {"ignore-set", "ignore-sets"}, {"ship-bin", "ship-bins"},
    {"ship-set", "ship-sets"},
};

// A name not in the table passes unchanged, so a path may use either spelling: "namespace" becomes
// "namespaces", and "namespaces" stays as it is.
std::string to_schema(const std::string& name) {
    for (auto [cmd, sch] : kSpellings)
        if (name == cmd) return std::string(sch);
    return name;
}

std::string to_command(const std::string& name) {
    for (auto [cmd, sch] : kSpellings)
        if (name == sch) return std::string(cmd);
    return name;
}

// The shared fallback for absent keys. It has static lifetime because member hands out references;
// a temporary default would leave them dangling.
const Value kNone;
// The schema's keywords, made once: a lookup over a large schema then
// allocates nothing.
const Value kType("type"), kOneOf("oneOf"), kItems("items"), kProperties("properties"), kDynamic("dynamic"),
    kEnum("enum"), kDefault("default"), kMinimum("minimum"), kMaximum("maximum");

const Value& member(const Value& entry, const Value& key) { return entry.get(key, kNone); }

bool type_is(const Value& entry, const char* type) {
    const Value& t = member(entry, kType);
    return t.is_text() && t.as_text() == type;
}

// Tells contexts from parameters by form: an object, an array whose items are objects, or an entry
// with alternatives. An array of strings is therefore a parameter.
bool is_subcontext(const Value& entry) {
    if (!entry.is_map()) return false;
    if (type_is(entry, "object")) return true;
    if (type_is(entry, "array")) return type_is(member(entry, kItems), "object");
    return entry.contains(kOneOf);
}

const Value& empty_map() {
    static const Value empty = Value::empty_map();
    return empty;
}

// The names below one context entry: a part of the schema itself, or, for
// a context given as alternatives, their merge kept in `merged` (the one
// copy a lookup makes, and only of the alternatives).
const Value& unpack(const Value& entry, std::deque<Value>& merged) {
    if (!entry.is_map()) throw std::runtime_error("schema entry is not an object");
    if (entry.contains(kOneOf) && !entry.contains(kType)) {
        // The deque matters here: the recursive call below may append further merges while `out`
        // is still in use, and appending to a deque leaves references to its elements valid. A
        // vector could move them.
        Value& out = merged.emplace_back(Value::empty_map());
        for (const Value& alt : member(entry, kOneOf).as_list()) {
            const Value& part = unpack(alt, merged);
            // An alternative that unpacks to something other than a map, such as an object without
            // properties, adds no names and does not stop the merge.
            if (!part.is_map()) continue;
            for (const auto& [k, v] : part.as_map()) out.as_map().set(k, v);
        }
        return out;
    }
    if (type_is(entry, "object")) return member(entry, kProperties);
    if (type_is(entry, "array")) return member(member(entry, kItems), kProperties);
    return entry;
}

// Reads a whole text as a signed decimal, with white space allowed around it but not inside: " -42
// " gives -42, while "4 2", "+" and "" are refused. `out` is written only on success.
bool parse_decimal(std::string_view s, Int& out) {
    auto is_ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
    while (!s.empty() && is_ws(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ws(s.back())) s.remove_suffix(1);
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    // The length is checked before any arithmetic, so the running value stays below 10^36. Leading
    // zeros count towards the 36 characters.
    if (s.empty() || s.size() > 36) return false;
    Int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + (c - '0');
    }
    out = neg ? -v : v;
    return true;
}

bool regex_matches_at_start(const std::string& pattern, const std::string& text) {
    try {
        // The group keeps the anchor in force for the whole pattern: without it, "a|b" would
        // anchor only "a". The end is left open, so pattern "a" also accepts "ab".
        return Regex("\\A(?:" + pattern + ")").search(text);
    } catch (const RegexError&) {
        // A pattern that does not compile matches nothing, so each text checked against it is
        // refused.
        return false;
    }
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string reduce_build(const std::string& build) {
    std::string out;
    int dots = 0;
    for (char c : build) {
        if (c == '.' && ++dots == 3) break;
        out += c;
    }
    return out;
}

}  // namespace

// Accepts an integer or its decimal text, since typed commands deliver text; both bounds are
// inclusive. With min 0 and max 10, "10" passes and "11" does not.
bool IntConfigType::validate(const Value& value) const {
    Int v = 0;
    if (value.is_text()) {
        if (!parse_decimal(value.as_text(), v)) return false;
    } else if (value.is_int()) {
        v = value.as_int();
    } else {
        return false;
    }
    return min <= v && v <= max;
}

std::string IntConfigType::text() const {
    return "Int(min: " + int_to_string(min) + ", max: " + int_to_string(max) + ")";
}

// The pointer form of dynamic_cast gives null for another kind of type, so comparing an integer
// type with a string type is false, not an exception. The default value counts towards equality
// too.
bool IntConfigType::equals(const BaseConfigType& other) const {
    auto* o = dynamic_cast<const IntConfigType*>(&other);
    return o && o->min == min && o->max == max && o->dynamic == dynamic && o->default_value == default_value;
}

bool StringConfigType::validate(const Value& value) const {
    if (!value.is_text()) return false;
    return !regex || regex_matches_at_start(*regex, value.as_text());
}

bool StringConfigType::equals(const BaseConfigType& other) const {
    auto* o = dynamic_cast<const StringConfigType*>(&other);
    return o && o->regex == regex && o->dynamic == dynamic && o->default_value == default_value;
}

bool EnumConfigType::validate(const Value& value) const {
    // The comparison is exact, letter case included, unlike the one for booleans.
    return value.is_text() && values.count(value.as_text()) > 0;
}

std::string EnumConfigType::text() const {
    std::string out = "Enum([";
    bool first = true;
    // The values come out in the set's sorted order, not in the order the schema lists them.
    for (const auto& v : values) {
        if (!first) out += ", ";
        out += v;
        first = false;
    }
    return out + "])";
}

bool EnumConfigType::equals(const BaseConfigType& other) const {
    auto* o = dynamic_cast<const EnumConfigType*>(&other);
    return o && o->values == values && o->dynamic == dynamic && o->default_value == default_value;
}

bool BoolConfigType::validate(const Value& value) const {
    if (value.is_bool()) return true;
    if (!value.is_text()) return false;
    std::string t = lower(value.as_text());
    return t == "true" || t == "false";
}

bool BoolConfigType::equals(const BaseConfigType& other) const {
    auto* o = dynamic_cast<const BoolConfigType*>(&other);
    return o && o->dynamic == dynamic && o->default_value == default_value;
}

std::shared_ptr<const BaseConfigType> configTypeFactory(const Value& given) {
    const Value* entry = &given;
    // An entry with neither a type nor an enum is taken as a list of alternatives, and the first
    // one that has a type stands for the whole parameter.
    if (!given.contains(kType) && !given.contains(kEnum)) {
        entry = nullptr;
        const Value& alts = member(given, kOneOf);
        if (alts.is_list())
            for (const Value& alt : alts.as_list())
                if (alt.contains(kType)) {
                    entry = &alt;
                    break;
                }
        if (!entry) throw ConfigTypeError("ConfigTypeFactory does not support value: " + given.str());
    }
    // The chosen alternative's own flag wins; otherwise the flag beside the alternatives applies.
    // With neither there is no sensible answer, and the exception is the one get_types turns into
    // a null type.
    const Value* dyn = entry->find(kDynamic);
    if (!dyn) dyn = given.find(kDynamic);
    if (!dyn) throw std::out_of_range("dynamic");
    bool dynamic = dyn->truthy();
    Value def = member(*entry, kDefault);

    // Tested before the type, because an entry may carry both: a "string" entry with an enum must
    // become an enumeration, not a free string.
    if (const Value* e = entry->find(kEnum)) {
        std::set<std::string> values;
        bool fold = false;
        for (const Value& v : e->as_list()) values.insert(v.str());
        // A list that gives its words in both cases is folded to one: "info", "INFO", "debug",
        // "DEBUG" end as "debug", "info". Other lists keep their spelling.
        fold = values.count("info") && values.count("INFO");
        if (fold) {
            std::set<std::string> lowered;
            for (const auto& v : values) lowered.insert(lower(v));
            values = std::move(lowered);
        }
        return std::make_shared<EnumConfigType>(std::move(values), dynamic, def);
    }
    const Value& t = member(*entry, kType);
    std::string type = t.is_text() ? t.as_text() : t.str();
    if (type == "string") return std::make_shared<StringConfigType>(std::nullopt, dynamic, def);
    if (type == "integer")
        return std::make_shared<IntConfigType>(entry->at(kMinimum).as_int(),
                                               entry->at(kMaximum).as_int(), dynamic, def);
    if (type == "boolean") return std::make_shared<BoolConfigType>(dynamic, def);
    // A list of strings is treated as one free text, with no check of its elements. Arrays of
    // anything else fall through to the error below.
    if (type == "array" && type_is(member(*entry, kItems), "string"))
        return std::make_shared<StringConfigType>(std::nullopt, dynamic, def);
    throw ConfigTypeError("ConfigTypeFactory does not support type: " + type);
}

namespace {

// Collects names in order of first appearance; the set only answers whether a name has been met,
// as its own order would be alphabetical.
struct NameUnion {
    std::vector<std::string> names;
    std::set<std::string, std::less<>> seen;
    void add(const std::vector<std::string>& list) {
        for (const auto& name : list)
            if (seen.insert(name).second) names.push_back(name);
    }
};

}  // namespace

std::vector<std::string> merged_params(const ConfigSchemas& schemas, const ContextPath& path) {
    NameUnion params;
    for (const auto* schema : schemas) params.add(schema->get_params(path));
    // The explicit move is needed: a member of a local object is not moved implicitly on return,
    // so without it the list would be copied.
    return std::move(params.names);
}

std::vector<std::string> merged_dynamic_subcontexts(const ConfigSchemas& schemas, const ContextPath& path) {
    NameUnion subs;
    for (const auto* schema : schemas) subs.add(schema->get_subcontext(path));
    std::vector<std::string> kept;
    ContextPath below = path;
    // Adds one slot at the end of the path, which the loop overwrites for each sub-context instead
    // of building a new path every time.
    below.emplace_back();
    for (const auto& sub : subs.names) {
        below.back() = sub;
        bool dynamic = false;
        // Every schema is asked, not just the one that named the sub-context, until one has a
        // dynamic parameter directly below it. A schema that lacks the path answers with an empty
        // list.
        for (const auto* schema : schemas) dynamic = dynamic || !schema->get_params(below).empty();
        if (dynamic) kept.push_back(sub);
    }
    return kept;
}

std::string choose_schema_file(const std::vector<std::string>& files, const std::string& build) {
    std::vector<std::string> versions;
    for (const auto& f : files)
        if (f.size() > 5 && f.ends_with(".json")) versions.push_back(f.substr(0, f.size() - 5));
    // The target has at most three version parts, like a schema file name of the form
    // "7.1.0.json", so a fourth part in the build does not affect the choice.
    std::string target = reduce_build(build);
    auto cmp = [](const std::string& a, const std::string& b) {
        try {
            return compare_versions(a, b) < 0;
        } catch (const VersionCompareError&) {
            return a < b;
        }
    };
    std::sort(versions.begin(), versions.end(), cmp);
    if (versions.empty()) return {};
    std::string chosen = versions.front();
    for (const auto& v : versions) {
        try {
            if (compare_versions(v, target) <= 0) chosen = v;
        } catch (const VersionCompareError&) {
        }
    }
    return chosen + ".json";
}

std::string schema_directory_for(const std::string& executable) {
    namespace fs = std::filesystem;
    std::error_code ec;
    std::vector<fs::path> candidates;
    if (!executable.empty()) {
        fs::path exe(executable);
        // The build tree keeps the schema files next to the binary; an
        // install puts them under <prefix>/share/zvsh beside <prefix>/bin.
        candidates.push_back(exe.parent_path() / CONFIG_SCHEMAS_HOME);
        candidates.push_back(exe.parent_path().parent_path() / "share" / "zvsh" / CONFIG_SCHEMAS_HOME);
    }
    candidates.push_back(fs::path("/usr/local/share/zvsh") / CONFIG_SCHEMAS_HOME);
    candidates.push_back(fs::path("/usr/share/zvsh") / CONFIG_SCHEMAS_HOME);
    for (const auto& c : candidates)
        if (fs::is_directory(c, ec)) return c.string();
    // When no candidate is a directory, the first is still returned, so the handler's debug
    // message names a concrete place. The list cannot be empty, as the two system places are
    // always added.
    return candidates.front().string();
}

std::string default_schema_directory() {
    std::error_code ec;
    // On Linux this link names the running binary, however it was started. If it cannot be read,
    // the empty path leaves only the system places to try.
    std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return schema_directory_for(ec ? std::string() : exe.string());
}

JsonDynamicConfigHandler::JsonDynamicConfigHandler(const std::string& directory, std::string build)
    : BaseConfigHandler(std::move(build)) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec))
        files.push_back(it->path().filename().string());
    // Catches a failure to open the directory as well as one partway through the listing. A
    // partial list is dropped, since the best match might be missing from it.
    if (ec) {
        log().debug("JsonConfigHandler: Cannot list schema directory " + directory + ": " + ec.message());
        return;
    }
    std::string file;
    try {
        // The accessor is called through `this` because the parameter of the same name hides it
        // and has already been moved from.
        file = choose_schema_file(files, this->build());
    } catch (const std::exception& e) {
        log().debug(std::string("JsonConfigHandler: Cannot choose a schema: ") + e.what());
        return;
    }
    if (file.empty()) {
        log().debug("JsonConfigHandler: No schema files in " + directory);
        return;
    }
    std::string path = (fs::path(directory) / file).string();
    log().debug("JsonConfigHandler: Using server config schema " + path);
    try {
        std::string text = read_file(path);
        if (text.empty()) throw std::runtime_error("empty schema file");
        schema_ = parse_json(text);
        if (!schema_.is_map()) throw std::runtime_error("schema is not an object");
    } catch (const std::exception& e) {
        log().debug("JsonConfigHandler: Failed to load " + path + ": " + e.what());
        // Drops a value that parsed but is not an object, so that a failed load leaves nothing
        // behind.
        schema_ = Value();
        return;
    }
    schema_file_ = path;
    // Set last, after every early return, so the flag is true only when schema_ holds an object.
    init_successful_ = true;
}

// Follows the path from the top-level properties: for {"namespace"} it finds "namespaces" and
// steps to the names inside it. An unknown word gives an empty map, but a malformed schema throws.
// The answer refers into schema_ or `merged`, so it is not a copy.
const Value& JsonDynamicConfigHandler::walk(const ContextPath& path, std::deque<Value>& merged) const {
    if (!init_successful_) return empty_map();
    const Value* current = &member(schema_, kProperties);
    for (const auto& word : path) {
        if (!current->is_map()) throw std::runtime_error("schema context is not an object");
        const Value* entry = current->find(Value(to_schema(word)));
        if (!entry) return empty_map();
        current = &unpack(*entry, merged);
    }
    // The loop checks a level only before descending from it, so the last level reached needs its
    // own check, for instance a context without properties.
    if (!current->is_map()) throw std::runtime_error("schema context is not an object");
    return *current;
}

std::vector<std::string> JsonDynamicConfigHandler::get_subcontext(const ContextPath& path) const {
    {
        // The lock covers only the lookup, and is taken again to store. Two threads may compute
        // the same path at once, which costs time but gives the same list, as the schema no longer
        // changes.
        std::lock_guard<std::mutex> lock(cache_mutex_);
        if (auto it = subcontext_cache_.find(path); it != subcontext_cache_.end()) return it->second;
    }
    std::vector<std::string> out;
    try {
        std::deque<Value> merged;
        const Value& ctx = walk(path, merged);
        for (const auto& [name, entry] : ctx.as_map())
            if (is_subcontext(entry)) out.push_back(to_command(name.str()));
    } catch (const std::exception& e) {
        log().debug(std::string("JsonConfigHandler: get_subcontext failed: ") + e.what());
        // Discards names gathered before the failure. The empty list is cached like any other
        // answer, so a broken context is walked and logged once rather than at each request.
        out.clear();
    }
    std::lock_guard<std::mutex> lock(cache_mutex_);
    subcontext_cache_[path] = out;
    return out;
}

// With `dynamic` false every name of the context is listed, sub-contexts included. The flag is
// part of the cache key, as the two lists differ.
std::vector<std::string> JsonDynamicConfigHandler::get_params(const ContextPath& path, bool dynamic) const {
    {
        std::lock_guard<std::mutex> lock(cache_mutex_);
        if (auto it = params_cache_.find({path, dynamic}); it != params_cache_.end()) return it->second;
    }
    std::vector<std::string> out;
    try {
        std::deque<Value> merged;
        const Value& ctx = walk(path, merged);
        for (const auto& [name, entry] : ctx.as_map()) {
            const Value& is_dynamic = member(entry, kDynamic);
            // Only a real boolean true counts. An entry without the flag, as a plain sub-context
            // would be, is skipped.
            if (dynamic && !(is_dynamic.is_bool() && is_dynamic.truthy())) continue;
            out.push_back(to_command(name.str()));
        }
    } catch (const std::exception& e) {
        log().debug(std::string("JsonConfigHandler: get_params failed: ") + e.what());
        out.clear();
    }
    std::lock_guard<std::mutex> lock(cache_mutex_);
    params_cache_[{path, dynamic}] = out;
    return out;
}

// Gives one result per asked name, in the order asked, duplicates included; without a schema the
// list is empty rather than full of nulls. Unlike the name queries, it lets the exceptions of walk
// and ConfigTypeError reach the caller.
ConfigTypes JsonDynamicConfigHandler::get_types(const ContextPath& path, const std::vector<std::string>& params) const {
    ConfigTypes out;
    if (!init_successful_) return out;
    std::deque<Value> merged;
    const Value& ctx = walk(path, merged);
    for (const auto& name : params) {
        const Value* entry = ctx.find(Value(to_schema(name)));
        std::shared_ptr<const BaseConfigType> type;
        if (entry) {
            try {
                type = configTypeFactory(*entry);
            } catch (const std::out_of_range&) {
                std::string where;
                for (const auto& w : path) where += (where.empty() ? "" : ".") + w;
                log().debug("JsonConfigHandler: Missing key in the schema of parameter " + name + " in context " +
                            where);
            }
        }
        out.emplace_back(name, std::move(type));
    }
    return out;
}

}  // namespace zv
