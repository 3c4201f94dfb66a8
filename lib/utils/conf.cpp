#include "lib/utils/conf.h"

#include <sys/stat.h>

#include <algorithm>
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

#include <toml++/toml.h>

#include "lib/utils/constants.h"
#include "lib/utils/json_schema.h"
#include "lib/utils/logger.h"
#include "lib/utils/text.h"

namespace zv {

const std::string VBPIPQUZHXLLRWP = "VBPIPQUZHXLLRWP-prompt-me";  // 25 characters

namespace {

Logger& log() { return get_logger("lib.utils.conf"); }

// ------------------------------------------------------------ option table

enum class Kind { Flag, Text, Int, Number, OptionalText };

struct Option {
    char short_name;  // 0 when none
    std::vector<std::string_view> long_names;
    std::string_view dest;
    Kind kind;
};

const std::vector<Option>& option_table() {
    static const std::vector<Option> table = {
        {'V', {"version"}, "version", Kind::Flag},
        {'E', {"help"}, "help", Kind::Flag},
        {'e', {"execute"}, "execute", Kind::Text},
        {0, {"enable"}, "enable", Kind::Flag},
        {'o', {"out-file", "out_file"}, "out_file", Kind::Text},
        {'c', {"collectinfo"}, "collectinfo", Kind::Flag},
        {'l', {"log-analyzer", "log-analyser", "log_analyzer", "log_analyser"}, "log_analyzer", Kind::Flag},
        {'f', {"log-path", "file_path"}, "log_path", Kind::Text},
        {'j', {"json"}, "json", Kind::Flag},
        {0, {"no-color", "no_color"}, "no_color", Kind::Flag},
        {0, {"debug"}, "debug", Kind::Flag},
        {0, {"profile"}, "profile", Kind::Flag},
        {0, {"single-node", "single_node_cluster"}, "single_node", Kind::Flag},
        {0, {"line-separator", "line_separator"}, "line_separator", Kind::Flag},
        {'h', {"host"}, "host", Kind::Text},
        {'a', {"services-alternate", "services_alternate"}, "services_alternate", Kind::Flag},
        {'p', {"port"}, "port", Kind::Int},
        {'U', {"user"}, "user", Kind::Text},
        {'P', {"password"}, "password", Kind::OptionalText},
        {0, {"auth"}, "auth", Kind::Text},
        {0, {"tls-enable", "tls_enable"}, "tls_enable", Kind::Flag},
        {0, {"tls-cafile", "tls_cafile"}, "tls_cafile", Kind::Text},
        {0, {"tls-capath", "tls_capath"}, "tls_capath", Kind::Text},
        {0, {"tls-protocols", "tls_protocols"}, "tls_protocols", Kind::Text},
        {0, {"tls-cipher-suite", "tls_cipher_suite"}, "tls_cipher_suite", Kind::Text},
        {0, {"tls-keyfile", "tls_keyfile"}, "tls_keyfile", Kind::Text},
        {0, {"tls-keyfile-password"}, "tls_keyfile_password", Kind::OptionalText},
        {0, {"tls-certfile", "tls_certfile"}, "tls_certfile", Kind::Text},
        {0, {"tls-crl-check", "tls_crl_check"}, "tls_crl_check", Kind::Flag},
        {0, {"tls-crl-check-all", "tls_crl_check_all"}, "tls_crl_check_all", Kind::Flag},
        {'t', {"tls-name", "tls_name"}, "tls_name", Kind::Text},
        {'s', {"services-alumni", "services_alumni"}, "services_alumni", Kind::Flag},
        {0, {"timeout"}, "timeout", Kind::Number},
        {0, {"config-file"}, "config_file", Kind::Text},
        {0, {"instance"}, "instance", Kind::Text},
        {0, {"no-config-file"}, "no_config_file", Kind::Flag},
        {0, {"only-config-file"}, "only_config_file", Kind::Text},
        {0, {"zvinfo-mode", "zvinfo_mode"}, "zvinfo_mode", Kind::Flag},
        {0, {"pmap"}, "pmap", Kind::Flag},
    };
    return table;
}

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
    auto b = text.find_first_not_of(" \t\n\r\f\v");
    if (b == std::string_view::npos) return std::nullopt;
    auto e = text.find_last_not_of(" \t\n\r\f\v");
    std::string_view s = text.substr(b, e - b + 1);
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.front() == '_' || s.back() == '_') return std::nullopt;
    long long v = 0;
    char prev = 0;
    for (char c : s) {
        if (c == '_') {
            if (prev == '_') return std::nullopt;
        } else if (c >= '0' && c <= '9') {
            if (v > (1LL << 60)) return std::nullopt;
            v = v * 10 + (c - '0');
        } else {
            return std::nullopt;
        }
        prev = c;
    }
    return neg ? -v : v;
}

