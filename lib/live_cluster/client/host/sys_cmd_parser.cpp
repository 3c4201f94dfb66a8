/*
 * Turns the raw text printed by system commands on a host into Value trees, one parse function per
 * kind of output. The parsers walk the text line by line, skip echoed commands and noise, and
 * often carry a little state, such as the current device or column heading, so the order of lines
 * matters. Output they do not recognise mostly gives an empty map, while a recognised line with
 * missing or malformed figures throws SysCmdParseError in several of them. Many leaves stay text;
 * type_check_basic_values is a separate pass over a finished tree that turns them into numbers,
 * booleans and none. Calls share nothing but constant tables and compiled expressions.
 */
#include "lib/live_cluster/client/host/sys_cmd_parser.h"

// Must come before the include: pcre2.h uses it to map the plain pcre2_ names to the 8-bit
// library, and does not compile without it.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <ctime>
#include <optional>
#include <vector>

#include "lib/utils/logger.h"
#include "lib/utils/text.h"

namespace zv {
namespace {

// The parsers write no log lines; their channel is silenced all the same,
// so that a line added later can never show or touch the exit status.
[[maybe_unused]] const bool kParserLoggerSilenced = [] {
    get_logger("lib.live_cluster.client.sys_cmd_parser").set_level(LogLevel::Critical);
    return true;
}();

// One compiled expression, searched anywhere in a line.
class Regex {
public:
    // The patterns are constants of this file, so one that does not compile is a programming error
    // and throws logic_error rather than a parse error.
    explicit Regex(const char* pattern, uint32_t options = 0) {
        int err = 0;
        PCRE2_SIZE off = 0;
        code_ = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern), PCRE2_ZERO_TERMINATED,
                              options, &err, &off, nullptr);
        if (!code_) throw std::logic_error(std::string("bad expression: ") + pattern);
    }
    // The destructor frees code_, so a copy would free the same expression twice.
    Regex(const Regex&) = delete;
    ~Regex() { pcre2_code_free(code_); }

    // On a match, group 1 of the pattern lands in groups[0]; without a match `groups` is left
    // untouched, so callers read it only after a true result. Matcher errors come back negative
    // and count as no match.
    bool search(std::string_view s, std::vector<std::string>* groups = nullptr) const {
        // The match data belongs to this call alone, which is why a const static Regex can be
        // reused by every call.
        pcre2_match_data* md = pcre2_match_data_create_from_pattern(code_, nullptr);
        int rc = pcre2_match(code_, reinterpret_cast<PCRE2_SPTR>(s.data()), s.size(), 0, 0, md,
                             nullptr);
        bool found = rc > 0;
        if (found && groups) {
            groups->clear();
            PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
            for (int i = 1; i < rc; ++i) {
                // A group that took no part in the match has no offsets to cut with; it becomes an
                // empty string so that later groups keep their index.
                if (ov[2 * i] == PCRE2_UNSET) {
                    groups->emplace_back();
                } else {
                    groups->emplace_back(s.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
                }
            }
            // rc only reaches up to the last group that was set. Padding to the pattern's own
            // group count lets callers index any group without checking the size.
            uint32_t count = 0;
            pcre2_pattern_info(code_, PCRE2_INFO_CAPTURECOUNT, &count);
            while (groups->size() < count) groups->emplace_back();
        }
        pcre2_match_data_free(md);
        return found;
    }

private:
    pcre2_code* code_ = nullptr;
};

bool contains(std::string_view s, std::string_view part) { return s.find(part) != s.npos; }
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// An integer as the usual int() reads it: surrounding blanks, an optional
// sign, decimal digits.
std::optional<Int> read_int(std::string_view raw) {
    // The whole text must be a number: "12k", a lone "-" and an empty string all give nullopt.
    // More than 36 digits, leading zeros included, are refused as well, which bounds the value the
    // loop builds up.
    std::string s = trimmed(raw);
    bool neg = false;
    std::string_view d = s;
    if (!d.empty() && (d[0] == '+' || d[0] == '-')) {
        neg = d[0] == '-';
        d.remove_prefix(1);
    }
    if (!all_digits(d) || d.size() > 36) return std::nullopt;
    Int v = 0;
    for (char c : d) v = v * 10 + (c - '0');
    return neg ? -v : v;
}

// For figures a section cannot do without; `what` names the section in the error text.
Int int_or_fail(std::string_view s, const char* what) {
    auto v = read_int(s);
    if (!v) throw SysCmdParseError(std::string("invalid integer in ") + what + ": '" +
                                   std::string(s) + "'");
    return *v;
}

// A decimal floating-point text: sign, digits, optional fraction, optional
// exponent; split into its integral and fractional parts for exact scaling.
struct Decimal {
    // Both parts are magnitudes and the sign is kept apart, since an integral part of 0 could not
    // carry it: "-0.5" gives 0, 0.5 and true.
    Int integral;
    double fraction;
    bool negative;
};

// Accepts "5", "5." and ".5", but nothing after the number: a trailing unit must be cut off by the
// caller, or the result is nullopt.
std::optional<Decimal> read_decimal(std::string_view raw) {
    std::string s = trimmed(raw);
    size_t i = 0;
    bool neg = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
    size_t int_begin = i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
    std::string int_digits = s.substr(int_begin, i - int_begin);
    std::string frac_digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        size_t fb = i;
        while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        frac_digits = s.substr(fb, i - fb);
    }
    if (int_digits.empty() && frac_digits.empty()) return std::nullopt;
    int exponent = 0;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        auto e = read_int(std::string_view(s).substr(i + 1));
        // Bounding the exponent keeps the cast to int in range. An "e" with no number after it
        // fails here too.
        if (!e || *e > 400 || *e < -400) return std::nullopt;
        exponent = static_cast<int>(*e);
        i = s.size();
    }
    if (i != s.size()) return std::nullopt;
    if (int_digits.size() > 30) return std::nullopt;
    // Only a text with an exponent goes through floating point as a whole: "1.5e3" becomes 1500.0,
    // then 1500 and 0.0. The result is checked for infinity and size before the cast to Int, which
    // would otherwise be undefined.
    if (exponent != 0) {
        double v = std::stod(int_digits.empty() ? "0" : int_digits) +
                   (frac_digits.empty() ? 0.0 : std::stod("0." + frac_digits));
        v *= std::pow(10.0, exponent);
        if (!std::isfinite(v) || v > 1e30) return std::nullopt;
        double ip = std::floor(v);
        return Decimal{static_cast<Int>(ip), v - ip, neg};
    }
    // Built digit by digit, so a long integral part keeps every digit instead of being rounded to
    // a double.
    Int ip = 0;
    for (char c : int_digits) ip = ip * 10 + (c - '0');
    double fp = frac_digits.empty() ? 0.0 : std::stod("0." + frac_digits);
    return Decimal{ip, fp, neg};
}

