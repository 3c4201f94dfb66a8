/*
 * Turns command-line words and TOML configuration files into one flat map of option values, and
 * from that map into the seed list and the `Settings` the program runs with. get_cli_args parses
 * the words into a CliArgs that holds just the options actually given; loadconfig then lays the
 * files over the defaults and those given options over both, so the order of its merges is the
 * precedence. The layers meet on one key, an option's first long name written with "_", which the
 * parser, flatten_config and to_settings must all produce alike. Seeds that cannot be read are
 * reported and left out, and a failing included file is logged while the file that names it goes
 * on loading. The option table and the schema derived from it are built on first use and shared
 * from then on.
 */
#include "lib/utils/conf.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <set>
#include <sstream>
#include <variant>

#include <toml++/toml.h>

#include "lib/utils/bounded_read.h"
#include "lib/utils/constants.h"
#include "lib/utils/json_schema.h"
#include "lib/utils/logger.h"
#include "lib/utils/secret.h"
#include "lib/utils/text.h"

namespace zv {

// Marks an OptionalText option that was given without a value. It is also the default of the
// password option, so a run without -P and one with a bare -P merge to the same text. The option
// table copies it when first built, so that table must not be asked for during the static
// initialization of another source file, where this string may not exist yet.
const std::string VBPIPQUZHXLLRWP = "VBPIPQUZHXLLRWP-prompt-me";  // 25 characters

namespace {

Logger& log() { return get_logger("lib.utils.conf"); }

// ------------------------------------------------------------ option table
//
// One row per option. The command-line parser, the configuration-file
// schema, the defaults, the mapping onto `Settings` and the usage text are
// all loops over these rows, so an option is added, renamed or documented
// in one place. Rows stand in the order of the usage text.

enum class Kind { Flag, Text, Int, Number, OptionalText };
// The configuration-file section that presets an option.
enum class Section { CommandLineOnly, ClusterSection, ZvshSection };
// Its type in files; NotInFiles: it has a default there, but files may not
// set it.
enum class FileType { NotInFiles, String, Boolean, Integer };
// Where the usage text lists it: with the program options, under its
// section's heading, with the options that choose the files, or nowhere.
enum class Listed { Unlisted, Program, UnderSection, FileChoice };

using SettingsField = std::variant<std::monostate, bool Settings::*, std::optional<std::string> Settings::*,
                                   std::string Settings::*, std::optional<int> Settings::*, double Settings::*>;

// The rows are written with designated initializers, which C++ accepts only in declaration order,
// so moving a member here means reordering the rows too. What a row omits keeps the defaults
// below: a row with just a long name, such as "debug", is a flag for the command line alone that
// no usage text shows.
struct Option {
    char short_name = 0;
    // The first name is the option's own; in files an option goes by its
    // names without "_".
    std::vector<std::string_view> long_names;
    // Decides how parse_cli_args reads a value: a Flag takes none, an OptionalText may go without
    // one, and the other kinds require one, which convert_value then turns into the stored type.
    Kind kind = Kind::Flag;
    // Also decides whether the option has a default in the merged map: default_document skips
    // CommandLineOnly rows, so their keys exist there only when the option was given.
    Section section = Section::CommandLineOnly;
    // May differ from `kind`, which rules the command line: timeout takes 1.5 there, but a file
    // may only give it an integer.
    FileType file_type = FileType::NotInFiles;
    Value default_value;  // none unless given; a flag's is false
    // The `Settings` member that to_settings fills. Left as std::monostate, the option reaches no
    // member and its value is found only in the parsed arguments or the merged map.
    SettingsField field;
    Listed listed = Listed::Unlisted;
    // A view, like the long names, so it must point at a string literal; a label put together at
    // run time would dangle once the table is built.
    std::string_view label;
    std::vector<std::string> help;
    // The settings name: the first long name with "_" for "-".
    std::string dest;
};

// Takes the names from AuthMode, the same set loadconfig checks the chosen mode against, so the
// help text cannot drift from what is accepted.
std::string auth_help() {
    std::string text = "Authentication mode. Values: [";
    for (size_t i = 0; i < AuthMode.members().size(); ++i) text += (i ? ", " : "") + quote_text(AuthMode.members()[i]);
    return text + "].";
}

// The first long name gives the key and the default's name; the others are further spellings that
// lead to the same row. The command line takes them all, while config_schema leaves out those with
// an underscore, so a file may say "tls-name" but not "tls_name".
std::vector<Option> make_option_table() {
    using enum Kind;
    using enum Section;
    using enum FileType;
    using enum Listed;
    const std::vector<std::string> enable_help = {"Run commands in privileged mode.  Must be used with the",
                                                  "--execute option. Not allowed in interactive mode."};
    // A row with a section but no file type, such as pmap or json, still gets its default through
    // default_document, yet config_schema leaves it out and a file that sets it fails validation.
    std::vector<Option> rows = {
        // ---- the program
        {.short_name = 'V', .long_names = {"version"}, .section = ZvshSection, .file_type = Boolean,
         .listed = Program, .label = "-V --version", .help = {"Show the version of zvsh and exit"}},
        {.short_name = 'E', .long_names = {"help"}, .section = ZvshSection, .file_type = Boolean,
         .listed = Program, .label = "-E --help", .help = {"Show program usage."}},
        // A file's boolean "execute" is accepted but supplies no command text.
        {.short_name = 'e', .long_names = {"execute"}, .kind = Text, .section = ZvshSection, .file_type = Boolean,
         .default_value = false, .field = &Settings::execute, .listed = Program, .label = "-e --execute",
         .help = {"Execute a single or multiple zvsh commands and exit.",
                  "The input value is either string of ';' separated zvsh",
                  "commands or path of file which has zvsh commands (ends with ';')."}},
        {.long_names = {"enable"}, .section = ZvshSection, .file_type = Boolean, .field = &Settings::enable,
         .listed = Program, .label = "--enable", .help = enable_help},
        {.short_name = 'o', .long_names = {"out-file", "out_file"}, .kind = Text, .section = ZvshSection,
         .file_type = String, .field = &Settings::out_file, .listed = Program, .label = "-o --out-file",
         .help = {"Path of file to write output of -e command[s]."}},
        {.long_names = {"no-color", "no_color"}, .section = ZvshSection, .file_type = Boolean,
         .field = &Settings::no_color, .listed = Program, .label = "--no-color", .help = {"Disable colored output."}},
        {.long_names = {"single-node", "single_node_cluster"}, .section = ZvshSection, .file_type = Boolean,
         .field = &Settings::single_node, .listed = Program, .label = "--single-node",
         .help = {"Enable zvsh mode to connect only seed node.", "By default zvsh connects to all nodes in cluster."}},
        {.short_name = 'c', .long_names = {"collectinfo"}, .section = ZvshSection, .file_type = Boolean,
         .field = &Settings::collectinfo, .listed = Program, .label = "--collectinfo",
         .help = {"Start zvsh to run against offline collectinfo files."}},
        {.long_names = {"pmap"}, .section = ZvshSection, .field = &Settings::pmap, .listed = Program,
         .label = "--pmap", .help = {"Include partition map analysis in collectinfo files."}},
        {.short_name = 'l', .long_names = {"log-analyzer", "log-analyser", "log_analyzer", "log_analyser"},
         .section = ZvshSection, .file_type = Boolean, .field = &Settings::log_analyzer, .listed = Program,
         .label = "--log-analyzer", .help = {"Start zvsh in log-analyzer mode and analyze data from log files."}},
        {.short_name = 'f', .long_names = {"log-path", "file_path"}, .kind = Text, .section = ZvshSection,
         .file_type = String, .field = &Settings::log_path, .listed = Program, .label = "-f --log-path=path",
         .help = {"Path of cluster collectinfo file or directory", "containing collectinfo and system info files."}},
        {.short_name = 'j', .long_names = {"json"}, .section = ZvshSection, .field = &Settings::json,
         .listed = Program, .label = "-j --json", .help = {"Output as JSON (experimental)."}},
        // ---- [cluster]
        {.short_name = 'h', .long_names = {"host"}, .kind = Text, .section = ClusterSection, .file_type = String,
         .default_value = "127.0.0.1", .field = &Settings::host, .listed = UnderSection, .label = "-h, --host=HOST",
         .help = {"HOST is \"<host1>[:<tlsname1>][:<port1>],...\"", "Server seed hostnames or IP addresses. The tlsname is",
                  "only used when connecting with a secure TLS enabled", "server. Default: localhost:3000", "Examples:",
                  "  host1", "  host1:3000,host2:3000", "  192.168.1.10:cert1:3000,192.168.1.20:cert2:3000"}},
        {.short_name = 'a', .long_names = {"services-alternate", "services_alternate"}, .section = ClusterSection,
         .file_type = Boolean, .field = &Settings::services_alternate, .listed = UnderSection,
         .label = "--services-alternate",
         .help = {"Enable use of services-alternate instead of services in", "info request during cluster tending"}},
        {.short_name = 'p', .long_names = {"port"}, .kind = Int, .section = ClusterSection, .file_type = Integer,
         .default_value = 3000, .field = &Settings::port, .listed = UnderSection, .label = "-p, --port=PORT",
         .help = {"Server default port. Default: 3000"}},
        {.short_name = 'U', .long_names = {"user"}, .kind = Text, .section = ClusterSection, .file_type = String,
         .field = &Settings::user, .listed = UnderSection, .label = "-U, --user=USER",
         .help = {"User name used to authenticate with cluster. Default: none"}},
        {.short_name = 'P', .long_names = {"password"}, .kind = OptionalText, .section = ClusterSection,
         .file_type = String, .default_value = VBPIPQUZHXLLRWP, .field = &Settings::password, .listed = UnderSection,
         .label = "-P, --password",
         .help = {"Password used to authenticate with cluster. Default: none",
                  "User will be prompted on command line if -P specified and no", "password is given."}},
        {.long_names = {"auth"}, .kind = Text, .section = ClusterSection, .file_type = String,
         .default_value = "INTERNAL", .field = &Settings::auth, .listed = UnderSection,
         .label = "--auth=AUTHENTICATION_MODE", .help = {auth_help(), "Default: INTERNAL"}},
        {.long_names = {"tls-enable", "tls_enable"}, .section = ClusterSection, .file_type = Boolean,
         .field = &Settings::tls_enable, .listed = UnderSection, .label = "--tls-enable",
         .help = {"Enable TLS on connections. By default TLS is disabled."}},
        {.short_name = 't', .long_names = {"tls-name", "tls_name"}, .kind = Text, .section = ClusterSection,
         .file_type = String, .field = &Settings::tls_name, .listed = UnderSection, .label = "-t --tls-name=name",
         .help = {"Default TLS name of host to verify for TLS connection,",
                  "if not specified in host string. It is required if tls-enable", "is set."}},
        {.long_names = {"tls-cafile", "tls_cafile"}, .kind = Text, .section = ClusterSection, .file_type = String,
         .field = &Settings::tls_cafile, .listed = UnderSection, .label = "--tls-cafile=path",
         .help = {"Path to a trusted CA certificate file."}},
        {.long_names = {"tls-capath", "tls_capath"}, .kind = Text, .section = ClusterSection, .file_type = String,
         .field = &Settings::tls_capath, .listed = UnderSection, .label = "--tls-capath=path",
         .help = {"Path to a directory of trusted CA certificates."}},
        {.long_names = {"tls-protocols", "tls_protocols"}, .kind = Text, .section = ClusterSection,
         .file_type = String, .field = &Settings::tls_protocols, .listed = UnderSection,
         .label = "--tls-protocols=TLS_PROTOCOLS",
         .help = {"Set the TLS protocol selection criteria. This format is the same as",
                  "Apache's SSLProtocol directive. If not specified the zvsh will use",
                  "' -all +TLSv1.2' if has support for TLSv1.2,otherwise it will be", "' -all +TLSv1'."}},
        {.long_names = {"tls-cipher-suite", "tls_cipher_suite"}, .kind = Text, .section = ClusterSection,
         .file_type = String, .field = &Settings::tls_cipher_suite, .listed = UnderSection,
         .label = "--tls-cipher-suite=TLS_CIPHER_SUITE",
         .help = {"Set the TLS cipher selection criteria. The format is the same as",
                  "OpenSSL's Cipher List Format."}},
        {.long_names = {"tls-keyfile", "tls_keyfile"}, .kind = Text, .section = ClusterSection, .file_type = String,
         .field = &Settings::tls_keyfile, .listed = UnderSection, .label = "--tls-keyfile=path",
         .help = {"Path to the key for mutual authentication (if Zorvan", "Cluster is supporting it)."}},
        {.long_names = {"tls-keyfile-password"}, .kind = OptionalText, .section = ClusterSection, .file_type = String,
         .field = &Settings::tls_keyfile_password, .listed = UnderSection, .label = "--tls-keyfile-password=password",
         .help = {"Password to load protected tls-keyfile.", "It can be one of the following:",
                  "1) Environment varaible: 'env:<VAR>'", "2) File: 'file:<PATH>'", "3) String: 'PASSWORD'",
                  "Default: none",
                  "User will be prompted on command line if --tls-keyfile-password specified and no",
                  "password is given."}},
        {.long_names = {"tls-certfile", "tls_certfile"}, .kind = Text, .section = ClusterSection,
         .file_type = String, .field = &Settings::tls_certfile, .listed = UnderSection, .label = "--tls-certfile=path",
         .help = {"Path to the chain file for mutual authentication (if", "Zorvan Cluster is supporting it)."}},
        {.long_names = {"tls-crl-check", "tls_crl_check"}, .section = ClusterSection, .file_type = Boolean,
         .field = &Settings::tls_crl_check, .listed = UnderSection, .label = "--tls-crl-check",
         .help = {"Enable CRL checking for leaf certificate. An error", "occurs if a valid CRL files cannot be found in",
                  "tls_capath."}},
        {.long_names = {"tls-crl-check-all", "tls_crl_check_all"}, .section = ClusterSection, .file_type = Boolean,
         .field = &Settings::tls_crl_check_all, .listed = UnderSection, .label = "--tls-crl-check-all",
         .help = {"Enable CRL checking for entire certificate chain. An",
                  "error occurs if a valid CRL files cannot be found in", "tls_capath."}},
        // ---- [zvsh]
        {.short_name = 's', .long_names = {"services-alumni", "services_alumni"}, .section = ZvshSection,
         .file_type = Boolean, .field = &Settings::services_alumni, .listed = UnderSection,
         .label = "-s --services-alumni", .help = {"Enable use of services-alumni-list instead of services-list"}},
        {.long_names = {"timeout"}, .kind = Number, .section = ZvshSection, .file_type = Integer, .default_value = 1,
         .field = &Settings::timeout, .listed = UnderSection, .label = "--timeout=value",
         .help = {"Set timeout value in seconds for node level operations.",
                  "TLS connection does not support timeout. Default: 1 seconds"}},
        // ---- the choice of files
        {.long_names = {"no-config-file"}, .listed = FileChoice, .label = "--no-config-file",
         .help = {"Do not read any config file. Default: disabled"}},
        {.long_names = {"instance"}, .kind = Text, .listed = FileChoice, .label = "--instance=name",
         .help = {"Section with these instance is read. e.g in case instance",
                  "`a` is specified sections cluster_a, zvsh_a is read."}},
        {.long_names = {"config-file"}, .kind = Text, .listed = FileChoice, .label = "--config-file=path",
         .help = {"Read this file after default configuration file."}},
        {.long_names = {"only-config-file"}, .kind = Text, .listed = FileChoice, .label = "--only-config-file=path",
         .help = {"Read only this configuration file."}},
        // ---- not in the usage text
        {.long_names = {"debug"}},
        {.long_names = {"profile"}, .section = ZvshSection, .file_type = Boolean, .field = &Settings::profile},
        {.long_names = {"line-separator", "line_separator"}, .section = ZvshSection, .file_type = Boolean,
         .field = &Settings::line_separator},
        {.long_names = {"zvinfo-mode", "zvinfo_mode"}, .section = ZvshSection, .file_type = Boolean,
         .field = &Settings::zvinfo_mode},
    };
    // The key must come out just as flatten_config writes it, since to_settings looks values up by
    // it: "tls-crl-check-all" becomes "tls_crl_check_all" in both places. If the two differed, a
    // value from a file would land under a key nobody reads and the default would win without a
    // message.
    for (Option& o : rows) {
        o.dest = std::string(o.long_names.front());
        std::replace(o.dest.begin(), o.dest.end(), '-', '_');
        // Flags alone get false. Other kinds without a default stay none, which set_field turns
        // into an empty optional, so "not given" can be told from an empty text.
        if (o.kind == Flag && o.default_value.is_none()) o.default_value = false;
    }
    return rows;
}

// Built once and never changed, so the row pointers that find_long and find_short hand out stay
// valid for the rest of the run.
const std::vector<Option>& option_table() {
    static const std::vector<Option> table = make_option_table();
    return table;
}

// Names the option in error messages by its letter and first long name, as in "-e/--execute", or
// "--auth" where there is no letter.
std::string option_label(const Option& o) {
    std::string s;
    if (o.short_name) s = std::string("-") + o.short_name;
    if (!o.long_names.empty()) {
        if (!s.empty()) s += "/";
        s += "--" + std::string(o.long_names[0]);
    }
    return s;
}

// Python's int(): optional blanks, an optional sign, decimal digits with
// single underscores between them.
std::optional<long long> parse_python_int(std::string_view text) {
    // Only the outer blanks go: " +3_000 " yields 3000, while "30 00", "3__0" and a lone "+" yield
    // nothing.
    auto b = text.find_first_not_of(" \t\n\r\f\v");
    if (b == std::string_view::npos) return std::nullopt;
    auto e = text.find_last_not_of(" \t\n\r\f\v");
    std::string_view s = text.substr(b, e - b + 1);
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    // Checked after the sign is removed, so "+_5" is refused like "_5". The loop below then has to
    // catch only doubled underscores.
    if (s.empty() || s.front() == '_' || s.back() == '_') return std::nullopt;
    // Values past the bound stay at it: every user of these numbers refuses
    // them as out of range, and the arithmetic never overflows.
    const long long bound = 1LL << 60;
    long long v = 0;
    char prev = 0;
    for (char c : s) {
        if (c == '_') {
            if (prev == '_') return std::nullopt;
        } else if (c >= '0' && c <= '9') {
            // bound / 10 is 115292150460684697. A v below that grows to 1152921504606846969 at
            // most, still under the bound, and from there on a further digit sets v to the bound
            // itself, where it stays. The negation at the end cannot overflow either, as the
            // magnitude is never above 2^60.
            v = v >= bound / 10 ? bound : v * 10 + (c - '0');
        } else {
            return std::nullopt;
        }
        prev = c;
    }
    return neg ? -v : v;
}

// "-e" and "--host" count as options, a lone "-" does not. Whatever strtod reads to its end is a
// value, which takes in "-5" as well as "-inf". So "-p -5" hands "-5" to the port option, and
// convert_value refuses it as out of range, a clearer message than a missing argument.
bool looks_like_option(std::string_view w) {
    if (w.size() < 2 || w[0] != '-') return false;
    // A negative number is a value, not an option.
    char* end = nullptr;
    std::string s(w);
    std::strtod(s.c_str(), &end);
    return !(end && *end == '\0');
}

// Port 0 passes. The command line and the seed list share this test, so both refuse the same
// numbers.
bool is_port(long long v) { return v >= 0 && v <= 65535; }

std::string port_out_of_range(const std::string& text) {
    return "port out of range 0-65535: " + quote_text(text);
}

// Called for the kinds that require a value, Text, Int and Number; flags and optional texts are
// stored by the parser directly. Throws OptionError with the option's label and the text as typed.
Value convert_value(const Option& o, const std::string& raw) {
    switch (o.kind) {
        case Kind::Int: {
            auto v = parse_python_int(raw);
            if (!v) throw OptionError("argument " + option_label(o) + ": invalid int value: " + quote_text(raw));
            // The one integer option is the port: one that does not fit is
            // refused, never wrapped onto another port.
            if (!is_port(*v)) throw OptionError("argument " + option_label(o) + ": " + port_out_of_range(raw));
            return Value(*v);
        }
        case Kind::Number: {
            char* end = nullptr;
            errno = 0;
            double d = std::strtod(raw.c_str(), &end);
            std::string rest = end ? std::string(end) : std::string();
            // Blanks after the number are let through and nothing else is: "1.5 " leaves an empty
            // rest, "1.5s" leaves "s" and is refused. When the rest is all blanks,
            // find_first_not_of returns npos and the erase empties it.
            rest.erase(0, rest.find_first_not_of(" \t"));
            // The one number is the time-out: it must be positive ("nan",
            // zero and negative ones would fail every request at once); one
            // too large for the clocks ("inf", "1e400") is clamped later.
            bool overflow = errno == ERANGE && std::isinf(d);
            // Written as !(d > 0) because a comparison with nan is false, so this form refuses nan
            // where d <= 0 would let it pass. ERANGE without infinity means the number was too
            // small to represent, as with "1e-400", and that is refused too.
            if (raw.empty() || !end || !rest.empty() || (errno == ERANGE && !overflow) || !(d > 0))
                throw OptionError("argument " + option_label(o) + ": invalid float value: " + quote_text(raw));
            return Value(d);
        }
        default: return Value(raw);
    }
}

// Accepts a long name or an unambiguous beginning of one, so "--time" finds timeout. Returns null
// for no match and throws when several fit. Spellings are counted, not options: "--out" fits both
// "--out-file" and "--out_file" and is therefore ambiguous. Adding an option can make a shortened
// name ambiguous that worked before.
const Option* find_long(std::string_view name) {
    const Option* exact = nullptr;
    std::vector<std::pair<const Option*, std::string_view>> prefixed;
    for (const Option& o : option_table()) {
        for (std::string_view l : o.long_names) {
            if (l == name) exact = &o;
            else if (l.substr(0, name.size()) == name) prefixed.emplace_back(&o, l);
        }
    }
    // An exact name must win before the prefixes are counted: "tls-crl-check" is also the
    // beginning of "tls-crl-check-all" and could otherwise never be chosen.
    if (exact) return exact;
    if (prefixed.size() == 1) return prefixed[0].first;
    if (prefixed.empty()) return nullptr;
    std::string names;
    for (auto& [o, l] : prefixed) {
        if (!names.empty()) names += ", ";
        names += "--" + std::string(l);
    }
    throw OptionError("ambiguous option: --" + std::string(name) + " could match " + names);
}

// Letters are case-sensitive, with "p" for the port and "P" for the password. The first row with
// the letter wins, so each letter may be used by one row only.
const Option* find_short(char c) {
    for (const Option& o : option_table())
        if (o.short_name == c) return &o;
    return nullptr;
}

}  // namespace

// ------------------------------------------------------------ CliArgs

const Value& CliArgs::get(std::string_view dest) const {
    // Static because a reference to it leaves the function when the option was not given. Callers
    // must not keep the returned reference beyond the CliArgs it came from.
    static const Value none;
    return values.get(Value(std::string(dest)), none);
}

// Nothing for an option that was not given; a value that is not text, such as the port, comes back
// in its printed form.
std::optional<std::string> CliArgs::text(std::string_view dest) const {
    const Value& v = get(dest);
    if (v.is_text()) return v.as_text();
    if (v.is_none()) return std::nullopt;
    return v.str();
}

// Reads the words from left to right and stores what was given under each option's key; a repeated
// option overwrites the earlier value, so the last one counts. Defaults are not filled in here,
// since loadconfig lays these values over the files and a default among them would hide a file's
// setting. Bad values throw OptionError at once, while words that fit no option are collected and
// reported together at the end.
CliArgs parse_cli_args(const std::vector<std::string>& words) {
    CliArgs args;
    auto set = [&](const Option& o, Value v) { args.values[std::string(o.dest)] = std::move(v); };
    std::vector<std::string> extra;
    for (size_t i = 0; i < words.size(); ++i) {
        // Stays bound to this word even when next_value below moves `i` on to the word it
        // consumes.
        const std::string& w = words[i];
        // The next word as the option's value. An optional value is never a
        // word that begins with "-"; a long option's required value is the
        // next word whatever it is ("--tls-protocols '-all +TLSv1.2'"); a
        // short option's is not another option.
        auto next_value = [&](const Option& o, bool optional, bool long_form) -> std::optional<std::string> {
            if (i + 1 < words.size()) {
                const std::string& next = words[i + 1];
                bool refused = optional ? next.rfind('-', 0) == 0 : !long_form && looks_like_option(next);
                if (!refused) return words[++i];
            }
            // Tells the caller to store the prompt marker. With `optional` false the lambda
            // returns a value or throws, which is why those callers dereference the result without
            // a test.
            if (optional) return std::nullopt;
            throw OptionError("argument " + option_label(o) + ": expected one argument");
        };
        // Ends the options. There are no positional arguments, so any word after it ends up in the
        // "unrecognized arguments" error; a "--" in last place has no effect.
        if (w == "--") {
            for (++i; i < words.size(); ++i) extra.push_back(words[i]);
            break;
        }
        if (w.rfind("--", 0) == 0 && w.size() > 2) {
            std::string body = w.substr(2);
            std::optional<std::string> attached;
            // Split at the first "=", so a value may contain more of them. An attached empty value
            // is still a value: "--password=" stores an empty password, whereas a bare
            // "--password" stores the prompt marker or takes the next word.
            if (auto eq = body.find('='); eq != std::string::npos) {
                attached = body.substr(eq + 1);
                body = body.substr(0, eq);
            }
            const Option* o = find_long(body);
            if (!o) {
                extra.push_back(w);
                continue;
            }
            // A flag can only be switched on; "--json=no" is an error rather than a way to switch
            // it off.
            if (o->kind == Kind::Flag) {
                if (attached) throw OptionError("argument " + option_label(*o) + ": ignored explicit argument " + quote_text(*attached));
                set(*o, true);
            } else if (o->kind == Kind::OptionalText) {
                auto v = attached ? attached : next_value(*o, true, true);
                set(*o, Value(v ? *v : VBPIPQUZHXLLRWP));
            } else {
                std::string v = attached ? *attached : *next_value(*o, false, true);
                set(*o, convert_value(*o, v));
            }
            continue;
        }
        // A lone "-" or a negative number that no option has consumed falls through this test and
        // is reported as unrecognized.
        if (looks_like_option(w)) {
            // One or more single-letter options: flags combine, a value may be attached.
            for (size_t k = 1; k < w.size(); ++k) {
                const Option* o = find_short(w[k]);
                if (!o) {
                    // An unknown first letter makes the whole word unrecognized. Further along,
                    // the earlier letters have already been applied, so the error is thrown on the
                    // spot and names the letter before. That lookup cannot be null, because the
                    // loop only moves on after finding a flag.
                    if (k == 1) extra.push_back(w);
                    else throw OptionError("argument " + option_label(*find_short(w[k - 1])) + ": ignored explicit argument " + quote_text(w.substr(k)));
                    break;
                }
                if (o->kind == Kind::Flag) {
                    set(*o, true);
                    continue;
                }
                // The rest of the word is the value: in "-cf/tmp/x" the flag c is set and f takes
                // "/tmp/x". One leading "=" is dropped, so "-f=/tmp/x" gives the same path. With
                // nothing left, as in "-f" or "-f=", the next word is tried.
                std::string rest = w.substr(k + 1);
                if (!rest.empty() && rest[0] == '=') rest.erase(0, 1);
                if (o->kind == Kind::OptionalText) {
                    auto v = !rest.empty() ? std::optional<std::string>(rest) : next_value(*o, true, false);
                    set(*o, Value(v ? *v : VBPIPQUZHXLLRWP));
                } else {
                    std::string v = !rest.empty() ? rest : *next_value(*o, false, false);
                    set(*o, convert_value(*o, v));
                }
                // The value used up the rest of the word, so its characters must not be read as
                // further letters.
                break;
            }
            continue;
        }
        extra.push_back(w);
    }
    if (!extra.empty()) {
        std::string joined;
        for (const auto& e : extra) joined += (joined.empty() ? "" : " ") + e;
        throw OptionError("unrecognized arguments: " + joined);
    }
    return args;
}

namespace {

// Overwrites the secrets of the command line in the process's own argument
// memory, so that they no longer show in /proc/<pid>/cmdline: a word that is
// the secret, or ends with it after an option ("-Ps3cret", "--password=s3cret").
void hide_secrets_in_argv(const CliArgs& args, int argc, char** argv) {
    // The prompt marker is skipped because nobody typed it, and an empty value because every word
    // ends with it.
    for (const char* dest : {"password", "tls_keyfile_password"}) {
        auto value = args.text(dest);
        if (!value || value->empty() || *value == VBPIPQUZHXLLRWP) continue;
        for (int i = 1; i < argc; ++i) {
            std::string_view w(argv[i]);
            if (w.size() < value->size() || w.substr(w.size() - value->size()) != *value) continue;
            std::string_view head = w.substr(0, w.size() - value->size());
            bool attached = head.starts_with("-") && (head.ends_with("=") || head.ends_with("P"));
            // For "-Ps3cret" the head is "-P" and the word becomes "-Pxxxxxx": the length stays,
            // so neither the terminating zero nor the neighbouring words are touched. A word equal
            // to the secret is overwritten whichever option it belongs to, as with "-U admin -P
            // admin"; that does no harm, since the parsed values are copies.
            if (head.empty() || attached) std::memset(argv[i] + head.size(), 'x', value->size());
        }
    }
}

}  // namespace

// Expects the usual argv with the program name first. On return argv itself has changed where it
// held a secret, so later code must take its values from the result. A bad option ends the process
// with status 2 after a message on stderr, and no exception reaches the caller.
CliArgs get_cli_args(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    try {
        CliArgs args = parse_cli_args(words);
        hide_secrets_in_argv(args, argc, argv);
        // These are separate copies of the arguments, secrets included, which overwriting argv
        // does not reach.
        for (std::string& w : words) wipe(w);
        return args;
    } catch (const OptionError& e) {
        std::fprintf(stderr, "usage: zvsh [OPTIONS]\nzvsh: error: %s\n", e.what());
        std::exit(2);
    }
}

// ------------------------------------------------------------ seeds

std::string format_seed(const Addr_Port_TLSName& s) {
    // Written as a tuple of host, port and TLS name, with None where the seed has no name.
    // loadconfig shows the list of these on its "Seed:" line.
    return "(" + quote_text(s.host) + ", " + std::to_string(s.port) + ", " +
           (s.tls_name ? quote_text(*s.tls_name) : std::string("None")) + ")";
}

std::string format_seed_list(const SeedList& seeds) {
    std::string out = "[";
    for (size_t i = 0; i < seeds.size(); ++i) {
        if (i) out += ", ";
        out += format_seed(seeds[i]);
    }
    return out + "]";
}

namespace {

// Treats a missing key and a none value alike, so get_seeds need not tell "never set" from "set to
// nothing".
std::optional<std::string> text_of(const Value& merged, const char* key) {
    const Value* v = merged.find(key);
    if (!v || v->is_none()) return std::nullopt;
    return v->is_text() ? v->as_text() : v->str();
}

struct HostForm {
    std::string host;
    std::string port;  // empty optional means default
    // Tells "host" from "host:". Both leave `port` empty, but the first takes the default port
    // while the second wrote an empty port, which get_seeds reports as an error.
    bool has_port = false;
    std::optional<std::string> name;
};

// The host forms, tried in order: [h]:name:port, [h]:port, [h], a:b:c, a:b, a.
HostForm split_host_piece(const std::string& piece) {
    HostForm f;
    // Removes surplus brackets as well, so "[[::1]]" still yields "::1".
    auto strip_brackets = [](std::string h) {
        while (!h.empty() && h.front() == '[') h.erase(0, 1);
        while (!h.empty() && h.back() == ']') h.pop_back();
        return h;
    };
    if (!piece.empty() && piece[0] == '[') {
        // Greedy: the last "]" whose remainder fits a bracket form.
        for (size_t close = piece.rfind(']'); close != std::string::npos && close > 0;
             close = close == 0 ? std::string::npos : piece.rfind(']', close - 1)) {
            // "[::1]:cert:3000" gives host "::1", name "cert" and port "3000"; "[::1]:3000" has no
            // name, and "[::1]" neither name nor port.
            std::string inner = piece.substr(1, close - 1);
            std::string rest = piece.substr(close + 1);
            if (rest.empty()) {
                f.host = strip_brackets(inner);
                return f;
            }
            // Text directly after the bracket fits no form, so an earlier "]" is tried: in
            // "[::1]:a]b:3000" the last one leaves "b:3000", the one before leaves ":a]b:3000",
            // and the name is "a]b". If none fits, the piece is split below like one without
            // brackets.
            if (rest[0] != ':') continue;
            rest.erase(0, 1);
            f.host = strip_brackets(inner);
            f.has_port = true;
            if (auto c = rest.rfind(':'); c != std::string::npos) {
                f.name = rest.substr(0, c);
                f.port = rest.substr(c + 1);
            } else {
                f.port = rest;
            }
            return f;
        }
    }
    auto last = piece.rfind(':');
    if (last == std::string::npos) {
        f.host = strip_brackets(piece);
        return f;
    }
    f.has_port = true;
    f.port = piece.substr(last + 1);
    std::string head = piece.substr(0, last);
    auto second = head.rfind(':');
    if (second != std::string::npos) {
        f.name = head.substr(second + 1);
        head = head.substr(0, second);
    }
    f.host = strip_brackets(head);
    return f;
}

}  // namespace

// Returns the seeds in the order they were written. A piece with a bad port is reported on stdout
// and left out while the others go on, so the list can be shorter than the host text suggests, or
// empty. `merged` must already have all layers in it, since host, port and the TLS options may
// come from different ones.
SeedList get_seeds(const Value& merged) {
    SeedList seeds;
    // A file may set any integer: a default port that does not fit refuses
    // every seed that would take it, as a seed's own port does.
    long long default_port = 3000;
    // A port beyond 2^60 either way becomes -1, which is_port refuses, so the cast only sees
    // numbers that fit. A smaller misfit such as 70000 is kept as it is and refused by the same
    // test.
    if (const Value* p = merged.find("port"); p && p->is_int())
        default_port = p->as_int() < -(1LL << 60) || p->as_int() > (1LL << 60) ? -1 : static_cast<long long>(p->as_int());
    bool tls = merged.get("tls_enable").truthy();
    // Without tls_enable the tls_name option is not consulted, and a seed has a name only if its
    // own text gives one.
    std::optional<std::string> common = tls ? text_of(merged, "tls_name") : std::nullopt;
    auto host_text = text_of(merged, "host");
    if (!host_text) return seeds;
    std::vector<std::string> pieces = split(*host_text, ",");
    // The whole host list, quoted piece by piece, goes into the messages so that the bad piece can
    // be seen in its context.
    std::string listed = "[";
    for (size_t i = 0; i < pieces.size(); ++i) listed += (i ? ", " : "") + quote_text(pieces[i]);
    listed += "]";
    for (const std::string& piece : pieces) {
        HostForm f = split_host_piece(piece);
        long long port = default_port;
        std::string port_text = f.has_port ? f.port : merged.get("port").str();
        if (f.has_port) {
            auto v = parse_python_int(f.port);
            if (!v) {
                std::printf("host parse error invalid literal for int() with base 10: %s %s\n",
                            quote_text(f.port).c_str(), listed.c_str());
                continue;
            }
            port = *v;
        }
        if (!is_port(port)) {
            std::printf("host parse error %s %s\n", port_out_of_range(port_text).c_str(), listed.c_str());
            continue;
        }
        std::optional<std::string> name = common ? common : f.name;
        seeds.push_back({f.host, static_cast<int>(port), name});
    }
    // The messages must be out before loadconfig writes its summary to stderr, or the two streams
    // could appear in the wrong order.
    std::fflush(stdout);
    return seeds;
}

// ------------------------------------------------------------ files

namespace {

// Recurses once per nesting level and has no limit of its own; load_file checks the depth of the
// text before this is reached.
Value toml_to_value(const toml::node& n) {
    if (auto t = n.as_table()) {
        Value m = Value::empty_map();
        for (auto&& [k, v] : *t) m[std::string(k.str())] = toml_to_value(v);
        return m;
    }
    if (auto a = n.as_array()) {
        Value l = Value::empty_list();
        for (auto&& v : *a) l.push_back(toml_to_value(v));
        return l;
    }
    if (auto s = n.as_string()) return Value(s->get());
    if (auto i = n.as_integer()) return Value(i->get());
    if (auto f = n.as_floating_point()) return Value(f->get());
    if (auto b = n.as_boolean()) return Value(b->get());
    // Dates and times have no type of their own in Value and become their text, so the schema sees
    // them as strings.
    std::ostringstream os;
    if (auto d = n.as_date()) os << d->get();
    else if (auto t = n.as_time()) os << t->get();
    else if (auto dt = n.as_date_time()) os << dt->get();
    return Value(os.str());
}

// Expands "~" and "~/x" from HOME and leaves "~other/x" alone. With HOME unset, "~/x" becomes
// "/x".
std::string expand_user(const std::string& path) {
    if (path.empty() || path[0] != '~') return path;
    if (path.size() == 1 || path[1] == '/') {
        const char* home = std::getenv("HOME");
        return std::string(home ? home : "") + path.substr(1);
    }
    return path;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Follows symbolic links, so a dangling link counts as missing, and so does a path that may not be
// reached. A directory counts as existing.
bool path_exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// Gives "zvsh" for anything but the cluster section, so rows that are CommandLineOnly have to be
// sorted out before the call, as default_document does.
const char* section_name(Section section) { return section == Section::ClusterSection ? "cluster" : "zvsh"; }

const char* type_name(FileType type) {
    switch (type) {
        case FileType::String: return "string";
        case FileType::Boolean: return "boolean";
        case FileType::Integer: return "integer";
        case FileType::NotInFiles: break;
    }
    return "";
}

// Derived from the option table, so a row with a section and a file type is accepted in files
// without a change here. An unknown name inside a section is refused through additionalProperties.
// The top level sets no such limit, so the schema does not object to other tables there.
const Value& config_schema() {
    static const Value schema = [] {
        auto section = [](Section which) {
            Value def;
            def["type"] = "object";
            def["additionalProperties"] = false;
            Value& props = def["properties"];
            for (const Option& o : option_table()) {
                if (o.section != which || o.file_type == FileType::NotInFiles) continue;
                for (std::string_view name : o.long_names)
                    if (name.find('_') == std::string_view::npos) props[std::string(name)]["type"] = type_name(o.file_type);
            }
            return def;
        };
        Value include;
        include["type"] = "object";
        include["additionalProperties"] = false;
        include["properties"]["file"]["type"] = "string";
        include["properties"]["directory"]["type"] = "string";
        Value s;
        s["type"] = "object";
        // Kept as shared definitions because the plain section and its per-instance variants obey
        // the same rules: "cluster" and "cluster_a" both refer to the first, "zvsh" and "zvsh_a"
        // to the second.
        s["definitions"]["instance"] = section(Section::ClusterSection);
        s["definitions"]["zvsh"] = section(Section::ZvshSection);
        Value ref_instance, ref_zvsh;
        ref_instance["$ref"] = "#/definitions/instance";
        ref_zvsh["$ref"] = "#/definitions/zvsh";
        s["properties"]["cluster"] = ref_instance;
        s["properties"]["zvsh"] = ref_zvsh;
        s["properties"]["include"] = include;
        s["patternProperties"]["^cluster_.*$"] = ref_instance;
        s["patternProperties"]["^zvsh_.*$"] = ref_zvsh;
        return s;
    }();
    return schema;
}

// How deep the tables and arrays of a TOML text nest, counted over its text
// before anything parses it: both the parser and every walk of the parsed
// tree recurse once per level, so a small file of nested headers
// ("[a.a.a...]") would otherwise exhaust the stack. Dotted keys and headers
// count one level per dot, brackets one per bracket; strings and comments
// count nothing.
size_t toml_nesting_depth(std::string_view text) {
    // An estimate that may run high but needs no parser. "[a.b.c]" counts 1 for the bracket, 2 for
    // the dots and 1 for the base, so 4, and the dot in "x = 1.5" counts like one in a key. Text
    // without brackets or dots gives 0.
    size_t depth = 0, brackets = 0, dots = 0;
    auto note = [&] { depth = std::max(depth, brackets + dots + 1); };
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '#') {
            // Steps to just before the line's end, so that the next round sees the newline and
            // resets the dots. Without a newline the loop ends.
            i = std::min(text.find('\n', i), text.size()) - 1;
        } else if (c == '"' || c == '\'') {
            bool multi = text.compare(i, 3, std::string(3, c)) == 0;
            std::string_view close = multi ? std::string_view(c == '"' ? "\"\"\"" : "'''") : std::string_view(&text[i], 1);
            size_t j = i + (multi ? 3 : 1);
            while (j < text.size() && text.compare(j, close.size(), close) != 0) {
                // A one-line string cannot span lines, so a missing closing quote hides no more
                // than its own line from the count.
                if (!multi && text[j] == '\n') break;
                // A backslash escapes only inside double quotes; TOML's single-quoted strings take
                // it literally, so '\' is a complete string there.
                j += c == '"' && text[j] == '\\' ? 2 : 1;
            }
            i = std::min(j + close.size(), text.size()) - 1;
        } else if (c == '[' || c == '{') {
            ++brackets;
            note();
        } else if (c == ']' || c == '}') {
            // A stray closing bracket is ignored, since the unsigned counter would otherwise wrap
            // to a huge depth.
            if (brackets) --brackets;
        } else if (c == '.') {
            ++dots;
            note();
        } else if (c == '=' || c == ',' || c == '\n') {
            // What follows is a new key or value and starts without dots. Open brackets stay
            // counted, because an array may run over several lines.
            dots = 0;
        }
    }
    return depth;
}

// Limits on what a configuration file may be. The size limit is a setting
// (ZVSH_CONFIG_MAX_BYTES); nesting and include depth are far beyond any
// real configuration.
constexpr size_t kDefaultConfigMaxBytes = 4u << 20;
// Compared with the estimate of toml_nesting_depth: 64 still passes, 65 is refused.
constexpr size_t kMaxConfigNesting = 64;
// Counts the files being loaded at the same time, the outermost included, so the 33rd in a chain
// is refused.
constexpr size_t kMaxIncludeDepth = 32;

// Unset, empty, zero or not wholly a number, as in "10k", all give the default of 4194304 bytes.
// The variable is read anew for each file.
size_t config_max_bytes() {
    const char* v = std::getenv("ZVSH_CONFIG_MAX_BYTES");
    if (!v || !*v) return kDefaultConfigMaxBytes;
    char* end = nullptr;
    unsigned long long n = std::strtoull(v, &end, 10);
    return end && *end == '\0' && n > 0 ? static_cast<size_t>(n) : kDefaultConfigMaxBytes;
}

// Loads one file with its includes already merged in. `stack` names the files now being loaded,
// outermost first, and is back to its former state on return or throw. A missing file counts as an
// empty one. Errors of this file itself are thrown, while those of an included file are logged and
// that file is skipped.
Value load_file(const std::string& path, std::vector<std::string>& stack) {
    if (!path_exists(path)) return Value::empty_map();
    if (stack.size() >= kMaxIncludeDepth)
        throw std::runtime_error("includes nested deeper than " + std::to_string(kMaxIncludeDepth) + " files");
    std::error_code ec;
    // Brings different spellings and symbolic links of one file to the same text; otherwise a
    // cycle through a second spelling would only be stopped by the depth limit.
    std::string canonical = std::filesystem::weakly_canonical(path, ec).string();
    if (ec) canonical = path;
    // Only files still being loaded are on the stack, so including one file twice side by side is
    // allowed. A file that includes itself fails just for that inner load, which its outer load
    // logs before it carries on.
    if (std::find(stack.begin(), stack.end(), canonical) != stack.end())
        throw std::runtime_error("include cycle: " + path + " includes itself");
    stack.push_back(canonical);
    // Removes the entry on a throw as well. The include loop below catches errors and goes on, so
    // an entry left behind would make a later include of the same file look like a cycle.
    struct Pop {
        std::vector<std::string>& s;
        ~Pop() { s.pop_back(); }
    } pop{stack};

    // Regular files only, of bounded size: /dev/zero or a FIFO here would
    // exhaust memory or block every start.
    const std::string text = read_bounded_file(path, config_max_bytes(), FileKind::RegularOnly);
    // Has to come before the parse, which is itself one of the recursions it protects.
    if (toml_nesting_depth(text) > kMaxConfigNesting)
        throw std::runtime_error("tables nested deeper than " + std::to_string(kMaxConfigNesting) + " levels");
    Value doc;
    try {
        toml::table tbl = toml::parse(text, path);
        doc = toml_to_value(tbl);
    } catch (const toml::parse_error& e) {
        std::ostringstream os;
        os << e.description() << " (line " << e.source().begin.line << ", column " << e.source().begin.column << ")";
        // Puts message and position into one line, since those who log it keep only the first
        // line.
        throw std::runtime_error(os.str());
    }

    std::vector<std::string> includes;
    if (const Value* inc = doc.find("include"); inc && inc->is_map()) {
        if (const Value* f = inc->find("file"); f && f->is_text()) includes.push_back(expand_user(f->as_text()));
        if (const Value* d = inc->find("directory"); d && d->is_text()) {
            std::string dir = expand_user(d->as_text());
            std::vector<std::string> files;
            std::error_code wec;
            // Uses the error-code forms, so a directory that cannot be opened or read on ends the
            // walk without an exception, and the files found up to then are kept. Regular files at
            // any depth count, whatever their names end with.
            for (auto it = std::filesystem::recursive_directory_iterator(dir, wec);
                 !wec && it != std::filesystem::recursive_directory_iterator(); it.increment(wec)) {
                if (it->is_regular_file(wec)) files.push_back(it->path().string());
            }
            // The order of a directory walk is unspecified. Later files override earlier ones, so
            // without sorting the outcome could differ from one machine to another.
            std::sort(files.begin(), files.end());
            includes.insert(includes.end(), files.begin(), files.end());
        }
    }
    for (const std::string& inc : includes) {
        try {
            // An included file overrides the file that includes it, and of several includes the
            // last wins: "file" comes first, then the files of "directory" in sorted order.
            merge_config(doc, load_file(inc, stack), false);
        } catch (const std::exception& e) {
            log().error("Config file parse error: " + inc + " " + first_line(e.what()));
        }
    }
    // Runs after the merge, so it judges the combined document. An included file has already
    // passed the same check in its own load_file call, so one that breaks the schema was dropped
    // before it could spoil this one.
    if (std::string problem = validate_config_document(doc); !problem.empty()) throw std::runtime_error(problem);
    return doc;
}

// Shaped like a parsed file so that flatten_config can treat both alike. It is not meant to pass
// the schema: it holds options that files may not set, and none values.
Value default_document() {
    Value d;
    for (const Option& o : option_table())
        if (o.section != Section::CommandLineOnly)
            d[section_name(o.section)][std::string(o.long_names.front())] = o.default_value;
    return d;
}

// Every value the merged map holds has its option's type: files are
// validated and the parser converts. A file's boolean where a text is
// meant (execute) supplies no text.
void set_field(Settings& s, const SettingsField& field, const Value& v) {
    // The branch is picked at compile time from the member's type, and std::monostate matches
    // none, so such options do nothing. A new type added to SettingsField needs a branch here too,
    // or its values are dropped silently. An optional text is reset when the value is no text;
    // text, integer and number members keep what `Settings` gave them.
    std::visit(
        [&](auto member) {
            using Member = decltype(member);
            if constexpr (std::is_same_v<Member, bool Settings::*>) {
                s.*member = v.truthy();
            } else if constexpr (std::is_same_v<Member, std::optional<std::string> Settings::*>) {
                s.*member = v.is_text() ? std::optional<std::string>(v.as_text()) : std::nullopt;
            } else if constexpr (std::is_same_v<Member, std::string Settings::*>) {
                if (v.is_text()) s.*member = v.as_text();
            } else if constexpr (std::is_same_v<Member, std::optional<int> Settings::*>) {
                if (v.is_int()) s.*member = static_cast<int>(v.as_int());
            } else if constexpr (std::is_same_v<Member, double Settings::*>) {
                if (v.is_number()) s.*member = v.as_double();
            }
        },
        field);
}

// The longest time-out the clocks can take: the time-outs become deadlines
// of the steady clock (present time plus time-out), so half its range, about
// 146 years, leaves room for the present time.
double max_timeout_seconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::duration::max()).count() / 2;
}