bool looks_like_option(std::string_view w) {
    if (w.size() < 2 || w[0] != '-') return false;
    // A negative number is a value, not an option.
    char* end = nullptr;
    std::string s(w);
    std::strtod(s.c_str(), &end);
    return !(end && *end == '\0');
}

Value convert_value(const Option& o, const std::string& raw) {
    switch (o.kind) {
        case Kind::Int: {
            auto v = parse_python_int(raw);
            if (!v) throw OptionError("argument " + option_label(o) + ": invalid int value: " + quote_text(raw));
            return Value(*v);
        }
        case Kind::Number: {
            char* end = nullptr;
            errno = 0;
            double d = std::strtod(raw.c_str(), &end);
            std::string rest = end ? std::string(end) : std::string();
            rest.erase(0, rest.find_first_not_of(" \t"));
            if (raw.empty() || !end || !rest.empty() || errno == ERANGE)
                throw OptionError("argument " + option_label(o) + ": invalid float value: " + quote_text(raw));
            return Value(d);
        }
        default: return Value(raw);
    }
}

const Option* find_long(std::string_view name) {
    const Option* exact = nullptr;
    std::vector<std::pair<const Option*, std::string_view>> prefixed;
    for (const Option& o : option_table()) {
        for (std::string_view l : o.long_names) {
            if (l == name) exact = &o;
            else if (l.substr(0, name.size()) == name) prefixed.emplace_back(&o, l);
        }
    }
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

const Option* find_short(char c) {
    for (const Option& o : option_table())
        if (o.short_name == c) return &o;
    return nullptr;
}

}  // namespace

// ------------------------------------------------------------ CliArgs

const Value& CliArgs::get(std::string_view dest) const {
    static const Value none;
    return values.get(Value(std::string(dest)), none);
}

std::optional<std::string> CliArgs::text(std::string_view dest) const {
    const Value& v = get(dest);
    if (v.is_text()) return v.as_text();
    if (v.is_none()) return std::nullopt;
    return v.str();
}

