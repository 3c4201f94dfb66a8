/*
 * Turns brace-context configuration text into one nested map in a single forward pass over its
 * lines. A line reader drops blank and comment lines, and the top level picks a reader by the
 * first word of each context opener. That reader pulls further lines from the same stream up to
 * its own closing brace, so control returns to the top level just after the context. Settings pass
 * through one function that filters, prefixes and converts them before they are stored. Datacenter
 * entries are filled from both the xdr context and namespace lines, in whichever order these
 * occur.
 */
#include "lib/utils/conf_parser.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <fstream>
#include <istream>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/utils/text.h"

namespace zv {

namespace {

// Keys whose values carry size units. A bare name matches in whichever context it stands, a dotted
// one under that prefix, so write-block-size is converted inside storage-engine but not directly
// in a namespace.
constexpr std::array<std::string_view, 7> kSizeKeys = {
    "dump-message-above-size", "file_size", "memory-size", "storage-engine.commit-min-size",
    "storage-engine.max-write-cache", "storage-engine.write-block-size", "xdr-max-ship-bandwidth",
};

constexpr std::array<std::string_view, 28> kTimeKeys = {
    "dc-connections-idle-ms", "default-ttl", "defrag-sleep", "hist-track-slice", "interval",
    "keepalive-time", "max-ttl", "mcast-ttl", "migrate-fill-delay", "migrate-retransmit-ms",
    "migrate-sleep", "nsup-hist-period", "nsup-period", "polling-period", "proto-fd-idle-ms",
    "query-untracked-time-ms", "session-ttl", "sindex-gc-period", "ticker-interval",
    "tomb-raider-eligable-age", "tomb-raider-period", "tomb-raider-sleep", "transaction-max-ms",
    "transaction-retry-ms", "xdr-digestlog-iowait-ms", "xdr-hotkey-time-ms", "xdr-info-timeout",
    "xdr-write-timeout",
};

// Addresses and ports: per-host facts, never stored.
constexpr std::array<std::string_view, 11> kStaticKeys = {
    "access-address", "access-port", "address", "alternate-access-address", "mesh-seed-address-port",
    "multicast-group", "port", "tls-access-address", "tls-address", "tls-alternate-access-address",
    "tls-mesh-seed-address-port",
};

using Units = std::array<std::pair<char, uint64_t>, 10>;

constexpr Units kSizeUnits = {{{'K', 1024ULL}, {'k', 1024ULL}, {'M', 1048576ULL}, {'m', 1048576ULL},
                               {'G', 1073741824ULL}, {'g', 1073741824ULL}, {'T', 1099511627776ULL},
                               {'t', 1099511627776ULL}, {'P', 1125899906842624ULL}, {'p', 1125899906842624ULL}}};
// M means 60 here but 1048576 for sizes, so the key has to pick the table before a suffix is read.
// The zero pairs pad the fixed array length, and convert skips them.
constexpr Units kTimeUnits = {{{'S', 1}, {'s', 1}, {'M', 60}, {'m', 60}, {'H', 3600}, {'h', 3600},
                               {'D', 86400}, {'d', 86400}, {0, 0}, {0, 0}}};

// Applied in this order: a datacenter's node list shows under both names.
constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kDcKeyChanges = {{
    {"dc-node-address-port", "Nodes"},
    {"dc-node-address-port", "nodes"},
    {"dc-int-ext-ipmap", "int-ext-ipmap"},
}};

template <size_t N>
bool in_table(const std::array<std::string_view, N>& table, std::string_view key) {
    return std::find(table.begin(), table.end(), key) != table.end();
}


std::string drop_comment(std::string_view line) { return trimmed(line.substr(0, line.find('#'))); }

// Decimal digits times a factor, exactly: values may exceed 64 bits.
std::string multiply_decimal(std::string_view digits, uint64_t factor) {
    std::string out;
    unsigned __int128 carry = 0;
    // Long multiplication from the last digit, storing the lowest digit first. For "15" and 60:
    // 5*60 = 300 gives 0, carry 30; 1*60+30 = 90 gives 0, carry 9; the leftover 9 makes "009",
    // reversed to "900".
    for (size_t i = digits.size(); i-- > 0;) {
        const unsigned __int128 n = static_cast<unsigned __int128>(digits[i] - '0') * factor + carry;
        out += static_cast<char>('0' + static_cast<int>(n % 10));
        carry = n / 10;
    }
    while (carry > 0) {
        out += static_cast<char>('0' + static_cast<int>(carry % 10));
        carry /= 10;
    }
    while (out.size() > 1 && out.back() == '0') out.pop_back();
    std::reverse(out.begin(), out.end());
    return out;
}

// "4G" -> "4294967296", "2m" as a time -> "120"; anything without a unit or
// not a whole number ("1000", "1.5G") stays as written.
std::string convert(const std::string& value, const Units& units) {
    if (value.size() < 2) return value;
    const auto unit = std::find_if(units.begin(), units.end(),
                                   [&](const auto& u) { return u.first != 0 && u.first == value.back(); });
    if (unit == units.end()) return value;
    std::string_view number(value.data(), value.size() - 1);
    bool negative = false;
    if (!number.empty() && (number[0] == '+' || number[0] == '-')) {
        negative = number[0] == '-';
        number.remove_prefix(1);
    }
    if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return value;
    std::string product = multiply_decimal(number, unit->second);
    // A plus sign is dropped and zero loses its minus: "+5k" gives "5120", "-0k" gives "0".
    return negative && product != "0" ? "-" + product : product;
}

struct Setting {
    std::string key;
    std::string value;
    // Counted before joining, so a caller can tell a joined value from a single word.
    size_t value_words;
};

// Splits a line into key and value, or gives none when the line has no value or names a per-host
// key. Without a joiner just the first value word is kept; with one, the value words are joined by
// it. Under prefix "storage-engine", "write-block-size 1M" becomes key
// "storage-engine.write-block-size" and value "1048576".
std::optional<Setting> read_setting(std::string_view line, std::string_view prefix,
                                    std::optional<std::string_view> joiner) {
    std::vector<std::string> words = split_words(drop_comment(line));
    if (words.size() < 2) return std::nullopt;
    const std::string& first = words[0];
    const std::string key = prefix.empty() ? first : std::string(prefix) + "." + first;
    if (in_table(kStaticKeys, first) || in_table(kStaticKeys, key)) return std::nullopt;
    const Units* units = nullptr;
    if (in_table(kSizeKeys, first) || in_table(kSizeKeys, key)) units = &kSizeUnits;
    else if (in_table(kTimeKeys, first) || in_table(kTimeKeys, key)) units = &kTimeUnits;
    // Words are converted before joining because the unit test looks at the last character of a
    // single number.
    if (units)
        for (size_t i = 1; i < words.size(); ++i) words[i] = convert(words[i], *units);
    std::string value = joiner ? join(words, *joiner, 1) : words[1];
    return Setting{key, std::move(value), words.size() - 1};
}

// Hands out the lines that count: stripped, neither empty nor a comment.
class LineReader {
public:
    explicit LineReader(std::istream& in) : in_(in) {}
    bool next(std::string& line) {
        std::string raw;
        while (std::getline(in_, raw)) {
            line = trimmed(raw);
            if (!line.empty() && line[0] != '#') return true;
        }
        return false;
    }

private:
    std::istream& in_;
};

// Relies on LineReader handing out lines that are stripped and not empty.
bool closes(const std::string& line) { return line[0] == '}'; }

// The map under `key`, created when absent. Maps are handed out as Map&:
// a Map stays where it is while its parent grows, a Value slot does not.
Map& child_map(Map& parent, std::string_view key) {
    if (Value* found = parent.find(Value(key))) return found->as_map();
    parent.set(Value(key), Value::empty_map());
    return parent.find(Value(key))->as_map();
}

// Single use: run moves the result out, and by then the stream has been read to its end.
class ConfParser {
public:
    explicit ConfParser(std::istream& in) : lines_(in), result_(Value::empty_map()) {}

