/*
 * Creates and deletes secondary indexes from the words of a shell command. Creation has two
 * routes: a leading bin type leads to create(), which indexes a bin, a compiled expression or ZEL
 * source, while a line without one goes to _do_default, which builds a set-based index. Each route
 * checks its values, fetches the node builds to see which features can be used, prompts, and then
 * sends one call through change_principal. Deletion follows the same path, but its prompt can
 * first gather key counts from the nodes. Values come from mods, while the raw words show what
 * mods cannot: modifiers typed without a value and repeated ctx items.
 */
#include "lib/live_cluster/manage/manage_sindex_controller.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "lib/live_cluster/manage/manage_value_check.h"
#include "lib/utils/base64.h"
#include "lib/utils/constants.h"
#include "lib/utils/logger.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"
#include "lib/view/core_view.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.manage_sindex_controller"); }

const char* const kCreateUsage =
    "<bin-type> <index-name> ns <ns> [set <set>] [bin <bin-name>] [in <index-type>] [ctx <ctx-item> [. . .]] "
    "[ctx_base64 <context>] [exp_base64 <expression>] [zel '<zel-expression>'] [zel_b64 <zel-expression>]\n"
    "        manage sindex create <index-name> ns <ns> set <set>";

// Also marks where a ctx list ends, since ctx_words receives this set through the controller's
// modifiers. A new modifier has to be added here, or its word and value after "ctx" would be read
// as context items. If it does not apply to set-based indexes, it also belongs in the list of
// rejected words in _do_default.
const std::vector<std::string> kCreateModifiers = {"bin", "set", "in", "ctx", "exp_base64", "ctx_base64", "zel", "zel_b64"};

// Gives nullopt both for a modifier that was not typed and for one typed without a value. Callers
// that must tell the two apart also look at the raw words with has_word.
std::optional<std::string> first_of(const ModifierMap& mods, const std::string& name) {
    auto it = mods.find(name);
    if (it == mods.end() || it->second.empty()) return std::nullopt;
    return it->second.front();
}

bool has_word(const Words& words, std::string_view w) { return std::find(words.begin(), words.end(), w) != words.end(); }

// The ctx items as typed, repeats included: every word after "ctx" up to
// the next modifier word.
std::vector<std::string> ctx_words(const Words& words, const std::set<std::string>& modifiers) {
    std::vector<std::string> items;
    bool in_ctx = false;
    for (const auto& w : words) {
        // "ns" is tested by name because it is a required modifier and not part of
        // kCreateModifiers. For "ctx list_index(0) list_index(0) in list" the two equal items are
        // kept and "in" switches collecting off, so "list" is not taken as a third.
        if (modifiers.count(w) || w == "ns") {
            in_ctx = w == "ctx";
            continue;
        }
        if (in_ctx) items.push_back(w);
    }
    return items;
}

// ---------------------------------------------------------------- ctx text

std::int64_t to_int(const std::string& text) {
    std::string_view s = trim_view(text);
    std::int64_t v = 0;
    const char* begin = s.data();
    // std::from_chars accepts a leading minus but not a plus, so the plus is stepped over here.
    if (!s.empty() && s.front() == '+') ++begin;
    auto [ptr, ec] = std::from_chars(begin, s.data() + s.size(), v);
    // The whole trimmed text has to be consumed: " +12 " gives 12, while "12a" stops at the letter
    // and throws. A number outside the 64-bit range sets ec and throws as well.
    if (s.empty() || ec != std::errc() || ptr != s.data() + s.size())
        throw ShellException("invalid literal for int() with base 10: '" + text + "'");
    return v;
}

double to_double(const std::string& text) {
    std::string s(trim_view(text));
    char* end = nullptr;
    double v = s.empty() ? 0 : std::strtod(s.c_str(), &end);
    // strtod stops quietly at the first character it cannot use, so "1.5x" is caught by comparing
    // end with the end of the text. Empty text is tested separately because strtod is not called
    // for it and end stays null.
    if (s.empty() || end != s.c_str() + s.size()) throw ShellException("could not convert string to float: '" + text + "'");
    return v;
}

