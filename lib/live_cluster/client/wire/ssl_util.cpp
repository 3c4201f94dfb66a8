/*
 * Holds the text rules behind the TLS options: which protocol versions a list enables, where a key
 * password comes from, whether a certificate name covers a host, and how serials are spelled for
 * comparison. The functions share no state and can be called in any order. Bad options and names
 * with too many wildcards throw SSLContextError, while a plain mismatch returns false.
 */
#include "lib/live_cluster/client/wire/ssl_util.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "lib/utils/bounded_read.h"
#include "lib/utils/text.h"

namespace zv {

namespace {

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
    return true;
}

bool istarts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && iequal(s.substr(0, prefix.size()), prefix);
}

}  // namespace

// Applies the words from left to right, starting with nothing enabled, so later ones win: "all
// -TLSv1" leaves 1.1 and 1.2, while "-TLSv1" alone leaves none and throws. A missing or blank list
// means TLS 1.2.
TlsVersions parse_tls_protocols(const std::optional<std::string>& protocols) {
    TlsVersions v;
    if (!protocols || trimmed(*protocols).empty()) {
        v.tls1_2 = true;
        return v;
    }
    std::istringstream in(*protocols);
    std::string tok;
    while (in >> tok) {
        if (tok == "TLSv1" || tok == "+TLSv1") v.tls1_0 = true;
        else if (tok == "-TLSv1") v.tls1_0 = false;
        else if (tok == "TLSv1.1" || tok == "+TLSv1.1") v.tls1_1 = true;
        else if (tok == "-TLSv1.1") v.tls1_1 = false;
        else if (tok == "TLSv1.2" || tok == "+TLSv1.2") v.tls1_2 = true;
        else if (tok == "-TLSv1.2") v.tls1_2 = false;
        else if (tok == "all" || tok == "+all") v.tls1_0 = v.tls1_1 = v.tls1_2 = true;
        else if (tok == "-all") v.tls1_0 = v.tls1_1 = v.tls1_2 = false;
        else if (tok == "SSLv2" || tok == "+SSLv2") throw SSLContextError("Protocol SSLv2 not supported (RFC 6176)");
        else if (tok == "SSLv3" || tok == "+SSLv3") throw SSLContextError("Protocol SSLv3 not supported");
        else if (tok == "-SSLv2" || tok == "-SSLv3") continue;
        else throw SSLContextError("Wrong protocol entry " + tok);
    }
    if (v.count() == 0) throw SSLContextError("Wrong protocol entries");
    return v;
}

// The prefix selects the source. An environment value is returned as it stands, file content is
// trimmed, and text without a prefix is the password itself.
std::string resolve_keyfile_password(std::string_view option) {
    std::string text = trimmed(option, " ");
    auto fail = [&](const std::string& reason) -> SSLContextError {
        return SSLContextError("Invalid keyfile_password " + text + " \n" + reason);
    };
    if (text.starts_with("env:")) {
        std::string var = text.substr(4);
        const char* v = std::getenv(var.c_str());
        if (!v) throw fail("Failed to read environment variable: '" + var + "'");
        return v;
    }
    if (text.starts_with("file:")) {
        std::string path = text.substr(5);
        // A bounded read of anything readable: a FIFO from process
        // substitution works, a device that never ends does not grow.
        std::string content;
        try {
            content = read_bounded_file(path, 64u << 10, FileKind::AnyReadable);
        } catch (const FileReadError& e) {
            throw fail("Failed to read file: " + e.reason());
        }
        return trimmed(content);
    }
    return text;
}

// Only the leftmost label may hold a wildcard, and it covers one label: "*.example.com" matches
// "a.example.com" but not "a.b.example.com", whose rest is "b.example.com". A star further right
// is compared literally.
bool dnsname_match(std::string_view pattern, std::string_view hostname) {
    if (pattern.empty()) return false;
    size_t dot = pattern.find('.');
    std::string_view left = pattern.substr(0, dot);
    std::optional<std::string_view> rest;
    if (dot != std::string_view::npos) rest = pattern.substr(dot + 1);

    size_t stars = 0;
    for (char c : left) stars += c == '*';
    if (stars > 1)
        throw SSLContextError("too many wildcards in certificate Subject: '" + std::string(pattern) + "'");
    if (stars == 0) return iequal(pattern, hostname);

    // Same shape as an anchored pattern: the leftmost label matches within
    // the host's first label, the rest literally.
    size_t hdot = hostname.find('.');
    std::string_view hleft = hostname.substr(0, hdot);
    std::optional<std::string_view> hrest;
    if (hdot != std::string_view::npos) hrest = hostname.substr(hdot + 1);
    if (rest.has_value() != hrest.has_value()) return false;
    if (rest && !iequal(*rest, *hrest)) return false;

    if (left == "*") return !hleft.empty();
    // Encoded international labels must not be matched in part, so here the star is an ordinary
    // character.
    if (istarts_with(left, "xn--") || istarts_with(hostname, "xn--")) return iequal(left, hleft);
    size_t star = left.find('*');
    std::string_view pre = left.substr(0, star), post = left.substr(star + 1);
    // Keeps the parts around the star from overlapping: "ab*ba" needs four characters, so "aba"
    // fails. It also keeps the suffix offset below from underflowing.
    if (hleft.size() < pre.size() + post.size()) return false;
    return iequal(hleft.substr(0, pre.size()), pre) && iequal(hleft.substr(hleft.size() - post.size()), post);
}

// Drops leading zeros and lowers the case, so "00AB" becomes "ab"; a serial of zeros alone becomes
// "0".
std::string normalize_serial_hex(std::string_view hex) {
    std::string out;
    for (char c : hex) {
        char l = lower_ascii(c);
        if (out.empty() && l == '0') continue;
        out += l;
    }
    return out.empty() ? "0" : out;
}

}  // namespace zv