    Value run() {
        std::string line;
        while (lines_.next(line)) {
            // A failure inside a context ends it; its remaining lines are
            // then read here, where only context openers count.
            try {
                top_level_line(line);
            } catch (const std::exception&) {
            }
        }
        return std::move(result_);
    }

private:
    Map& root() { return result_.as_map(); }

    // None means the line opens no context; an empty list means a brace without a name. The
    // comment is dropped first so that "service { # main" still ends in a brace.
    static std::optional<std::vector<std::string>> opener_words(const std::string& line) {
        const std::string text = drop_comment(line);
        if (text.empty() || text.back() != '{') return std::nullopt;
        return split_words(std::string_view(text).substr(0, text.size() - 1));
    }

    void top_level_line(const std::string& line) {
        const auto words = opener_words(line);
        if (!words) return;
        if (words->empty()) throw std::invalid_argument("context without a name");
        const std::string& name = (*words)[0];
        if (name == "service") read_plain(child_map(root(), "service"), "", std::nullopt);
        else if (name == "network") read_network();
        else if (name == "xdr") read_xdr();
        else if (name == "namespace") read_namespace(*words);
        else skip_context();
    }

    // Reads settings up to the closing brace or the end of input. A repeated key extends the
    // earlier value instead of replacing it: two "device" lines with /dev/a and /dev/b under
    // storage-engine give "/dev/a,/dev/b".
    void read_plain(Map& target, std::string_view prefix, std::optional<std::string_view> joiner) {
        std::string line;
        while (lines_.next(line) && !closes(line)) {
            auto setting = read_setting(line, prefix, joiner);
            if (!setting) continue;
            if (Value* old = target.find(Value(setting->key))) old->as_text() += "," + setting->value;
            else target.set(Value(setting->key), Value(std::move(setting->value)));
        }
    }

