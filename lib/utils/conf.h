// Command-line options and TOML configuration files, merged once at start
// into one set of settings and the seed list.
//
// The command line is parsed by a small table-driven parser because no
// packaged one shortens long options to unique prefixes and takes an
// optional value from the next word the way -P needs.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "lib/utils/value.h"

namespace zv {

// The value -P and --tls-keyfile-password carry when given without one: it
// asks the program to prompt for the secret.
extern const std::string VBPIPQUZHXLLRWP;

// (host, port, TLS name or none): seeds, peers and service endpoints.
struct Addr_Port_TLSName {
    std::string host;
    int port = 3000;
    std::optional<std::string> tls_name;
    friend bool operator==(const Addr_Port_TLSName&, const Addr_Port_TLSName&) = default;
};
using Seed = Addr_Port_TLSName;
using SeedList = std::vector<Addr_Port_TLSName>;

// "('<host>', <port>, '<tls>')" with None for no TLS name.
std::string format_seed(const Addr_Port_TLSName& seed);
// "[" + entries joined by ", " + "]".
std::string format_seed_list(const SeedList& seeds);

// A malformed command line: the message names the problem.
class OptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The parsed command line: one entry per option destination (underscore
// names such as "tls_enable"), none for an option that was not given.
struct CliArgs {
    Value values = Value::empty_map();
    const Value& get(std::string_view dest) const;
    bool flag(std::string_view dest) const { return get(dest).truthy(); }
    bool given(std::string_view dest) const { return !get(dest).is_none(); }
    std::optional<std::string> text(std::string_view dest) const;
};

// Parses the words after the program name. Throws OptionError.
CliArgs parse_cli_args(const std::vector<std::string>& words);
// Parses argv; on a malformed command line prints a usage line and the
// error on standard error and exits with status 2.
CliArgs get_cli_args(int argc, char** argv);

// The merged settings: one field per setting.
struct Settings {
    // cluster
    std::optional<std::string> host;
    bool services_alternate = false;
    std::optional<int> port;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::string auth = "INTERNAL";
    bool tls_enable = false;
    std::optional<std::string> tls_name, tls_cafile, tls_capath, tls_certfile, tls_cipher_suite, tls_keyfile,
        tls_keyfile_password, tls_protocols;
    bool tls_crl_check = false;
    bool tls_crl_check_all = false;
    // zvsh
    bool services_alumni = false;
    double timeout = 1;
    bool line_separator = false;
    bool no_color = false;
    std::optional<std::string> out_file;
    bool profile = false;
    bool single_node = false;
    bool zvinfo_mode = false;
    bool collectinfo = false;
    bool enable = false;
    bool log_analyzer = false;
    std::optional<std::string> log_path;
    std::optional<std::string> execute;  // text of -e (a file's boolean supplies none)
    bool json = false;
    bool pmap = false;
};

// The merged map (underscore keys) and the seed list; writes the start-up
// lines to standard error unless raw-info mode was asked for on the command
// line.
struct LoadedConfig {
    Settings settings;
    Value merged;
    SeedList seeds;
    std::vector<std::string> files_read;  // in reading order
};
LoadedConfig loadconfig(const CliArgs& args);

// Builds the seed list from merged settings; unparseable pieces are
// reported on standard output and skipped.
SeedList get_seeds(const Value& merged);

// The usage text of -E.
std::string config_help_text();
void print_config_help();

// Exposed for tests: one file with its includes, validated; throws on a
// TOML, include-cycle or schema failure.
Value load_config_file(const std::string& path);
// Validates a merged configuration document; returns the first problem or
// an empty text.
std::string validate_config_document(const Value& doc);
// Merges source into target recursively.
void merge_config(Value& target, const Value& source, bool ignore_false);
// The selected sections as one flat map with underscore keys.
Value flatten_config(const Value& doc, const std::optional<std::string>& instance);

}  // namespace zv