Settings to_settings(const Value& merged) {
    static const Value none;
    Settings s;
    // Only this lookup links an option to its member, by the row's key. An option missing from the
    // map yields none.
    for (const Option& o : option_table()) set_field(s, o.field, merged.get(Value(o.dest), none));
    // Here an infinite time-out from "inf" or "1e400" becomes finite. Converting infinity to clock
    // ticks would be undefined.
    s.timeout = std::min(s.timeout, max_timeout_seconds());
    return s;
}

}  // namespace

// Starts an include chain of its own, so cycles and depth are judged per top-level file. Throws on
// errors of the file itself; a missing one gives an empty map.
Value load_config_file(const std::string& path) {
    std::vector<std::string> stack;
    return load_file(path, stack);
}

// An empty result means the document fits; otherwise it is the text of the problem, which
// load_file throws.
std::string validate_config_document(const Value& doc) { return validate_json_schema(doc, config_schema()); }

// Lays `source` over `target`: maps are merged key by key, anything else, lists included, is
// replaced whole. With {zvsh: {timeout: 1, json: false}} as target and {zvsh: {timeout: 5}} as
// source, timeout becomes 5 and json stays. The two must be different objects, as the target
// changes while the source is walked.
void merge_config(Value& target, const Value& source, bool ignore_false) {
    if (!source.is_map()) return;
    if (!target.is_map()) target = Value::empty_map();
    for (const auto& [k, v] : source.as_map()) {
        Value* existing = target.find(k);
        if (existing && existing->is_map() && v.is_map()) {
            merge_config(*existing, v, ignore_false);
            continue;
        }
        // None means "not set" and never erases a value from a lower layer; flatten_config relies
        // on this for empty texts.
        if (v.is_none()) continue;
        // Used for the command-line layer, where false means that the flag was not given, so it
        // must not undo a true from a file.
        if (ignore_false && v.is_bool() && !v.as_bool()) continue;
        target.as_map().set(k, v);
    }
}