CliArgs parse_cli_args(const std::vector<std::string>& words) {
    CliArgs args;
    auto set = [&](const Option& o, Value v) { args.values[std::string(o.dest)] = std::move(v); };
    std::vector<std::string> extra;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // The next word as the option's value. An optional value is never a
        // word that begins with "-"; a required one is not another option.
        auto next_value = [&](const Option& o, bool optional) -> std::optional<std::string> {
            if (i + 1 < words.size()) {
                const std::string& next = words[i + 1];
                bool refused = optional ? next.rfind('-', 0) == 0 : looks_like_option(next);
                if (!refused) return words[++i];
            }
            if (optional) return std::nullopt;
            throw OptionError("argument " + option_label(o) + ": expected one argument");
        };
        if (w == "--") {
            for (++i; i < words.size(); ++i) extra.push_back(words[i]);
            break;
        }
        if (w.rfind("--", 0) == 0 && w.size() > 2) {
            std::string body = w.substr(2);
            std::optional<std::string> attached;
            if (auto eq = body.find('='); eq != std::string::npos) {
                attached = body.substr(eq + 1);
                body = body.substr(0, eq);
            }
            const Option* o = find_long(body);
            if (!o) {
                extra.push_back(w);
                continue;
            }
            if (o->kind == Kind::Flag) {
                if (attached) throw OptionError("argument " + option_label(*o) + ": ignored explicit argument " + quote_text(*attached));
                set(*o, true);
            } else if (o->kind == Kind::OptionalText) {
                auto v = attached ? attached : next_value(*o, true);
                set(*o, Value(v ? *v : VBPIPQUZHXLLRWP));
            } else {
                std::string v = attached ? *attached : *next_value(*o, false);
                set(*o, convert_value(*o, v));
            }
            continue;
        }
        if (looks_like_option(w)) {
            // One or more single-letter options: flags combine, a value may be attached.
            for (size_t k = 1; k < w.size(); ++k) {
                const Option* o = find_short(w[k]);
                if (!o) {
                    if (k == 1) extra.push_back(w);
                    else throw OptionError("argument " + option_label(*find_short(w[k - 1])) + ": ignored explicit argument " + quote_text(w.substr(k)));
                    break;
                }
                if (o->kind == Kind::Flag) {
                    set(*o, true);
                    continue;
                }
                std::string rest = w.substr(k + 1);
                if (!rest.empty() && rest[0] == '=') rest.erase(0, 1);
                if (o->kind == Kind::OptionalText) {
                    auto v = !rest.empty() ? std::optional<std::string>(rest) : next_value(*o, true);
                    set(*o, Value(v ? *v : VBPIPQUZHXLLRWP));
                } else {
                    std::string v = !rest.empty() ? rest : *next_value(*o, false);
                    set(*o, convert_value(*o, v));
                }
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

CliArgs get_cli_args(int argc, char** argv) {
    std::vector<std::string> words(argv + 1, argv + argc);
    try {
        return parse_cli_args(words);
    } catch (const OptionError& e) {
        std::fprintf(stderr, "usage: zvsh [OPTIONS]\nzvsh: error: %s\n", e.what());
        std::exit(2);
    }
}

// ------------------------------------------------------------ seeds

std::string format_seed(const Addr_Port_TLSName& s) {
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

std::optional<std::string> text_of(const Value& merged, const char* key) {
    const Value* v = merged.find(key);
    if (!v || v->is_none()) return std::nullopt;
    return v->is_text() ? v->as_text() : v->str();
}

struct HostForm {
    std::string host;
    std::string port;  // empty optional means default
    bool has_port = false;
    std::optional<std::string> name;
};

// The host forms, tried in order: [h]:name:port, [h]:port, [h], a:b:c, a:b, a.
HostForm split_host_piece(const std::string& piece) {
    HostForm f;
    auto strip_brackets = [](std::string h) {
        while (!h.empty() && h.front() == '[') h.erase(0, 1);
        while (!h.empty() && h.back() == ']') h.pop_back();
        return h;
    };
    if (!piece.empty() && piece[0] == '[') {
        // Greedy: the last "]" whose remainder fits a bracket form.
        for (size_t close = piece.rfind(']'); close != std::string::npos && close > 0;
             close = close == 0 ? std::string::npos : piece.rfind(']', close - 1)) {
            std::string inner = piece.substr(1, close - 1);
            std::string rest = piece.substr(close + 1);
            if (rest.empty()) {
                f.host = strip_brackets(inner);
                return f;
            }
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

SeedList get_seeds(const Value& merged) {
    SeedList seeds;
    int default_port = 3000;
    if (const Value* p = merged.find("port"); p && p->is_int()) default_port = static_cast<int>(p->as_int());
    bool tls = merged.get("tls_enable").truthy();
    std::optional<std::string> common = tls ? text_of(merged, "tls_name") : std::nullopt;
    auto host_text = text_of(merged, "host");
    if (!host_text) return seeds;
    std::vector<std::string> pieces = split(*host_text, ",");
    std::string listed = "[";
    for (size_t i = 0; i < pieces.size(); ++i) listed += (i ? ", " : "") + quote_text(pieces[i]);
    listed += "]";
    for (const std::string& piece : pieces) {
        HostForm f = split_host_piece(piece);
        int port = default_port;
        if (f.has_port) {
            auto v = parse_python_int(f.port);
            if (!v) {
                std::printf("host parse error invalid literal for int() with base 10: %s %s\n",
                            quote_text(f.port).c_str(), listed.c_str());
                continue;
            }
            if (*v < 0 || *v > 65535) {
                std::printf("host parse error port out of range 0-65535: %s %s\n", quote_text(f.port).c_str(),
                            listed.c_str());
                continue;
            }
            port = static_cast<int>(*v);
        }
        std::optional<std::string> name = common ? common : f.name;
        seeds.push_back({f.host, port, name});
    }
    std::fflush(stdout);
    return seeds;
}

// ------------------------------------------------------------ files

namespace {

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
    std::ostringstream os;
    if (auto d = n.as_date()) os << d->get();
    else if (auto t = n.as_time()) os << t->get();
    else if (auto dt = n.as_date_time()) os << dt->get();
    return Value(os.str());
}

std::string expand_user(const std::string& path) {
    if (path.empty() || path[0] != '~') return path;
    if (path.size() == 1 || path[1] == '/') {
        const char* home = std::getenv("HOME");
        return std::string(home ? home : "") + path.substr(1);
    }
    return path;
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

bool path_exists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

const Value& config_schema() {
    static const Value schema = [] {
        auto t = [](const char* type) {
            Value v;
            v["type"] = type;
            return v;
        };
        Value cluster;
        cluster["type"] = "object";
        cluster["additionalProperties"] = false;
        Value& cp = cluster["properties"];
        cp["host"] = t("string");
        cp["services-alternate"] = t("boolean");
        cp["port"] = t("integer");
        cp["user"] = t("string");
        cp["password"] = t("string");
        cp["auth"] = t("string");
        cp["tls-enable"] = t("boolean");
        cp["tls-name"] = t("string");
        cp["tls-cafile"] = t("string");
        cp["tls-capath"] = t("string");
        cp["tls-certfile"] = t("string");
        cp["tls-cipher-suite"] = t("string");
        cp["tls-crl-check"] = t("boolean");
        cp["tls-crl-check-all"] = t("boolean");
        cp["tls-keyfile"] = t("string");
        cp["tls-keyfile-password"] = t("string");
        cp["tls-protocols"] = t("string");
        Value zvsh;
        zvsh["type"] = "object";
        zvsh["additionalProperties"] = false;
        Value& zp = zvsh["properties"];
        zp["services-alumni"] = t("boolean");
        zp["timeout"] = t("integer");
        zp["line-separator"] = t("boolean");
        zp["no-color"] = t("boolean");
        zp["out-file"] = t("string");
        zp["profile"] = t("boolean");
        zp["single-node"] = t("boolean");
        zp["help"] = t("boolean");
        zp["version"] = t("boolean");
        zp["zvinfo-mode"] = t("boolean");
        zp["collectinfo"] = t("boolean");
        zp["execute"] = t("boolean");
        zp["enable"] = t("boolean");
        zp["log-analyzer"] = t("boolean");
        zp["log-analyser"] = t("boolean");
        zp["log-path"] = t("string");
        Value include;
        include["type"] = "object";
        include["additionalProperties"] = false;
        include["properties"]["file"] = t("string");
        include["properties"]["directory"] = t("string");
        Value s;
        s["type"] = "object";
        s["definitions"]["instance"] = cluster;
        s["definitions"]["zvsh"] = zvsh;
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

Value load_file(const std::string& path, std::vector<std::string>& stack) {
    if (!path_exists(path)) return Value::empty_map();
    std::error_code ec;
    std::string canonical = std::filesystem::weakly_canonical(path, ec).string();
    if (ec) canonical = path;
    if (std::find(stack.begin(), stack.end(), canonical) != stack.end())
        throw std::runtime_error("include cycle: " + path + " includes itself");
    stack.push_back(canonical);
    struct Pop {
        std::vector<std::string>& s;
        ~Pop() { s.pop_back(); }
    } pop{stack};

    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error(std::string("cannot read file: ") + std::strerror(errno));
    std::stringstream buf;
    buf << in.rdbuf();
    Value doc;
    try {
        toml::table tbl = toml::parse(buf.str(), path);
        doc = toml_to_value(tbl);
    } catch (const toml::parse_error& e) {
        std::ostringstream os;
        os << e.description() << " (line " << e.source().begin.line << ", column " << e.source().begin.column << ")";
        throw std::runtime_error(os.str());
    }

    std::vector<std::string> includes;
    if (const Value* inc = doc.find("include"); inc && inc->is_map()) {
        if (const Value* f = inc->find("file"); f && f->is_text()) includes.push_back(expand_user(f->as_text()));
        if (const Value* d = inc->find("directory"); d && d->is_text()) {
            std::string dir = expand_user(d->as_text());
            std::vector<std::string> files;
            std::error_code wec;
            for (auto it = std::filesystem::recursive_directory_iterator(dir, wec);
                 !wec && it != std::filesystem::recursive_directory_iterator(); it.increment(wec)) {
                if (it->is_regular_file(wec)) files.push_back(it->path().string());
            }
            std::sort(files.begin(), files.end());
            includes.insert(includes.end(), files.begin(), files.end());
        }
    }
    for (const std::string& inc : includes) {
        try {
            merge_config(doc, load_file(inc, stack), false);
        } catch (const std::exception& e) {
            log().error("Config file parse error: " + inc + " " + first_line(e.what()));
        }
    }
    if (std::string problem = validate_config_document(doc); !problem.empty()) throw std::runtime_error(problem);
    return doc;
}

Value default_document() {
    Value d;
    Value& c = d["cluster"];
    c["host"] = "127.0.0.1";
    c["services-alternate"] = false;
    c["port"] = 3000;
    c["user"] = Value();
    c["password"] = VBPIPQUZHXLLRWP;
    c["auth"] = "INTERNAL";
    c["tls-enable"] = false;
    for (const char* k : {"tls-name", "tls-cafile", "tls-capath", "tls-certfile", "tls-cipher-suite"}) c[k] = Value();
    c["tls-crl-check"] = false;
    c["tls-crl-check-all"] = false;
    for (const char* k : {"tls-keyfile", "tls-keyfile-password", "tls-protocols"}) c[k] = Value();
    Value& z = d["zvsh"];
    z["services-alumni"] = false;
    z["timeout"] = 1;
    z["line-separator"] = false;
    z["no-color"] = false;
    z["out-file"] = Value();
    z["profile"] = false;
    z["single-node"] = false;
    z["help"] = false;
    z["version"] = false;
    z["zvinfo-mode"] = false;
    z["collectinfo"] = false;
    z["execute"] = false;
    z["enable"] = false;
    z["log-analyzer"] = false;
    z["log-path"] = Value();
    z["json"] = false;
    z["pmap"] = false;
    return d;
}

std::optional<std::string> opt_text(const Value& m, const char* k) { return text_of(m, k); }
bool opt_flag(const Value& m, const char* k) { return m.get(k).truthy(); }

Settings to_settings(const Value& m) {
    Settings s;
    s.host = opt_text(m, "host");
    s.services_alternate = opt_flag(m, "services_alternate");
    if (const Value* p = m.find("port"); p && p->is_int()) s.port = static_cast<int>(p->as_int());
    s.user = opt_text(m, "user");
    if (const Value* p = m.find("password"); p && p->is_text()) s.password = p->as_text();
    s.auth = opt_text(m, "auth").value_or("INTERNAL");
    s.tls_enable = opt_flag(m, "tls_enable");
    s.tls_name = opt_text(m, "tls_name");
    s.tls_cafile = opt_text(m, "tls_cafile");
    s.tls_capath = opt_text(m, "tls_capath");
    s.tls_certfile = opt_text(m, "tls_certfile");
    s.tls_cipher_suite = opt_text(m, "tls_cipher_suite");
    s.tls_keyfile = opt_text(m, "tls_keyfile");
    s.tls_keyfile_password = opt_text(m, "tls_keyfile_password");
    s.tls_protocols = opt_text(m, "tls_protocols");
    s.tls_crl_check = opt_flag(m, "tls_crl_check");
    s.tls_crl_check_all = opt_flag(m, "tls_crl_check_all");
    s.services_alumni = opt_flag(m, "services_alumni");
    if (const Value* t = m.find("timeout"); t && t->is_number()) s.timeout = t->as_double();
    s.line_separator = opt_flag(m, "line_separator");
    s.no_color = opt_flag(m, "no_color");
    s.out_file = opt_text(m, "out_file");
    s.profile = opt_flag(m, "profile");
    s.single_node = opt_flag(m, "single_node");
    s.zvinfo_mode = opt_flag(m, "zvinfo_mode");
    s.collectinfo = opt_flag(m, "collectinfo");
    s.enable = opt_flag(m, "enable");
    s.log_analyzer = opt_flag(m, "log_analyzer");
    s.log_path = opt_text(m, "log_path");
    if (const Value* e = m.find("execute"); e && e->is_text()) s.execute = e->as_text();
    s.json = opt_flag(m, "json");
    s.pmap = opt_flag(m, "pmap");
    return s;
}

}  // namespace

Value load_config_file(const std::string& path) {
    std::vector<std::string> stack;
    return load_file(path, stack);
}

std::string validate_config_document(const Value& doc) { return validate_json_schema(doc, config_schema()); }

void merge_config(Value& target, const Value& source, bool ignore_false) {
    if (!source.is_map()) return;
    if (!target.is_map()) target = Value::empty_map();
    for (const auto& [k, v] : source.as_map()) {
        Value* existing = target.find(k);
        if (existing && existing->is_map() && v.is_map()) {
            merge_config(*existing, v, ignore_false);
            continue;
        }
        if (v.is_none()) continue;
        if (ignore_false && v.is_bool() && !v.as_bool()) continue;
        target.as_map().set(k, v);
    }
}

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
    if (Value* a = flat.find("log_analyser")) {
        Value moved = *a;
        flat.as_map().erase("log_analyser");
        if (!flat.contains("log_analyzer")) flat["log_analyzer"] = moved;
    }
    return flat;
}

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
            merge_config(document, load_config_file(f), false);
        } catch (const std::exception& e) {
            log().critical("Config file parse error: " + f + " " + first_line(e.what()));
        }
    }
    out.files_read = files;

    Value merged = flatten_config(default_document(), std::nullopt);
    merge_config(merged, flatten_config(document, args.text("instance")), false);
    merge_config(merged, args.values, true);

    if (const Value* a = merged.find("auth"); a && a->is_text()) {
        std::string upper = a->as_text();
        std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
        if (AuthMode.contains(upper)) merged["auth"] = upper;
        else log().critical("Wrong authentication mode: " + a->as_text());
    }

    out.seeds = get_seeds(merged);
    out.settings = to_settings(merged);
    out.merged = std::move(merged);

    if (!args.flag("zvinfo_mode")) {
        std::string lines;
        if (auto inst = args.text("instance")) lines += "Instance:    " + *inst + "\n";
        if (!args.flag("collectinfo")) lines += "Seed:        " + format_seed_list(out.seeds) + "\n";
        if (no_file || files.empty()) {
            lines += "Config_file: None\n";
        } else {
            lines += "Config_file: ";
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

struct HelpEntry {
    std::string_view label;
    std::vector<std::string_view> lines;
    int extra_indent = 0;  // for lines after the first "Examples:" line
};

void append_entry(std::string& out, const HelpEntry& e) {
    std::string label = " " + std::string(e.label);
    const size_t width = 22;
    std::string pad(width, ' ');
    bool alone = label.size() >= width;
    out += label;
    for (size_t i = 0; i < e.lines.size(); ++i) {
        if (i == 0 && !alone) {
            out.append(width - label.size(), ' ');
        } else {
            out += "\n" + pad;
        }
        out += e.lines[i];
    }
    out += "\n";
}

}  // namespace

std::string config_help_text() {
    std::string auth_values = "Authentication mode. Values: [";
    for (size_t i = 0; i < AuthMode.members().size(); ++i)
        auth_values += (i ? ", " : "") + quote_text(AuthMode.members()[i]);
    auth_values += "].";
    static const std::string_view enable_1 = "Run commands in privileged mode.  Must be used with the";
    static const std::string_view enable_2 = "--execute option. Not allowed in interactive mode.";

    std::vector<HelpEntry> program = {
        {"-V --version", {"Show the version of zvsh and exit"}},
        {"-E --help", {"Show program usage."}},
        {"-e --execute",
         {"Execute a single or multiple zvsh commands and exit.",
          "The input value is either string of ';' separated zvsh",
          "commands or path of file which has zvsh commands (ends with ';')."}},
        {"--enable", {enable_1, enable_2}},
        {"-o --out-file", {"Path of file to write output of -e command[s]."}},
        {"--no-color", {"Disable colored output."}},
        {"--single-node", {"Enable zvsh mode to connect only seed node.", "By default zvsh connects to all nodes in cluster."}},
        {"--collectinfo", {"Start zvsh to run against offline collectinfo files."}},
        {"--pmap", {"Include partition map analysis in collectinfo files."}},
        {"--log-analyzer", {"Start zvsh in log-analyzer mode and analyze data from log files."}},
        {"-f --log-path=path",
         {"Path of cluster collectinfo file or directory", "containing collectinfo and system info files."}},
        {"-j --json", {"Output as JSON (experimental)."}},
    };
    std::vector<HelpEntry> cluster = {
        {"-h, --host=HOST",
         {"HOST is \"<host1>[:<tlsname1>][:<port1>],...\"", "Server seed hostnames or IP addresses. The tlsname is",
          "only used when connecting with a secure TLS enabled", "server. Default: localhost:3000", "Examples:",
          "  host1", "  host1:3000,host2:3000", "  192.168.1.10:cert1:3000,192.168.1.20:cert2:3000"}},
        {"--services-alternate",
         {"Enable use of services-alternate instead of services in", "info request during cluster tending"}},
        {"-p, --port=PORT", {"Server default port. Default: 3000"}},
        {"-U, --user=USER", {"User name used to authenticate with cluster. Default: none"}},
        {"-P, --password",
         {"Password used to authenticate with cluster. Default: none",
          "User will be prompted on command line if -P specified and no", "password is given."}},
        {"--auth=AUTHENTICATION_MODE", {auth_values, "Default: INTERNAL"}},
        {"--tls-enable", {"Enable TLS on connections. By default TLS is disabled."}},
        {"-t --tls-name=name",
         {"Default TLS name of host to verify for TLS connection,",
          "if not specified in host string. It is required if tls-enable", "is set."}},
        {"--tls-cafile=path", {"Path to a trusted CA certificate file."}},
        {"--tls-capath=path", {"Path to a directory of trusted CA certificates."}},
        {"--tls-protocols=TLS_PROTOCOLS",
         {"Set the TLS protocol selection criteria. This format is the same as",
          "Apache's SSLProtocol directive. If not specified the zvsh will use",
          "' -all +TLSv1.2' if has support for TLSv1.2,otherwise it will be",
          "' -all +TLSv1'."}},
        {"--tls-cipher-suite=TLS_CIPHER_SUITE",
         {"Set the TLS cipher selection criteria. The format is the same as",
          "OpenSSL's Cipher List Format."}},
        {"--tls-keyfile=path",
         {"Path to the key for mutual authentication (if Zorvan", "Cluster is supporting it)."}},
        {"--tls-keyfile-password=password",
         {"Password to load protected tls-keyfile.", "It can be one of the following:",
          "1) Environment varaible: 'env:<VAR>'", "2) File: 'file:<PATH>'", "3) String: 'PASSWORD'", "Default: none",
          "User will be prompted on command line if --tls-keyfile-password specified and no", "password is given."}},
        {"--tls-certfile=path",
         {"Path to the chain file for mutual authentication (if", "Zorvan Cluster is supporting it)."}},
        {"--tls-crl-check",
         {"Enable CRL checking for leaf certificate. An error", "occurs if a valid CRL files cannot be found in",
          "tls_capath."}},
        {"--tls-crl-check-all",
         {"Enable CRL checking for entire certificate chain. An", "error occurs if a valid CRL files cannot be found in",
          "tls_capath."}},
    };
    std::vector<HelpEntry> zvsh = {
        {"-s --services-alumni", {"Enable use of services-alumni-list instead of services-list"}},
        {"--timeout=value",
         {"Set timeout value in seconds for node level operations.",
          "TLS connection does not support timeout. Default: 1 seconds"}},
        {"--enable", {enable_1, enable_2}},
    };
    std::vector<HelpEntry> file = {
        {"--no-config-file", {"Do not read any config file. Default: disabled"}},
        {"--instance=name",
         {"Section with these instance is read. e.g in case instance",
          "`a` is specified sections cluster_a, zvsh_a is read."}},
        {"--config-file=path", {"Read this file after default configuration file."}},
        {"--only-config-file=path", {"Read only this configuration file."}},
    };

    std::string out = "\n\nUsage: zvsh [OPTIONS]\n" + std::string(87, '-') + "\n\n";
    for (const auto& e : program) append_entry(out, e);
    out += "\n\nConfiguration File Allowed Options\n" + std::string(34, '-') + "\n\n[cluster]\n";
    for (const auto& e : cluster) append_entry(out, e);
    out += "\n[zvsh]\n";
    for (const auto& e : zvsh) append_entry(out, e);
    out +=
        "\n\n\nDefault configuration files are read from the following files in the given order:\n"
        "/etc/zorvan/zvtools.conf ~/.zorvan/zvtools.conf\n"
        "The following sections are read: (cluster zvsh include)\n"
        "The following options effect configuration file behavior\n\n";
    for (const auto& e : file) append_entry(out, e);
    out += "\n\n";
    return out;
}

void print_config_help() {
    std::string text = config_help_text();
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace zv