Value text_or_int(const std::string& word) {
    if (auto v = read_int(word)) return Value(*v);
    return Value(word);
}

Value new_map() { return Value::empty_map(); }

// Marks a part of the top output as not filled yet. A heading line that failed to parse leaves
// none, so a later line of the same kind gets another try.
bool is_empty_entry(const Value& v) { return v.is_none() || (v.is_map() && v.as_map().empty()); }

// --- top -------------------------------------------------------------------

// "Tasks: 243 total, 1 running" -> {"total": "243", "running": "1"}.
Value parse_heading_line(std::string_view line, std::string_view piece_sep,
                         const std::vector<std::string>& kv_seps) {
    // Exactly one colon is required; any other line gives none, not an empty map, and callers must
    // check before using the result as a map.
    auto parts = split(trim_end_view(line), ":");
    if (parts.size() != 2) return Value();
    Value out = new_map();
    for (const auto& raw_piece : split(trimmed(parts[1]), piece_sep)) {
        std::string piece = trimmed(raw_piece);
        // Separators are tried in order and the first that cuts the piece in exactly two wins.
        // With " " then "%", "5.0 us" splits on the blank and "5.0%us" on the percent sign; both
        // give us -> "5.0". A piece that no separator cuts in two is dropped.
        for (const auto& sep : kv_seps) {
            auto kv = split(piece, sep);
            if (kv.size() == 2) {
                out.as_map().set(Value(kv[1]), Value(kv[0]));
                break;
            }
        }
    }
    return out;
}

// The result is a power of two for convert_size_to_bytes: 10 for a line in KiB, 20 for one in MiB.
// A unit letter on a figure itself takes precedence there.
int memory_shift(std::string_view line) {
    int shift = 1;
    if (contains(line, "Ki_b") || contains(line, "KiB")) shift = 10;
    if (contains(line, "Mi_b") || contains(line, "MiB")) shift = 20;
    return shift;
}

// The three patterns add up: "up 5 days, 3:04, 2 users, load ..." gives 5, 3 and 4, so 432000 +
// 10800 + 240 = 443040 seconds. Under an hour top prints "23 min" in place of h:mm, which the last
// pattern picks up. A captured part that is not an integer throws.
void fill_uptime(const std::string& line, Value& uptime) {
    static const Regex days_re(".*up (.*?) days.*");
    static const Regex hm_re(".*up.* (.*?):(.*?),.* load .*");
    static const Regex min_re(".* (.*?) min");
    std::vector<std::string> g;
    Int days = 0, hours = 0, minutes = 0;
    if (days_re.search(line, &g)) days = int_or_fail(g[0], "top uptime");
    if (hm_re.search(line, &g)) {
        hours = int_or_fail(g[0], "top uptime");
        minutes = int_or_fail(g[1], "top uptime");
    }
    if (min_re.search(line, &g)) minutes = int_or_fail(g[0], "top uptime");
    // top runs several rounds and prints this line in each; the first one is kept.
    if (is_empty_entry(uptime)) {
        uptime = Map{{"seconds", Value(days * 86400 + hours * 3600 + minutes * 60)}};
    }
}