// The text between "<name>(" found in `text` and the last ")".
std::optional<std::string> wrapped(std::string_view text, std::string_view name) {
    std::string open = std::string(name) + "(";
    size_t at = text.find(open);
    if (at == std::string_view::npos) return std::nullopt;
    size_t start = at + open.size();
    // Searching from the back keeps parentheses inside the value. For "int(5)" the start is 4 and
    // the last ")" is at 5, which gives "5". "int()" gives an empty string rather than nullopt, so
    // the conversion in particle reports the error.
    size_t close = text.rfind(')');
    if (close == std::string_view::npos || close < start) return std::nullopt;
    return std::string(text.substr(start, close - start));
}

// Chooses the value's type from its wrapper: "int(5)" becomes the integer 5, while a bare "5"
// falls through to the end and stays a string. Once a wrapper is recognised, bad content throws
// instead of falling back to a string, so a typing mistake such as "bool(yes)" is not silently
// used as text.
ZVValue particle(const std::string& text) {
    if (auto x = wrapped(text, "float")) return ZVDouble(to_double(*x));
    if (auto x = wrapped(text, "int")) return ZVInt(to_int(*x));
    if (auto x = wrapped(text, "bool")) {
        std::string b = lower(*x);
        if (b == "true") return ZVBool(true);
        if (b == "false") return ZVBool(false);
        throw ShellException("Unable to parse bool " + *x);
    }
    if (auto x = wrapped(text, "bytes")) {
        try {
            return ZVBytes(base64_decode(*x));
        } catch (const std::exception& e) {
            throw ShellException(std::string("Unable to decode base64 encoded bytes : ") + e.what());
        }
    }
    return ZVString(text);
}

// "<name>(" + digits with an optional "-" + ")" at the start of the item.
std::optional<std::int64_t> int_argument(std::string_view item, std::string_view name) {
    std::string open = std::string(name) + "(";
    if (item.substr(0, open.size()) != open) return std::nullopt;
    size_t i = open.size();
    size_t start = i;
    if (i < item.size() && item[i] == '-') ++i;
    // Marks the first digit after the optional minus, so "list_index(-)" is refused for having no
    // digits. For "list_index(-1)" the scan starts at 11, digits is 12, and the loop stops at the
    // ")" at 13, so "-1" is passed to to_int. A mismatch returns nullopt and lets parse_ctx_item
    // try its other forms, but a number too large for 64 bits throws from to_int.
    size_t digits = i;
    while (i < item.size() && std::isdigit(static_cast<unsigned char>(item[i]))) ++i;
    if (i == digits || i >= item.size() || item[i] != ')') return std::nullopt;
    return to_int(std::string(item.substr(start, i - start)));
}

// "<name>(" + anything up to the last ")" at the start of the item.
std::optional<std::string> value_argument(std::string_view item, std::string_view name) {
    std::string open = std::string(name) + "(";
    if (item.substr(0, open.size()) != open) return std::nullopt;
    // The last ")" is used so that a typed value keeps its own parentheses: "map_key(int(5))"
    // yields "int(5)", where the first ")" would cut it to "int(5".
    size_t close = item.rfind(')');
    if (close == std::string_view::npos || close < open.size()) return std::nullopt;
    return std::string(item.substr(open.size(), close - open.size()));
}

// Maps each feature name to whether the given builds support it. create() reads the entries for
// its own checks and also passes the whole map to info_sindex_create, so the key strings are
// shared with that call and must not be renamed here alone.
std::map<std::string, bool> sindex_features(const Value& builds) {
    return check_version_support({{"cdt_indexing", std::string(SERVER_SINDEX_ON_CDT_FIRST_VERSION)},
                                  {"expression_indexing", std::string(SERVER_SINDEX_ON_EXP_FIRST_VERSION)},
                                  {"namespace_query_selector_support",
                                   std::string(SERVER_INFO_NAMESPACE_SELECTOR_VERSION)},
                                  {"integer_type_support", std::string(SERVER_SINDEX_INTEGER_TYPE_FIRST_VERSION)},
                                  {"zel_indexing", std::string(SERVER_SINDEX_ON_ZEL_FIRST_VERSION)}},
                                 builds);
}