    void skip_context() {
        // Starts at 1 for the brace on the opener line, which the caller has already consumed. A
        // nested opener raises it to 2 and its end brings it back to 1, so reading resumes after
        // the matching brace.
        long depth = 1;
        std::string line;
        while (lines_.next(line)) {
            depth += std::count(line.begin(), line.end(), '{') - std::count(line.begin(), line.end(), '}');
            if (depth < 1) return;
        }
    }

    void read_network() {
        Map& network = child_map(root(), "network");
        std::string line;
        while (lines_.next(line) && !closes(line)) {
            const std::string text = drop_comment(line);
            if (text.empty() || text.back() != '{') continue;
            const std::string name = trimmed(std::string_view(text).substr(0, text.size() - 1));
            // This consumes the inner closing brace, so the next one the loop sees ends the
            // network context. The inner name becomes the key prefix: "interval 150" in "heartbeat
            // {" is stored as "heartbeat.interval".
            read_plain(network, name, ":");
        }
    }

    void read_xdr() {
        Map& xdr = child_map(root(), "xdr");
        child_map(root(), "dc");
        std::string line;
        while (lines_.next(line) && !closes(line)) {
            if (const auto words = opener_words(line)) {
                if (words->size() >= 2 && (*words)[0] == "datacenter") read_datacenter((*words)[1]);
                else skip_context();
                continue;
            }
            auto setting = read_setting(line, "", " ");
            if (!setting) continue;
            // One line carries path and size: "xdr-digestlog-path /opt/log 100G" is split into two
            // keys, the size as "107374182400". The key is not in the size table, so read_setting
            // left the suffix and the conversion is done here.
            if (setting->key == "xdr-digestlog-path" && setting->value_words > 1) {
                const auto parts = split_words(setting->value);
                xdr.set(Value("xdr-digestlog-path"), Value(parts[0]));
                xdr.set(Value("xdr-digestlog-size"), Value(convert(parts[1], kSizeUnits)));
            } else {
                xdr.set(Value(setting->key), Value(std::move(setting->value)));
            }
        }
    }

    void read_datacenter(const std::string& name) {
        Map& dc = child_map(child_map(root(), "dc"), name);
        read_plain(dc, "", "+");
        // Set after the body is read; otherwise a dc-name line inside it would be appended to the
        // name with a comma.
        dc.set(Value("DC_Name"), Value(name));
        dc.set(Value("dc-name"), Value(name));
        for (const auto& [file_key, stored] : kDcKeyChanges)
            if (const Value* v = dc.find(Value(file_key))) dc.set(Value(stored), Value(*v));
        // Erased in a second pass because dc-node-address-port is the source of two stored names.
        for (const auto& [file_key, stored] : kDcKeyChanges) dc.erase(Value(file_key));
    }

    void read_namespace(const std::vector<std::string>& words) {
        Map& namespaces = child_map(root(), "namespace");
        if (words.size() < 2) throw std::invalid_argument("namespace without a name");
        const std::string& ns = words[1];
        Map& service = child_map(child_map(namespaces, ns), "service");
        child_map(root(), "dc");
        std::string line;
        while (lines_.next(line) && !closes(line)) {
            if (const auto opener = opener_words(line)) {
                // These settings share the service map with the namespace's own, kept apart by
                // their dotted keys.
                if (opener->size() >= 2 && (*opener)[0] == "storage-engine") read_plain(service, "storage-engine", std::nullopt);
                else skip_context();
                continue;
            }
            auto setting = read_setting(line, "", std::nullopt);
            if (!setting) continue;
            if (setting->key == "xdr-remote-datacenter") {
                // The datacenter entry is created here if its xdr context has not been read yet.
                // Namespaces "a" and "b" that name the same datacenter give it "a,b".
                Map& dc = child_map(child_map(root(), "dc"), setting->value);
                if (Value* names = dc.find(Value("namespaces"))) names->as_text() += "," + ns;
                else dc.set(Value("namespaces"), Value(ns));
            } else {
                service.set(Value(setting->key), Value(std::move(setting->value)));
            }
        }
    }

    LineReader lines_;
    Value result_;
};

}  // namespace

Value parse_conf_stream(std::istream& in) { return ConfParser(in).run(); }

Value parse_file(const std::string& file_path) {
    std::ifstream in(file_path);
    if (!in) return Value::empty_map();
    return parse_conf_stream(in);
}

}  // namespace zv