// Reads top's columns by position, so the caller must pass at least ten words; it checks for
// twelve. The two percentages stay text.
void fill_process(const std::vector<std::string>& f, Value& target) {
    Map m;
    m.set("virtual_memory", convert_size_to_bytes(f[4], 0));
    m.set("resident_memory", convert_size_to_bytes(f[5], 0));
    m.set("shared_memory", convert_size_to_bytes(f[6], 0));
    m.set("%cpu", Value(f[8]));
    m.set("%mem", Value(f[9]));
    target = Value(std::move(m));
}

// Keeps the comma replacement away from ordinary words: only text made wholly of digits and commas
// qualifies.
bool digits_and_commas(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || c == ',')) return false;
    return true;
}

// Some locales print a decimal comma; "0,3" becomes "0.3" so that number_from_digits can read it
// later. Works in place and goes down into nested maps, but not into lists.
void commas_to_points(Value& v) {
    if (v.is_map()) {
        for (auto& [k, item] : v.as_map()) commas_to_points(item);
    } else if (v.is_text() && digits_and_commas(v.as_text())) {
        for (char& c : v.as_text())
            if (c == ',') c = '.';
    }
}

// --- normaliser ------------------------------------------------------------

std::optional<Value> number_from_digits(const std::string& s) {
    // One dot is taken out and the rest must be digits only, so "1.5" passes while "1.2.3", a
    // version or an address stays text. Signs are not accepted here; normalise_leaf deals with a
    // minus.
    std::string t = s;
    size_t dot = t.find('.');
    bool had_dot = dot != std::string::npos;
    if (had_dot) t.erase(dot, 1);
    if (!all_digits(t)) return std::nullopt;
    // Without a dot the value stays an integer. Digits too many for read_int fall through to a
    // double.
    if (!had_dot) {
        if (auto i = read_int(s)) return Value(*i);
    }
    // stod throws when the value is out of a double's range; the caller then keeps the text.
    try {
        return Value(std::stod(s));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The order of tests matters only in that the dashes come last, after the plain forms have failed.
// Text that fits none of them, and values that are not text, are returned as they came.
Value normalise_leaf(const Value& v) {
    if (!v.is_text()) return v;
    const std::string& s = v.as_text();
    if (s == "N/E" || s == "n/e") return Value();
    if (auto n = number_from_digits(s)) return *n;
    std::string l = lower(s);
    if (l == "true" || l == "yes") return Value(true);
    if (l == "false" || l == "no") return Value(false);
    // Any run of leading dashes counts as one minus: "-5" and "--5" both give -5. Dashes alone
    // leave an empty rest, which is no number, so "-" stays text.
    size_t dashes = 0;
    while (dashes < s.size() && s[dashes] == '-') ++dashes;
    if (dashes > 0) {
        if (auto n = number_from_digits(s.substr(dashes))) {
            if (n->is_int()) return Value(-n->as_int());
            return Value(-n->as_double());
        }
    }
    return v;
}

std::string underscore_key(std::string key) {
    for (char& c : key)
        if (c == '.' || c == ' ') c = '_';
    return key;
}

}  // namespace

// A unit letter replaces `shift`: "1.5g" has power 30 and gives 1073741824 + 536870912 =
// 1610612736. Without a unit, "100" with shift 10 gives 102400. Text that is no number, such as
// "-", comes back unchanged as text, so the result need not be an integer.
Value convert_size_to_bytes(std::string_view text, int shift) {
    std::string s(text);
    for (char& c : s)
        if (c == ',') c = '.';
    static const char units[] = "kmgtpezy";
    std::string l = lower(s);
    std::string number = s;
    int power = shift;
    // The letter is looked for anywhere but the last character is what gets cut, so the unit must
    // be one letter at the end. Since "e" is a unit as well, "1e5" is not read as an exponent: it
    // is cut to "1e", fails, and stays text.
    for (int i = 0; i < 8; ++i) {
        if (l.find(units[i]) != std::string::npos) {
            power = 10 * (i + 1);
            number = s.substr(0, s.size() - 1);
            break;
        }
    }
    auto d = read_decimal(number);
    if (!d) return Value(std::string(text));
    Int factor = static_cast<Int>(1) << power;
    // The integral part is scaled in integers and only the fraction in floating point, so large
    // sizes are not rounded. The fraction's share is truncated to whole bytes.
    Int result = d->integral * factor +
                 static_cast<Int>(d->fraction * static_cast<double>(factor));
    return Value(d->negative ? -result : result);
}

// Changes the tree in place: leaves are typed, and dots and blanks in their keys become
// underscores. Keys whose value is a map or a list of maps are not renamed, because those branches
// go on to the next entry first.
void type_check_basic_values(Value& map) {
    if (!map.is_map()) return;
    // Collected here and applied after the loop, since erasing and adding keys would disturb the
    // map being iterated.
    std::vector<Value> renames;
    for (auto& [key, value] : map.as_map()) {
        if (value.is_map()) {
            type_check_basic_values(value);
            continue;
        }
        // Only the first item is looked at to decide whether the list holds maps; a list of plain
        // text is left as it is.
        if (value.is_list() && !value.as_list().empty() && value.as_list()[0].is_map()) {
            for (auto& item : value.as_list()) type_check_basic_values(item);
            continue;
        }
        if (key.is_text() && (contains(key.as_text(), ".") || contains(key.as_text(), " ")))
            renames.push_back(key);
        value = normalise_leaf(value);
    }
    for (const auto& key : renames) {
        Value v = map.as_map().at(key);
        map.as_map().erase(key);
        map.as_map().set(Value(underscore_key(key.as_text())), std::move(v));
    }
}

// The first line that is neither "." nor contains "hostname" settles the result, one host per
// word; later lines are not read.
Value parse_hostname_section(std::string_view text) {
    for (const auto& line : split(text, "\n")) {
        if (line == "." || contains(line, "hostname")) continue;
        List hosts;
        for (auto& w : split_words(line)) hosts.emplace_back(w);
        return Map{{"hosts", Value(std::move(hosts))}};
    }
    return new_map();
}

// The command prints three rounds, and each part is taken from the first line that fills it. Parts
// never seen stay empty maps, so all seven keys are in the result.
Value parse_top_section(std::string_view text) {
    static const Regex tasks_re("Tasks.*total");
    static const Regex cpu_re("Cpu.*us");
    static const Regex mem_re("Mem.*total");
    // The two layouts of the Swap line differ in the order of used and free and in the last
    // figure, cached or avail. The dot before each word takes either a blank or the "+" top puts
    // after a figure too wide for its column.
    static const Regex swap1_re(".*Swap:.* (.*?).total.* (.*?).used.* (.*?).free.* (.*?).ca.*");
    static const Regex swap2_re(".*Swap:.* (.*?).total.* (.*?).free.* (.*?).used.* (.*?).av.*");
    Value uptime = new_map(), tasks = new_map(), cpu = new_map(), ram = new_map(),
          swap = new_map(), zvd = new_map(), xdr = new_map();
    for (const auto& raw : split(text, "\n")) {
        std::string line = trimmed(raw);
        if (contains(line, "top -n3 -b")) continue;
        if (contains(line, "up") && contains(line, "load")) fill_uptime(line, uptime);
        std::vector<std::string> g;
        if (tasks_re.search(line)) {
            if (is_empty_entry(tasks)) tasks = parse_heading_line(line, ",", {" "});
        } else if (cpu_re.search(line)) {
            if (is_empty_entry(cpu)) cpu = parse_heading_line(line, ",", {" ", "%"});
        } else if (mem_re.search(line)) {
            if (!is_empty_entry(ram)) continue;
            int shift = memory_shift(line);
            ram = parse_heading_line(line, ",", {" ", "+"});
            // The heading parser stores only text, so as_text() holds for each value; it returns
            // none for a malformed line, hence the check.
            if (ram.is_map())
                for (auto& [k, v] : ram.as_map()) v = convert_size_to_bytes(v.as_text(), shift);
        } else if (swap1_re.search(line, &g) || swap2_re.search(line, &g)) {
            if (!is_empty_entry(swap)) continue;
            int shift = memory_shift(line);
            std::vector<std::string> caps;
            const char* keys1[] = {"total", "used", "free", "cached"};
            const char* keys2[] = {"total", "free", "used", "avail"};
            const char** keys = keys2;
            // The test above does not tell which layout matched, so the first is tried again here:
            // it decides the names that go with the four captures.
            if (swap1_re.search(line, &caps)) {
                keys = keys1;
            } else {
                swap2_re.search(line, &caps);
            }
            Map m;
            for (int i = 0; i < 4; ++i) m.set(keys[i], convert_size_to_bytes(caps[i], shift));
            swap = Value(std::move(m));
        } else {
            // Reached only by lines that are no heading. Once both processes are found the
            // remaining rounds are skipped; while either is missing, the scan goes on to the end.
            if (!is_empty_entry(zvd) && !is_empty_entry(xdr)) break;
            auto f = split_words(line);
            // The command name is the twelfth column, so shorter lines cannot be process rows.
            if (f.size() < 12) continue;
            const std::string& cmd = f[11];
            if (cmd == "zvd" && is_empty_entry(zvd)) {
                fill_process(f, zvd);
            } else if ((cmd == "zvxdr" || cmd == "xdr") && is_empty_entry(xdr)) {
                fill_process(f, xdr);
            }
        }
    }
    Value out = Map{{"uptime", uptime}, {"tasks", tasks}, {"cpu_utilization", cpu}, {"ram", ram},
                    {"swap", swap},     {"zvd_process", zvd}, {"xdr_process", xdr}};
    for (auto& [k, v] : out.as_map()) commas_to_points(v);
    return out;
}

namespace {

// Knows three forms: the lsb_release line, a release-file line such as "<name> release 7", taken
// whole, and PRETTY_NAME from os-release. Other lines give nullopt.
std::optional<std::string> lsb_description(const std::string& line) {
    static const Regex release_re(".* release [0-9]+");
    if (starts_with(line, "Description:\t")) return trimmed(line.substr(12));
    if (release_re.search(line)) return trimmed(line);
    if (starts_with(line, "PRETTY_NAME=\"")) {
        // The opening quote is at index 12, so a last quote beyond it is a separate, closing one;
        // the name lies between the two.
        size_t last = line.rfind('"');
        if (last > 12) return line.substr(13, last - 13);
    }
    return std::nullopt;
}

// Reads a version of the form year.month: for "2017.03" in May 2019 the age is 2 * 12 + 5 - 3 = 26
// months. Lines without a dot or with other text are passed over, and the last usable line wins.
std::optional<Int> os_age_months(const std::vector<std::string>& lines) {
    std::optional<Int> age;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    for (const auto& line : lines) {
        if (!starts_with(lower(line), "version=")) continue;
        auto pieces = split(trimmed(line.substr(8)), ".");
        if (pieces.size() < 2) continue;
        std::string y = pieces[0], m = pieces[1];
        if (!y.empty() && (y.front() == '\'' || y.front() == '"')) y.erase(0, 1);
        if (!m.empty() && (m.back() == '\'' || m.back() == '"')) m.pop_back();
        auto year = read_int(y);
        auto month = read_int(m);
        if (!year || !month) continue;
        age = (static_cast<Int>(local.tm_year + 1900) - *year) * 12 + (local.tm_mon + 1) - *month;
    }
    return age;
}

}  // namespace

Value parse_lsb_release_section(std::string_view text) {
    auto lines = split(text, "\n");
    for (const auto& line : lines) {
        auto desc = lsb_description(line);
        if (!desc) continue;
        Value out = Map{{"description", Value(*desc)}};
        std::string l = lower(*desc);
        // Only here is the version taken as year and month; a version such as 18.04 would
        // otherwise be counted as the year 18.
        if (contains(l, "amazon") && contains(l, "ami")) {
            if (auto age = os_age_months(lines)) out["os_age_months"] = Value(*age);
        }
        return out;
    }
    return new_map();
}

Value parse_meminfo_section(std::string_view text) {
    auto lines = split(text, "\n");
    Value out = new_map();
    // Fewer than three lines are taken as no meminfo output at all, not as an error.
    if (lines.size() < 3) return out;
    for (const auto& line : lines) {
        if (line.size() < 4 || trimmed(line).empty() || !contains(line, ":")) continue;
        size_t colon = line.find(':');
        std::string key = line.substr(0, colon);
        for (char& c : key)
            if (c == ' ') c = '_';
        // Only the first word after the colon is used, as kilobytes: "MemTotal: 16384 kB" gives
        // 16384 * 1024 = 16777216.
        auto w = split_words(std::string_view(line).substr(colon + 1));
        if (w.empty()) throw SysCmdParseError("missing meminfo value for " + key);
        Int bytes = 0;
        // A figure of kilobytes too large for bytes is damaged output, not a size.
        if (__builtin_mul_overflow(int_or_fail(w[0], "meminfo"), Int{1024}, &bytes))
            throw SysCmdParseError("meminfo value out of range for " + key + ": '" + w[0] + "'");
        out.as_map().set(Value(key), Value(bytes));
    }
    return out;
}

Value parse_interrupts_section(std::string_view text) {
    List entries;
    std::vector<std::string> cpus;
    for (const auto& line : split(text, "\n")) {
        if (contains(line, "cat /proc")) continue;
        // The heading names the count columns of the rows below it, so it has to come before them.
        if (contains(line, "CPU")) {
            cpus = split_words(line);
            continue;
        }
        if (!contains(line, "Tx_rx")) continue;
        auto w = split_words(line);
        // A row holds an id, one count per CPU, a type and a device name: with 4 CPUs at least 7
        // words. Testing for 3 first keeps the unsigned subtraction from wrapping, and the whole
        // check makes the indexing below valid.
        if (w.size() < 3 || w.size() - 3 < cpus.size())
            throw SysCmdParseError("too few interrupt counts in: " + line);
        Map counts;
        for (size_t i = 0; i < cpus.size(); ++i) counts.set(Value(cpus[i]), Value(w[1 + i]));
        std::string id = w[0];
        if (auto c = id.find(':'); c != std::string::npos) id.erase(c, 1);
        Map e;
        // Type and device are counted from the end, so extra words between the counts and the type
        // do no harm.
        e.set("device_name", Value(w.back()));
        e.set("interrupt_id", Value(id));
        e.set("interrupt_type", Value(w[w.size() - 2]));
        e.set("interrupts", Value(std::move(counts)));
        entries.emplace_back(std::move(e));
    }
    return Map{{"device_interrupts", Value(std::move(entries))}};
}

Value parse_iostat_section(std::string_view text) {
    static const std::vector<std::string> cpu_heading = {"avg-cpu:", "%user",  "%nice", "%system",
                                                         "%iowait",  "%steal", "%idle"};
    static const std::vector<std::string> device_columns = {
        "Device:", "rrqm/s",   "wrqm/s",   "r/s",   "w/s",     "rk_b/s",  "rkB/s", "wk_b/s", "wkB/s",
        "avgrq-sz", "avgqu-sz", "await", "r_await", "w_await", "svctm", "%util", "rsec/s", "wsec/s"};
    // Data rows carry no label of their own; the last heading seen decides whether a row belongs
    // to the CPU or the device table.
    enum class Mode { None, Cpu, Device } mode = Mode::None;
    List reports;
    auto new_report = [] { return Value(Map{{"avg-cpu", Value::empty_map()}, {"device_stat", Value::empty_list()}}); };
    reports.push_back(new_report());
    bool seen_cpu_heading = false;
    std::vector<std::string> heading;
    for (const auto& line : split(text, "\n")) {
        auto w = split_words(line);
        if (contains(line, "avg-cpu") && contains(line, "user")) {
            // The first report exists already, so only the second and later CPU headings open a
            // new one; device rows go to the newest report.
            if (seen_cpu_heading) reports.push_back(new_report());
            seen_cpu_heading = true;
            // An unexpected heading drops the whole section, reports already read included, rather
            // than filing values under wrong names. The device heading below is treated alike,
            // except that its columns may come in any order.
            if (w != cpu_heading) return new_map();
            mode = Mode::Cpu;
        } else if (contains(line, "Device:") && contains(line, "rrqm/s")) {
            for (const auto& word : w) {
                if (std::find(device_columns.begin(), device_columns.end(), word) == device_columns.end())
                    return new_map();
            }
            heading = w;
            mode = Mode::Device;
        } else if (mode == Mode::Cpu && w.size() == 6) {
            Value& cpu = reports.back()["avg-cpu"];
            // cpu_heading starts with the label "avg-cpu:", which has no value in the row, hence
            // the offset of one.
            for (size_t i = 0; i < 6; ++i) cpu[cpu_heading[i + 1]] = Value(w[i]);
        } else if (mode == Mode::Device && !w.empty() && w.size() == heading.size()) {
            Map dev;
            dev.set("Device", Value(w[0]));
            for (size_t i = 1; i < w.size(); ++i) dev.set(Value(heading[i]), Value(w[i]));
            // Both spellings of the two throughput columns end up under one key, so readers need
            // to look for "rk_b/s" and "wk_b/s" only.
            for (auto [from, to] : {std::pair{"rkB/s", "rk_b/s"}, std::pair{"wkB/s", "wk_b/s"}}) {
                if (const Value* v = dev.find(Value(from))) {
                    // Copied before the erase, because v points at the entry about to be removed.
                    Value moved = *v;
                    dev.erase(Value(from));
                    dev.erase(Value(to));
                    dev.set(Value(to), std::move(moved));
                }
            }
            reports.back()["device_stat"].push_back(Value(std::move(dev)));
        }
    }
    return Map{{"iostats", Value(std::move(reports))}};
}

Value parse_dmesg_section(std::string_view text) {
    // The flags start false and are only ever raised; "OS" is present only when a "Linux version"
    // line was seen.
    Value out = Map{{"OOM", false}, {"Blocked", false}, {"ENA_enabled", false}};
    for (const auto& line : split(text, "\n")) {
        if (contains(line, "OOM")) out["OOM"] = true;
        if (contains(line, "blocked for more than 120 seconds")) out["Blocked"] = true;
        if (contains(line, "Linux version")) out["OS"] = Value(line);
        // The blank or colon around "ena" keeps words such as "enabled" from matching.
        if (contains(line, " ena ") || contains(line, " ena:")) out["ENA_enabled"] = true;
    }
    return out;
}

Value parse_limits_section(std::string_view text) {
    Value out = new_map();
    for (const auto& line : split(text, "\n")) {
        if (!contains(line, "Max")) continue;
        std::vector<std::string> pieces;
        // Columns are parted by two or more blanks, while limit names hold single ones. "Max open
        // files    1024    4096    files" gives "Soft Max open files" = "1024" and "Hard Max open
        // files" = "4096"; wider gaps leave empty pieces, which are skipped.
        for (auto& p : split(line, "  ")) {
            if (p.empty()) continue;
            pieces.push_back(trimmed(p));
        }
        if (pieces.size() < 3) throw SysCmdParseError("too few limit columns in: " + line);
        out["Soft " + pieces[0]] = Value(pieces[1]);
        out["Hard " + pieces[0]] = Value(pieces[2]);
    }
    return out;
}

namespace {

Value key_value_lines(std::string_view text, std::string_view sep) {
    Value out = new_map();
    for (const auto& line : split(text, "\n")) {
        if (line.empty() || !contains(line, sep)) continue;
        // The separator is known to be there, so parts[1] exists. The value ends at a second
        // separator: "a=b=c" gives a -> "b".
        auto parts = split(line, sep);
        out[trimmed(parts[0])] = Value(trimmed(parts[1]));
    }
    return out;
}

}  // namespace

Value parse_lscpu_section(std::string_view text) { return key_value_lines(text, ":"); }

Value parse_sysctlall_section(std::string_view text) { return key_value_lines(text, "="); }

// The word counts wherever it stands, in a chain's policy or in a rule; empty output means no
// firewall.
Value parse_iptables_section(std::string_view text) {
    for (const auto& line : split(text, "\n"))
        if (contains(line, "DROP")) return Map{{"has_firewall", true}};
    return Map{{"has_firewall", false}};
}

Value parse_hdparm_section(std::string_view text) {
    static const Regex device_re("/dev.*:", PCRE2_CASELESS);
    static const char* fields[] = {"Sector size",       "device size", "Model Number", "Serial Number",
                                   "Firmware Revision", "Transport",   "Queue Depth"};
    Value out = new_map();
    std::optional<std::string> device;
    for (const auto& line : split(text, "\n")) {
        if (device_re.search(line)) {
            // The line is kept whole, colon included, as the prefix of the keys: "/dev/sda:" and
            // "Serial Number" make "/dev/sda:Serial Number". Fields before the first device line
            // are dropped.
            device = line;
            continue;
        }
        if (!device || !contains(line, ":")) continue;
        bool wanted = false;
        for (const char* f : fields) wanted = wanted || contains(line, f);
        if (!wanted) continue;
        auto parts = split(line, ":");
        out[*device + trimmed(parts[0])] = Value(trimmed(parts[1]));
    }
    return out;
}

Value parse_df_section(std::string_view text) {
    static const Regex stop_re("id.*enabled");
    auto lines = split(text, "\n");
    List filesystems;
    bool in_table = false;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        // This line belongs to the output after the table, so nothing beyond it is read as a file
        // system.
        if (stop_re.search(line)) break;
        if (trimmed(line).empty()) continue;
        if (contains(line, "Filesystem")) {
            in_table = true;
            continue;
        }
        if (!in_table) continue;
        auto w = split_words(line);
        // df puts a long device name on a line of its own and the other five columns on the next.
        // The two are joined, and the extra step of i keeps the second from being read again.
        if (w.size() == 1 && i + 1 < lines.size()) {
            auto next = split_words(lines[i + 1]);
            if (next.size() == 5) {
                next.insert(next.begin(), w[0]);
                w = next;
                ++i;
            }
        }
        if (w.size() != 6) continue;
        std::string use = w[4];
        if (auto p = use.find('%'); p != std::string::npos) use.erase(p, 1);
        Map fs;
        fs.set("name", Value(w[0]));
        // "50G" becomes 53687091200, while "-" for a file system without sizes stays text.
        fs.set("size", convert_size_to_bytes(w[1]));
        fs.set("used", convert_size_to_bytes(w[2]));
        fs.set("avail", convert_size_to_bytes(w[3]));
        fs.set("%use", Value(use));
        fs.set("mount_point", Value(w[5]));
        filesystems.emplace_back(std::move(fs));
    }
    return Map{{"Filesystems", Value(std::move(filesystems))}};
}