void strict_base64(const std::string& text, const std::string& what) {
    try {
        // Decoded only to find errors early; the result is dropped and the caller goes on to send
        // the text as typed.
        base64_decode(text);
    } catch (const std::exception& e) {
        throw ShellException("Unable to parse " + what + " '" + text + "': " + e.what());
    }
}

// Whether any of the builds has the major and minor version given.
bool any_build_is(const Value& builds, std::string_view major_minor) {
    if (!builds.is_map()) return false;
    for (const auto& [node, build] : builds.as_map()) {
        if (!build.is_text()) continue;
        auto parts = split(build.as_text(), ".");
        if (parts.size() >= 2 && parts[0] + "." + parts[1] == major_minor) return true;
    }
    return false;
}

Int indexed_keys(const Value& stats) {
    Int total = 0;
    if (!stats.is_map()) return total;
    for (const auto& [node, s] : stats.as_map()) {
        if (!s.is_map()) continue;
        // The count is looked up under "entries" or "keys", with 0 as the default. Nodes whose
        // reply is not a map are left out of the sum, so replies of 100 and 50 plus one failed
        // node give 150.
        Value v = get_value_from_dict(s, {"entries", "keys"}, Value(0), ValueType::Int);
        if (v.is_int()) total += v.as_int();
    }
    return total;
}

}  // namespace

// Tries each form in turn; a nullopt from a helper means only that the item is not of that form.
// The helpers compare the name together with its "(", at the start of the trimmed item.
// "map_key(int(5))" fails the list and index forms, then value_argument yields "int(5)" and
// particle turns it into an integer key. "list_index(abc)" matches nothing and ends in the error
// below, which shows the item.
CTXItem parse_ctx_item(std::string_view text) {
    std::string_view item = trim_view(text);
    if (auto n = int_argument(item, "list_index")) return ListIndex(*n);
    if (auto n = int_argument(item, "list_rank")) return ListRank(*n);
    if (auto v = value_argument(item, "list_value")) return ListValue(particle(*v));
    if (auto n = int_argument(item, "map_index")) return MapIndex(*n);
    if (auto n = int_argument(item, "map_rank")) return MapRank(*n);
    if (auto v = value_argument(item, "map_key")) return MapKey(particle(*v));
    if (auto v = value_argument(item, "map_value")) return MapValue(particle(*v));
    throw ShellException("Unable to parse ctx item " + std::string(item));
}

// ---------------------------------------------------------------- sindex

ManageSIndexController::ManageSIndexController() {
    set_help(CommandHelp({"Create and delete secondary indexes. It should be used in conjunction with the \"show "
                          "sindex\" or \"info sindex\" command."},
                         {.short_msg = "Create and delete secondary indexes"}));
    add_controller<ManageSIndexCreateController>("create");
    add_controller<ManageSIndexDeleteController>("delete");
}

// ---------------------------------------------------------------- create