// Brings the sections in use down to one map with "_" keys. With instance "a" it reads cluster_a,
// and zvsh_a or, failing that, plain zvsh. The cluster section has no such fallback: without
// cluster_a, the cluster options come from the defaults and the command line.
Value flatten_config(const Value& doc, const std::optional<std::string>& instance) {
    std::vector<std::string> sections;
    if (!instance) {
        sections = {"zvsh", "cluster"};
    } else {
        sections.push_back("cluster_" + *instance);
        std::string zv = "zvsh_" + *instance;
        sections.push_back(doc.contains(zv) ? zv : "zvsh");
    }
    Value flat = Value::empty_map();
    for (const std::string& name : sections) {
        const Value* sec = doc.find(name);
        if (!sec || !sec->is_map()) continue;
        for (const auto& [k, v] : sec->as_map()) {
            std::string key = k.str();
            std::replace(key.begin(), key.end(), '-', '_');
            if (key != "password" && v.is_text() && v.as_text().empty()) flat[key] = Value();
            else flat[key] = v;
        }
    }
    // Files may use either spelling, since neither contains an underscore, but to_settings only
    // looks for "log_analyzer". If a file has both, that one wins.
    if (Value* a = flat.find("log_analyser")) {
        // Copied first, because the erase destroys the value that `a` points to.
        Value moved = *a;
        flat.as_map().erase("log_analyser");
        if (!flat.contains("log_analyzer")) flat["log_analyzer"] = moved;
    }
    return flat;
}