// The heading line supplies the column names, so value lines before it are ignored and an unknown
// column empties the result. Figures are stored as printed, without scaling.
Value parse_free_m_section(std::string_view text) {
    static const std::vector<std::string> allowed = {"total",   "used",       "free",     "shared",
                                                     "buffers", "cached", "buff/cache", "available"};
    Value out = new_map();
    std::vector<std::string> columns;
    bool have_heading = false;
    // A row shorter than its heading is an error, never a silently missing column.
    auto value_at = [](const std::vector<std::string>& w, size_t i, const std::string& line) {
        if (i >= w.size()) throw SysCmdParseError("too few values in free line: " + line);
        return text_or_int(w[i]);
    };
    for (const auto& line : split(text, "\n")) {
        auto w = split_words(line);
        if (contains(line, "total") && contains(line, "used") && contains(line, "free")) {
            for (const auto& word : w)
                if (std::find(allowed.begin(), allowed.end(), word) == allowed.end()) return new_map();
            columns = w;
            have_heading = true;
            continue;
        }
        if (!have_heading) continue;
        if (contains(line, "Mem:")) {
            Map m;
            // The row starts with its label "Mem:", so column i has its value in word i + 1.
            for (size_t i = 0; i < columns.size(); ++i) m.set(Value(columns[i]), value_at(w, i + 1, line));
            out["mem"] = Value(std::move(m));
        } else if (contains(line, "-/+ buffers/cache:")) {
            if (columns.size() < 3) throw SysCmdParseError("too few columns for: " + line);
            Map m;
            // The label is two words, "-/+" and "buffers/cache:", so the values start at word 2.
            // They are used and free, the second and third columns of the heading.
            m.set(Value(columns[1]), value_at(w, 2, line));
            m.set(Value(columns[2]), value_at(w, 3, line));
            out["buffers/cache"] = Value(std::move(m));
        } else if (contains(line, "Swap:")) {
            if (columns.size() < 3) throw SysCmdParseError("too few columns for: " + line);
            Map m;
            // The swap row has figures for the first three columns only, however many the heading
            // names.
            for (size_t i = 0; i < 3; ++i) m.set(Value(columns[i]), value_at(w, i + 1, line));
            out["swap"] = Value(std::move(m));
        }
    }
    return out;
}