namespace {
// Used for the controller itself and for every bin-type command, so asking for help on any of them
// shows the same text.
CommandHelp create_help() {
    return CommandHelp(
        {"Create a new secondary index"},
        {.usage = kCreateUsage,
         .modifiers = {
             ModifierHelp("bin-type", "The bin type of the provided <bin-name>. One of: integer, string, geo2dsphere, "
                                      "or blob. 'numeric' is a deprecated alias for 'integer' (deprecated as of "
                                      "server 8.2) and is still accepted. Omit bin-type entirely and provide 'set "
                                      "<set>' to create a set-based index (requires server >= 8.1.2)."),
             ModifierHelp("index-name", "Name of the secondary index to be created. Should be 20 characters or less "
                                        "and not contain \":\" or \";\"."),
             ModifierHelp("ns", "Name of namespace to create the secondary index on."),
             ModifierHelp("set", "Name of set to create the secondary index on."),
             ModifierHelp("bin", "Name of bin to create secondary index on."),
             ModifierHelp("in", "Specifies how the secondary index is to collect keys. list: Use the elements of a "
                                "list as keys. mapkeys: Use the keys of a map as keys. mapvalues: Use the values of a "
                                "map as keys. [default: Use the contents of a bin as keys.]"),
             ModifierHelp("ctx", "A list of context items describing how to index into a CDT. Possible values "
                                 "include: list_index(<int>) list_rank(<int>) list_value(<value>), map_index(<int>), "
                                 "map_rank(<int>) map_key(<value>), and map_value(<value>). Where <value> i <string>, "
                                 "int(<int>), bool(<bool>), or bytes(<base64>) a base64 encoded byte array (no "
                                 "quotes)."),
             ModifierHelp("ctx_base64", "The base64 encoding of the context. Cannot be used with 'ctx' modifier."),
             ModifierHelp("exp_base64", "The base64 encoding of the expression. ctx, ctx_base64 and bin will not be "
                                        "allowed when exp_base64 is specified."),
             ModifierHelp("zel", "ZEL (Zorvan Expression Language) source for the server to compile, e.g. zel '$.a:INT "
                                 "+ $.b:INT'. Surround it with single quotes: without them the expression is split on "
                                 "spaces, a '#' truncates it and a ';' ends the command. Even inside quotes a "
                                 "backslash escapes the character after it, so use 'zel_b64' for source containing "
                                 "backslashes. bin, ctx, ctx_base64, exp_base64 and zel_b64 will not be allowed when "
                                 "zel is specified. Requires server >= 8.2."),
             ModifierHelp("zel_b64", "The base64 encoding of ZEL source. Same as 'zel' but pre-encoded, so the command "
                                     "parser cannot alter it. bin, ctx, ctx_base64, exp_base64 and zel will not be "
                                     "allowed when zel_b64 is specified. Requires server >= 8.2.")}});
}
}  // namespace

ManageSIndexCreateController::ManageSIndexCreateController() : meta_getter_(shared_cluster()) {
    modifiers = {kCreateModifiers.begin(), kCreateModifiers.end()};
    // "line" holds the words before the first modifier. create() and _do_default both call front()
    // on it for the index name without testing for an empty list, so they depend on it being
    // listed as required.
    required_modifiers = {"line", "ns"};
    set_help(create_help());
    add_command("integer", &ManageSIndexCreateController::do_integer, create_help());
    add_command("numeric", &ManageSIndexCreateController::do_numeric, create_help());
    add_command("string", &ManageSIndexCreateController::do_string, create_help());
    add_command("geo2dsphere", &ManageSIndexCreateController::do_geo2dsphere, create_help());
    add_command("blob", &ManageSIndexCreateController::do_blob, create_help());
}

std::string ManageSIndexCreateController::_format_help() {
    // Takes the bin-type commands out while the text is built, so the helper finds none to list
    // beside the usage, which already covers them. The clear() matters because a moved-from
    // container has an unspecified content. The table must be put back afterwards, or later create
    // commands would no longer find their bin types.
    PrefixDict<Entry> saved = std::move(commands);
    commands.clear();
    std::string text = _format_help_helper(help_context());
    commands = std::move(saved);
    return text;
}

// This and the similar forwarders below are plain functions that hand back create()'s awaitable.
// create() takes its arguments by value, so its coroutine frame owns the words after the forwarder
// has returned.
asio::awaitable<CommandResult> ManageSIndexCreateController::do_integer(Words words) {
    return create("integer", std::move(words));
}
asio::awaitable<CommandResult> ManageSIndexCreateController::do_numeric(Words words) {
    return create("numeric", std::move(words));
}
asio::awaitable<CommandResult> ManageSIndexCreateController::do_string(Words words) {
    return create("string", std::move(words));
}
asio::awaitable<CommandResult> ManageSIndexCreateController::do_geo2dsphere(Words words) {
    return create("geo2dsphere", std::move(words));
}