// Builds the layers from weakest to strongest: defaults, the system file, the user's file, the one
// from --config-file, then the command line. With --only-config-file that file replaces the other
// three. Seeds, settings and the merged map in the result all stem from the same final map.
LoadedConfig loadconfig(const CliArgs& args) {
    LoadedConfig out;
    bool no_file = args.flag("no_config_file");
    auto only = args.text("only_config_file");
    if (no_file && only)
        log().critical("--no-config-file and only-config-file are mutually exclusive option. Please enable only one.");

    std::vector<std::string> files;
    if (only) {
        if (path_exists(*only)) files.push_back(*only);
        else log().warning("Config file read error : " + *only + " No such file");
    } else if (!no_file) {
        // Not tested for existence: load_file treats a missing file as empty, so neither of these
        // two draws a warning when absent, unlike a file the user named. Both still appear in
        // files_read and on the "Config_file:" line.
        files.push_back("/etc/zorvan/zvtools.conf");
        files.push_back(admin_home() + "zvtools.conf");
        if (auto extra = args.text("config_file")) {
            if (path_exists(*extra)) files.push_back(*extra);
            else log().warning("Config file read error : " + *extra + " No such file");
        }
    }

    Value document = Value::empty_map();
    for (const std::string& f : files) {
        try {
            // Whole documents are merged before flattening, so an instance section in one file can
            // be completed or overridden by a later file.
            merge_config(document, load_config_file(f), false);
        } catch (const std::exception& e) {
            log().critical("Config file parse error: " + f + " " + first_line(e.what()));
        }
    }
    out.files_read = files;

    // Flattened without an instance because the defaults exist only under the plain section names;
    // the instance applies to the files' document below.
    Value merged = flatten_config(default_document(), std::nullopt);
    merge_config(merged, flatten_config(document, args.text("instance")), false);
    merge_config(merged, args.values, true);

    // Accepts the mode in any case, so "internal" is stored as "INTERNAL". The check must come
    // before to_settings, which copies the text as it finds it.
    if (const Value* a = merged.find("auth"); a && a->is_text()) {
        std::string upper = a->as_text();
        // The unsigned char matters: std::toupper is undefined for the negative values that a
        // plain char may hold.
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        if (AuthMode.contains(upper)) merged["auth"] = upper;
        else log().critical("Wrong authentication mode: " + a->as_text());
    }

    // Both read `merged` and so must come before it is moved into the result.
    out.seeds = get_seeds(merged);
    out.settings = to_settings(merged);
    out.merged = std::move(merged);

    // Asks the command-line arguments, not the merged map, so a file that sets zvinfo-mode does
    // not silence this summary. The same goes for collectinfo and the seed line.
    if (!args.flag("zvinfo_mode")) {
        std::string lines;
        if (auto inst = args.text("instance")) lines += "Instance:    " + *inst + "\n";
        if (!args.flag("collectinfo")) lines += "Seed:        " + format_seed_list(out.seeds) + "\n";
        if (no_file || files.empty()) {
            lines += "Config_file: None\n";
        } else {
            lines += "Config_file: ";
            // Runs backwards, so the file with the highest precedence is shown first; the comma is
            // left out after index 0, the last one printed.
            for (size_t i = files.size(); i-- > 0;) lines += files[i] + (i ? ", " : "");
            lines += "\n";
        }
        std::fflush(stdout);
        std::fwrite(lines.data(), 1, lines.size(), stderr);
        std::fflush(stderr);
    }
    return out;
}