Value parse_uname_section(std::string_view text) {
    for (const auto& line : split(text, "\n")) {
        if (trimmed(line).empty() || contains(line, "uname -a")) continue;
        // Cuts off the build part, which starts with "#"; without one, find gives npos and substr
        // keeps the whole line.
        auto w = split_words(line.substr(0, line.find('#')));
        if (w.size() < 3) throw SysCmdParseError("too few words in uname line: " + line);
        return Map{{"kernel_name", Value(w[0])}, {"nodename", Value(w[1])}, {"kernel_release", Value(w[2])}};
    }
    return new_map();
}

// Works on pairs of lines: a path naming the device, then the file's content with the active
// scheduler in brackets. "noop [deadline] cfq" after the path of sda gives sda -> "deadline".
Value parse_scheduler_section(std::string_view text) {
    List entries;
    std::optional<std::string> device;
    for (const auto& raw : split(text, "\n")) {
        std::string line = trimmed(raw);
        if (line.empty() || contains(line, "cannot access")) continue;
        if (contains(line, "scheduler")) {
            size_t b = line.find("/sys/block/");
            if (b == std::string::npos) throw SysCmdParseError("scheduler path without /sys/block/: " + line);
            // 11 is the length of "/sys/block/"; the device name runs from there to
            // "/queue/scheduler", or to the end of the line when that is missing.
            b += 11;
            size_t e = line.find("/queue/scheduler", b);
            device = trimmed(line.substr(b, e == std::string::npos ? std::string::npos : e - b));
            continue;
        }
        if (!device) continue;
        std::optional<std::string> active;
        for (const auto& w : split_words(line))
            if (w.size() >= 2 && w.front() == '[' && w.back() == ']') active = w.substr(1, w.size() - 2);
        if (!active) continue;
        entries.emplace_back(Map{{"device", Value(*device)}, {"scheduler", Value(lower(*active))}});
        // Each path line yields at most one entry; further content lines are ignored until the
        // next path.
        device.reset();
    }
    return Map{{"scheduler_stat", Value(std::move(entries))}};
}