// Blob has a version requirement of its own, so this one is a coroutine that checks the builds
// before handing over. create() does not repeat the blob check.
asio::awaitable<CommandResult> ManageSIndexCreateController::do_blob(Words words) {
    Value builds = co_await meta_getter_.get_builds(NodeSelector::all());
    if (!builds_reach(builds, SERVER_SINDEX_BLOB_TYPE_FIRST_VERSION))
        throw ShellException("Blob type secondary index is not supported on server version < 7.0.");
    co_return co_await create("blob", std::move(words));
}

// Works in stages: reads the modifiers, checks the plain values, fetches the builds, rejects
// combinations that exclude each other, decodes or validates the encoded inputs, prompts, and
// sends. New checks belong before the prompt, so that a user does not confirm a command that is
// then refused.
asio::awaitable<CommandResult> ManageSIndexCreateController::create(std::string bin_type, Words words) {
    const std::string name = mods["line"].front();
    // Looks at the raw words because first_of would report a "zel" without a value as absent, and
    // the user would then get the misleading message that a bin or expression is required.
    if (has_word(words, "zel") && mods["zel"].empty())
        throw ShellException("The 'zel' modifier requires an ZEL expression, e.g. zel '$.a:INT + $.b:INT'.");
    if (has_word(words, "zel_b64") && mods["zel_b64"].empty())
        throw ShellException("The 'zel_b64' modifier requires a base64 encoded ZEL expression, e.g. zel_b64 "
                             "JC5hOklOVCArICQuYjpJTlQ=.");
    const std::string ns = first_of(mods, "ns").value_or("");
    const std::optional<std::string> set = first_of(mods, "set"), bin = first_of(mods, "bin"),
                                     index_type = first_of(mods, "in"), ctx_base64 = first_of(mods, "ctx_base64"),
                                     exp_base64 = first_of(mods, "exp_base64"), zel_b64 = first_of(mods, "zel_b64");
    // Source typed without quotes is split on spaces: $.a:INT + $.b:INT arrives as three values.
    // Taking only the first would index a different expression, so more than one value is refused.
    if (mods["zel"].size() > 1)
        throw ShellException("The 'zel' modifier takes one quoted expression. Surround the ZEL source with single "
                             "quotes, e.g. zel '$.a:INT + $.b:INT'.");
    const std::optional<std::string> zel = first_of(mods, "zel");
    // Read from the raw words because each item becomes one step of the context, and two equal
    // steps in a row must both be kept.
    const std::vector<std::string> items = ctx_words(words, modifiers);
    const bool has_ctx = !items.empty();

    check_info_value("index name", name, InfoValueRole::IndexName);
    check_info_value("namespace", ns, InfoValueRole::Key);
    if (set) check_info_value("set", *set, InfoValueRole::Key);
    if (bin) check_info_value("bin", *bin, InfoValueRole::Key);
    if (index_type) check_info_value("index type", *index_type);

    Value builds = co_await meta_getter_.get_builds(NodeSelector::all());
    // Not const because the lookups below use operator[], which would insert false for a name that
    // is missing from the map.
    std::map<std::string, bool> features = sindex_features(builds);
    if (bin_type == "integer" && !features["integer_type_support"])
        throw ShellException("The 'integer' sindex type requires server v. 8.2 or later. Use 'numeric' on servers "
                             "older than 8.2.");
    // Only a warning: bin_type keeps its value here and goes to info_sindex_create together with
    // the features map.
    if (bin_type == "numeric" && features["integer_type_support"])
        log().warning("The 'numeric' sindex type is deprecated as of server v. 8.2 and has been replaced by "
                      "'integer'. Creating index with type 'integer' instead.");
    if (has_ctx && ctx_base64)
        throw ShellException("Cannot use both 'ctx' and 'ctx_base64' modifiers together. Use either 'ctx' to specify "
                             "context items, or 'ctx_base64' to provide pre-encoded context.");
    // Stays empty unless ctx items were typed. A ctx_base64 text travels separately, and since the
    // two exclude each other, at most one of them carries content in the call.
    CDTContext context;
    if (has_ctx) {
        if (!features["cdt_indexing"]) throw ShellException("One or more servers does not support 'ctx'.");
        for (const auto& item : items) context.push_back(parse_ctx_item(item));
    }
    if (ctx_base64) {
        if (!features["cdt_indexing"]) throw ShellException("One or more servers does not support 'ctx_base64'.");
        strict_base64(*ctx_base64, "ctx_base64");
    }
    if (exp_base64 && (has_ctx || ctx_base64)) {
        // The ctx and ctx_base64 pair has already been rejected, so exactly one of them was given
        // and this names it.
        std::string m = has_ctx ? "ctx" : "ctx_base64";
        throw ShellException("Cannot use both '" + m + "' and 'exp_base64' modifiers together. Use either '" + m +
                             "' to specify how to index into a CDT, or 'exp_base64' to specify an expression to be "
                             "evaluated.");
    }
    if (zel && zel_b64)
        throw ShellException("Cannot use both 'zel' and 'zel_b64' modifiers together. Use either 'zel' to specify ZEL "
                             "source, or 'zel_b64' to specify the same source base64 encoded.");
    // Holds the name of the modifier the user typed, for the messages below. It reads "zel_b64"
    // when neither was given, so it may be used only under a test that one of them is present.
    const std::string m = zel ? "zel" : "zel_b64";
    if (zel || zel_b64) {
        if (exp_base64)
            throw ShellException("Cannot use both 'exp_base64' and '" + m + "' modifiers together. Use either "
                                 "'exp_base64' to specify a compiled expression, or '" + m +
                                 "' to specify ZEL source for the server to compile.");
        if (has_ctx || ctx_base64) {
            std::string c = has_ctx ? "ctx" : "ctx_base64";
            throw ShellException("Cannot use both '" + c + "' and '" + m + "' modifiers together. Use either '" + c +
                                 "' to specify how to index into a CDT, or '" + m +
                                 "' to specify ZEL source for the server to compile.");
        }
    }
    // Together with the pair checks above and the two below, this leaves exactly one key source:
    // bin, exp_base64, zel or zel_b64. Since ctx and ctx_base64 are refused beside the other
    // three, a context can accompany only a bin. A further source would need a test against each
    // existing one.
    if (!bin && !exp_base64 && !zel && !zel_b64)
        throw ShellException("Either 'bin', 'exp_base64', 'zel' or 'zel_b64' modifier is required. Use 'bin' to "
                             "specify a bin to index, 'exp_base64' to specify an expression to be evaluated, or "
                             "'zel'/'zel_b64' to specify ZEL source for the server to compile.");
    if (exp_base64 && bin)
        throw ShellException("Cannot use both 'bin' and 'exp_base64' modifiers together. Use either 'bin' to specify "
                             "a bin to index, or 'exp_base64' to specify an expression to be evaluated.");
    if ((zel || zel_b64) && bin)
        throw ShellException("Cannot use both 'bin' and '" + m + "' modifiers together. Use either 'bin' to specify a "
                             "bin to index, or '" + m + "' to specify ZEL source for the server to compile.");
    if (exp_base64) {
        // Logs the error and ends the command with an ordinary result, where the other feature
        // checks in this method throw.
        if (!features["expression_indexing"]) {
            log().error("One or more servers does not support 'expression' modifier.");
            co_return CommandResult();
        }
        strict_base64(*exp_base64, "expression");
    }
    // Both forms end up here as plain source, so the call has a single ZEL argument. It stays
    // empty for the other key sources.
    std::string zel_src;
    if (zel || zel_b64) {
        if (!features["zel_indexing"]) throw ShellException("The '" + m + "' modifier requires server v. 8.2 or later.");
        if (zel_b64) {
            try {
                zel_src = bytes_to_str(base64_decode(*zel_b64));
            } catch (const std::exception& e) {
                throw ShellException("Unable to parse zel_b64 '" + *zel_b64 + "': " + e.what());
            }
        } else {
            zel_src = *zel;
        }
        // Tested after decoding so that encoded blanks are caught too. The trimming is for the
        // test alone; the source is sent with its spaces.
        if (trim_view(zel_src).empty()) throw ShellException("The '" + m + "' modifier is an empty ZEL expression.");
    }
    // Lower-cased so that "LIST" and "list" mean the same in the call. Without an "in" modifier
    // the index type is an empty string.
    const std::string itype = lower(index_type.value_or(""));
    const std::string btype = lower(bin_type);
    if (!co_await confirm_if_warned("Adding a secondary index will cause longer restart times."))
        co_return CommandResult();
    const std::string set_name = set.value_or(""), bin_name = bin.value_or(""), ctx_b64 = ctx_base64.value_or(""),
                      exp_b64 = exp_base64.value_or("");
    // Captures copies of the locals, so the call reads neither mods nor this coroutine's frame
    // when it is run for a node.
    Cluster::NodeCall call = [=](Node& n) {
        return n.info_sindex_create(name, ns, bin_name, btype, itype, set_name, context, ctx_b64, exp_b64, zel_src,
                                    features);
    };
    Value result = co_await change_principal(std::move(call));
    check_result(result, LoggedErrors::None);
    CoreView::print_result(std::string_view("Use 'show sindex' to confirm " + name + " was created successfully."));
    co_return CommandResult();
}