// ------------------------------------------------------------ usage text

namespace {

// The label from column 1, the text from column 22; a label too wide for
// that stands alone and the text starts on the next line.
void append_entry(std::string& out, const Option& o) {
    const size_t width = 22;
    std::string label = " " + std::string(o.label);
    // The leading blank counts. " --services-alternate" has 21 characters and still gets one blank
    // before its text, while "--only-config-file=path" is too wide and stands alone.
    bool alone = label.size() >= width;
    out += label;
    for (size_t i = 0; i < o.help.size(); ++i) {
        if (i == 0 && !alone) out.append(width - label.size(), ' ');
        else out += "\n" + std::string(width, ' ');
        out += o.help[i];
    }
    out += "\n";
}

// `section` matters only for Listed::UnderSection; for the other lists it is ignored and may be
// left out.
void append_entries(std::string& out, Listed listed, Section section = Section::CommandLineOnly) {
    for (const Option& o : option_table())
        if (o.listed == listed && (listed != Listed::UnderSection || o.section == section)) append_entry(out, o);
}

}  // namespace

// Entries come out in table order within each list, so moving a row moves its line in the help.
// Rows left Unlisted appear nowhere.
std::string config_help_text() {
    std::string out = "\n\nUsage: zvsh [OPTIONS]\n" + std::string(87, '-') + "\n\n";
    append_entries(out, Listed::Program);
    out += "\n\nConfiguration File Allowed Options\n" + std::string(34, '-') + "\n\n[cluster]\n";
    append_entries(out, Listed::UnderSection, Section::ClusterSection);
    out += "\n[zvsh]\n";
    append_entries(out, Listed::UnderSection, Section::ZvshSection);
    // --enable is listed with the program options, and again here, since a
    // file's [zvsh] section may set it too.
    for (const Option& o : option_table())
        if (o.dest == "enable") append_entry(out, o);
    out +=
        "\n\n\nDefault configuration files are read from the following files in the given order:\n"
        "/etc/zorvan/zvtools.conf ~/.zorvan/zvtools.conf\n"
        "The following sections are read: (cluster zvsh include)\n"
        "The following options effect configuration file behavior\n\n";
    // These rows belong to no file section: they choose which files are read, so a file cannot set
    // them.
    append_entries(out, Listed::FileChoice);
    out += "\n\n";
    return out;
}

void print_config_help() {
    std::string text = config_help_text();
    // Written as raw bytes, so a "%" in a help text needs no escaping.
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace zv