// "meta-data" on a line of its own is the listing of the AWS instance metadata service. Any other
// output, an error or nothing at all included, counts as baremetal.
Value parse_environment_section(std::string_view text) {
    for (const auto& line : split(text, "\n"))
        if (trimmed(line) == "meta-data") return Map{{"platform", "aws"}};
    return Map{{"platform", "baremetal"}};
}

Value parse_ethtool_section(std::string_view text) {
    Value out = new_map();
    std::optional<std::string> device;
    for (const auto& raw : split(text, "\n")) {
        // Lower-casing the line applies to device names and counter names as well, so lookups must
        // use lower case.
        std::string line = lower(raw);
        if (contains(line, "ethtool")) {
            auto w = split_words(line);
            if (w.empty()) continue;
            // The echoed command starts a new device, named by its last word: "ethtool -S eth0"
            // gives "eth0". Should the same device come again, its counters start over from an
            // empty map.
            device = w.back();
            out[*device] = Value::empty_map();
            continue;
        }
        if (!device || contains(line, "nic statistics")) continue;
        // All blanks go, inner ones too, so "rx packets: 10" is stored as "rxpackets" = 10. Lines
        // that do not split into exactly a name and a value are skipped.
        std::string squeezed;
        for (char c : line)
            if (kBlankChars.find(c) == std::string_view::npos) squeezed += c;
        auto parts = split(squeezed, ":");
        if (parts.size() != 2) continue;
        out[*device][parts[0]] = text_or_int(parts[1]);
    }
    return out;
}

}  // namespace zv