// Handles a line that does not start with a bin type. Without a set that is taken as a forgotten
// bin type, and "in" gets its own hint because it needs one. With a set, the line is a request for
// a set-based index, which accepts only the name, ns and set.
asio::awaitable<CommandResult> ManageSIndexCreateController::_do_default(Words words) {
    if (mods["set"].empty()) {
        if (!mods["in"].empty())
            throw ShellException("bin-type is required when using 'in <type>'. Use: <bin-type> <index-name> ns <ns> "
                                 "bin <bin-name> in <type>");
        throw ShellException("bin-type is required. Must be one of: integer, string, geo2dsphere, blob ('numeric' is "
                             "a deprecated alias for 'integer'). To create a set-based index, use: <index-name> ns "
                             "<ns> set <set>");
    }
    const std::string name = mods["line"].front();
    std::optional<std::string> ns = first_of(mods, "ns"), set = first_of(mods, "set");
    if (!ns)
        throw ShellException("Set-based indexes require a namespace. Correct syntax: <index-name> ns <ns> set "
                             "<set-name>");
    if (!set)
        throw ShellException("Set-based indexes require a set name. Correct syntax: <index-name> ns <ns> set "
                             "<set-name>");
    std::vector<std::string> extra;
    // Searches the raw words so that a modifier typed without a value is refused as well.
    for (const char* w : {"bin", "in", "ctx", "exp_base64", "ctx_base64", "zel", "zel_b64"})
        if (has_word(words, w)) extra.push_back(w);
    if (!extra.empty()) {
        // "idx ns test set s in list" leaves only "in" in the list and gets the hint about adding
        // a bin type. With "bin b" typed too, the list is "bin, in" and the general message names
        // both.
        if (extra.size() == 1 && extra.front() == "in" && !mods["in"].empty())
            throw ShellException("Set-based indexes do not support the 'in' modifier. To index into a CDT with 'in "
                                 "<type>', specify a bin-type: <bin-type> <index-name> ns <ns> bin <bin-name> in "
                                 "<type>");
        throw ShellException("Set type secondary index does not support: " + join(extra, ", ") +
                             ". Only 'ns' and 'set' modifiers are valid.");
    }
    check_info_value("index name", name, InfoValueRole::IndexName);
    check_info_value("namespace", *ns, InfoValueRole::Key);
    check_info_value("set", *set, InfoValueRole::Key);
    Value builds = co_await meta_getter_.get_builds(NodeSelector::all());
    if (!builds_reach(builds, SERVER_SINDEX_SET_INDEX_FIRST_VERSION))
        throw ShellException("Set type secondary index is not supported on server version < 8.1.2.");
    if (!co_await confirm_if_warned("Adding a secondary index will cause longer restart times."))
        co_return CommandResult();
    const std::string ns_name = *ns, set_name = *set;
    Cluster::NodeCall call = [name, ns_name, set_name](Node& n) {
        // Written out instead of derived from the builds; this point is reached only when they
        // have passed the set-index version check above. Next, the bin and bin type are left empty
        // and "set" goes in the index type position, where create() passes list, mapkeys or
        // mapvalues.
        std::map<std::string, bool> features{{"namespace_query_selector_support", true}};
        return n.info_sindex_create(name, ns_name, "", "", "set", set_name, CDTContext{}, "", "", "", features);
    };
    Value result = co_await change_principal(std::move(call));
    check_result(result, LoggedErrors::None);
    CoreView::print_result(std::string_view("Use 'show sindex' to confirm " + name + " was created successfully."));
    co_return CommandResult();
}

// ---------------------------------------------------------------- delete

ManageSIndexDeleteController::ManageSIndexDeleteController() : meta_getter_(shared_cluster()) {
    modifiers = {"set"};
    required_modifiers = {"line", "ns"};
    set_help(CommandHelp({"Delete a secondary index"},
                         {.usage = "<index-name> ns <ns> [set <set>]",
                          .modifiers = {ModifierHelp("index-name", "Name of the secondary index to be deleted."),
                                        ModifierHelp("ns", "Namespace where the sindex resides."),
                                        ModifierHelp("set", "Set where the sindex resides.")}}));
}

// Ignores the words because everything it needs is in mods. The name relies on "line" being a
// required modifier, as in create.
asio::awaitable<CommandResult> ManageSIndexDeleteController::_do_default(Words) {
    const std::string name = mods["line"].front();
    const std::string ns = first_of(mods, "ns").value_or("");
    const std::optional<std::string> set = first_of(mods, "set");
    check_info_value("index name", name, InfoValueRole::IndexName);
    check_info_value("namespace", ns, InfoValueRole::Key);
    if (set) check_info_value("set", *set, InfoValueRole::Key);
    // Fetched before the prompt because the builds decide both how the prompt is worded and which
    // features the delete call is given.
    Value builds = co_await meta_getter_.get_builds(NodeSelector::all());
    if (warn()) {
        std::string message;
        // One node on a 6.0 build is enough to skip the statistics call for the whole cluster and
        // show a message without a count.
        if (any_build_is(builds, "6.0")) {
            message = "Could not determine the number of keys indexed.  Use 'info sindex' instead.";
        } else {
            Cluster::NodeCall stats_call = [ns, name](Node& n) { return n.info_sindex_statistics(ns, name); };
            auto pending = cluster().call_node_method_async(NodeSelector::all(), std::move(stats_call));
            NodeDict<Value> stats = co_await std::move(pending);
            // The number is the sum over the nodes' replies, so it shows how much would be lost
            // cluster-wide. It is gathered only when warnings are on, which spares an unprompted
            // delete the extra round of calls.
            message = "The secondary index " + name + " has " + Value(indexed_keys(to_value(stats))).str() +
                      " keys indexed.";
        }
        // Declining ends the command here, before the delete call is built.
        if (!co_await prompt_challenge(message)) co_return CommandResult();
    }
    std::map<std::string, bool> features = check_version_support(
        {{"namespace_query_selector_support", std::string(SERVER_INFO_NAMESPACE_SELECTOR_VERSION)}}, builds);
    // The set is passed on as an optional, so an omitted set stays distinct from an empty name.
    Cluster::NodeCall call = [name, ns, set, features](Node& n) { return n.info_sindex_delete(name, ns, set, features); };
    Value result = co_await change_principal(std::move(call));
    check_result(result, LoggedErrors::None);
    CoreView::print_result(std::string_view("Successfully deleted sindex " + name + "."));
    co_return CommandResult();
}

}  // namespace zv
