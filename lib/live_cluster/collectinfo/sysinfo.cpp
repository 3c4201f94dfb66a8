/*
 * Collects facts about the local host into one text file and packs a result directory into a .tgz.
 * collect_sys_info drives the work: it appends the output of a table of shell commands, then that
 * of a series of probes for hardware, cloud metadata, open files, environment, packages and
 * network interfaces. Given no header it also creates its own directory, raises the log output for
 * the duration and archives the result; given one, it appends to the caller's file and leaves the
 * rest to the caller. A failing command or probe leaves a trace in the file and the next one still
 * runs. The path, archive and logging helpers also serve other collection commands, so names,
 * permissions and messages must suit them too.
 */
#include "lib/live_cluster/collectinfo/sysinfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "lib/utils/constants.h"
#include "lib/utils/json_reader.h"
#include "lib/utils/libarchive.h"
#include "lib/utils/logger.h"
#include "lib/utils/stdout_sink.h"
#include "lib/utils/text.h"
#include "lib/utils/util.h"
#include "lib/utils/value.h"

namespace zv::collectinfo {

namespace fs = std::filesystem;

namespace {

Logger& logger() { return get_logger("lib.live_cluster.collectinfo.sysinfo"); }

constexpr std::string_view kSeparator = COLLECTINFO_SEPERATOR;
// The providers' usual link-local endpoint; every probe reads its own
// setting first.
const char* const kDefaultMetadataBase = "http://169.254.169.254";

// Slashes inside the text stay; only those at the two ends go. The metadata walk relies on this to
// join paths without doubled slashes.
std::string strip_slashes(std::string_view s) {
    while (!s.empty() && s.front() == '/') s.remove_prefix(1);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    return std::string(s);
}

// A variable set to the empty string counts as unset and gives the fallback.
std::string env_or(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    return v && *v ? std::string(v) : fallback;
}

// An exception becomes the error half of the pair, so callers have a single test for failure: a
// non-empty second string.
std::pair<std::string, std::string> run(const std::string& line) {
    try {
        return shell_command({line});
    } catch (const std::exception& e) {
        return {"", e.what()};
    }
}

// Reads the ID line, so ID="centos" gives centos. VERSION_ID= does not match, because the line has
// to start with ID=. Without the file or the line the result is empty.
std::string distribution_name() {
    std::ifstream in("/etc/os-release");
    std::string line;
    while (std::getline(in, line))
        if (line.starts_with("ID=")) {
            std::string v = line.substr(3);
            v.erase(std::remove(v.begin(), v.end(), '"'), v.end());
            return lower(v);
        }
    return {};
}

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    for (const auto& dir : split(path, ":")) {
        if (dir.empty()) continue;
        fs::path p = fs::path(dir) / program;
        // Directories usually carry the execute bit as well, so access() alone would accept a
        // directory with the program's name.
        if (::access(p.c_str(), X_OK) == 0 && !fs::is_directory(p)) return true;
    }
    return false;
}

std::string failure_text(const std::string& provider) {
    return "\nCould not determine if node is in " + provider +
           ", check lsb_release, kernel name and dmesg manually";
}

}  // namespace

// ---------------------------------------------------------------- paths

std::string format_utc(std::time_t time, const char* format) {
    // The formatted text must fit in the 64-byte buffer with its terminator; strftime leaves the
    // contents unspecified when it does not.
    std::tm tm{};
    gmtime_r(&time, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, format, &tm);
    return buf;
}

// Only works out names and touches no file. Time 0 with prefix "prod" gives
// /tmp/prod_collect_info_19700101_000000, the matching collect_logs name, and 19700101_000000_ for
// the files inside.
CollectinfoPathInfo collectinfo_path_names(std::time_t time, const std::string& output_prefix) {
    CollectinfoPathInfo info;
    info.output_time = format_utc(time, "%Y%m%d_%H%M%S");
    std::string prefix = strip_string(output_prefix);
    // A separator is added only when the prefix has none of its own: "prod" becomes "prod_", while
    // "prod-" and an empty prefix stay as they are.
    if (!prefix.empty() && !prefix.ends_with("-") && !prefix.ends_with("_")) prefix += "_";
    info.cf_dir = "/tmp/" + prefix + "collect_info_" + info.output_time;
    info.log_dir = "/tmp/" + prefix + "collect_logs_" + info.output_time;
    info.files_prefix = info.output_time + "_";
    return info;
}

CollectinfoPathInfo get_collectinfo_path(std::time_t time, const std::string& output_prefix) {
    CollectinfoPathInfo info = collectinfo_path_names(time, output_prefix);
    // Made exclusively and private: a directory someone else put there first
    // (or a link) is never written into.
    if (::mkdir(info.cf_dir.c_str(), 0700) != 0) {
        // Saved before the exception is built, since the allocations on the way may change errno.
        // The name has a resolution of one second, so a second call within that second and with
        // the same prefix ends here.
        int err = errno;
        throw fs::filesystem_error("Cannot create the collectinfo directory", fs::path(info.cf_dir),
                                   std::error_code(err, std::generic_category()));
    }
    return info;
}

// ---------------------------------------------------------------- host commands

std::vector<SystemCommand> get_system_commands(int port) {
    const std::string p = std::to_string(port);
    // Builds a count of the connections in one state that use the port at either end. `tail -n +2`
    // drops the heading line of ss, which wc would otherwise count. The netstat form is tried only
    // if ss fails.
    auto ss = [&](const std::string& state, const std::string& word) {
        return SystemCommand{"ss -ant state " + state + " '( sport = :" + p + " or dport = :" + p +
                                 " )' | tail -n +2 | wc -l",
                             {"netstat -ant | grep " + p + " | grep " + word + " | wc -l"}};
    };
    SystemCommand dmesg{"sudo dmesg", {}};
    // Readable time stamps are asked for first, with plain dmesg as the way out where -T is
    // refused. On centos the plain form is used straight away.
    if (distribution_name() != "centos") dmesg = {"sudo dmesg -T", {"sudo dmesg"}};
    struct utsname u{};
    ::uname(&u);
    // The struct is zeroed beforehand, so if uname fails the name is empty and the host is treated
    // as not Darwin.
    const bool darwin = lower(u.sysname).find("darwin") != std::string::npos;

    // Each row is a command and the lines to try if it fails. The rows run from top to bottom, so
    // this is also the order of the blocks in the file.
    std::vector<SystemCommand> rows = {
        {"hostname -I", {"hostname"}},
        {"top -n3 -b", {"top -l 3"}},
        {"lsb_release -a", {"ls /etc|grep release|xargs -I f cat /etc/f"}},
        {"sudo lshw", {}},
        {"cat /proc/meminfo", {"vmstat -s"}},
        {"cat /proc/interrupts", {}},
        {"iostat -y -x 5 4", {}},
        dmesg,
        {"sudo pgrep zvd | xargs -I f sh -c \"cat /proc/f/limits\"", {}},
        {"lscpu", {}},
        {"sudo sysctl -a | grep -E \"shmmax|file-max|maxfiles\"", {}},
        {"sudo iptables -L -vn", {}},
        {"sudo fdisk -l |grep Disk |grep dev | cut -d \" \" -f 2 | cut -d \":\" -f 1 | xargs sudo hdparm -I "
         "2>/dev/null",
         {}},
        {"df -h", {}},
        {"mount", {}},
        {"lsblk", {}},
        {"free -m", {}},
        {"uname -a", {}},
        {"sudo netstat -i | tr -s [:blank:] | cut -d\" \" -f1 | tail -n +3 | grep -v -E \"lo|docker\" | xargs "
         "--max-lines=1 -i{} sh -c \"echo ethtool -S {}; ethtool -S {}\"",
         {}},
        {"dmidecode -s system-product-name", {}},
        {"systemd-detect-virt", {}},
        {"cat /sys/class/dmi/id/product_name", {}},
        {"cat /sys/class/dmi/id/sys_vendor", {}},
        {"cat /sys/kernel/mm/*transparent_hugepage/enabled", {}},
        {"cat /sys/kernel/mm/*transparent_hugepage/defrag", {}},
        {"cat /sys/kernel/mm/*transparent_hugepage/khugepaged/defrag", {}},
        {"sysctl vm.min_free_kbytes", {}},
        {"ps -eo rss,vsz,comm |grep zvd", {}},
        {"cat /proc/partitions", {"fdisk -l"}},
        {"ls /sys/block/{sd*,xvd*,nvme*}/queue/rotational |xargs -I f sh -c \"echo f; cat f;\"", {}},
        {"ls /sys/block/{sd*,xvd*,nvme*}/device/model |xargs -I f sh -c \"echo f; cat f;\"", {}},
        {"ls /sys/block/{sd*,xvd*,nvme*}/queue/scheduler |xargs -I f sh -c \"echo f; cat f;\"", {}},
        {"rpm -qa|grep -E \"pemlo|zorv\"", {"dpkg -l|grep -E \"pemlo|zorv\""}},
        {"ip addr", {}},
        {"sar -n DEV", {}},
        {"sar -n EDEV", {}},
        {"mpstat -P ALL 2 3", {}},
        {"uptime", {}},
        {darwin ? "netstat -rn" : "netstat -n", {}},
        ss("time-wait", "TIME_WAIT"),
        ss("close-wait", "CLOSE_WAIT"),
        ss("established", "ESTABLISHED"),
        ss("listening", "LISTEN"),
        {"arp -n|grep ether|tr -s [:blank:] | cut -d\" \" -f5 |sort|uniq -c", {}},
        {"find /proc/sys/net/ipv4/neigh/default/ -name \"gc_thresh*\" -print -exec cat {} \\;", {}},
    };
    // Root does not need sudo, and a minimal host may not have it installed, so it is cut from the
    // commands and their alternatives.
    if (::getuid() == 0) {
        auto drop_sudo = [](std::string& line) {
            // Removes each occurrence, not just a leading one: in "... | xargs sudo hdparm -I" the
            // word sits in the middle of the pipeline. The 5 is the length of "sudo " with its
            // blank.
            for (size_t at; (at = line.find("sudo ")) != std::string::npos;) line.erase(at, 5);
        };
        for (auto& row : rows) {
            drop_sudo(row.command);
            for (auto& alt : row.alternatives) drop_sudo(alt);
        }
    }
    return rows;
}

namespace {

// One row of the table: its block text, and the lines that failed.
std::string run_row(const SystemCommand& row, std::vector<std::string>& failed) {
    // The heading names the first command even when an alternative supplies the output;
    // alternatives that were tried are listed under it.
    std::string block = std::string(kSeparator) + row.command + "\n";
    logger().info("Collecting output from shell command '" + row.command + "' and writing to sysinfo.log");
    auto [out, err] = run(row.command);
    std::vector<std::string> row_failed;
    // Any text on the error side counts as a failure, even when the command also printed useful
    // output.
    if (!err.empty()) {
        logger().warning(split(err, "\n").front());
        row_failed.push_back(row.command);
        bool recovered = false;
        for (const auto& alt : row.alternatives) {
            if (alt.empty()) continue;
            logger().info("Collecting output from alternative shell command '" + alt +
                          "' and writing to sysinfo.log");
            block += "['" + alt + "']\n";
            auto [alt_out, alt_err] = run(alt);
            if (alt_err.empty()) {
                recovered = true;
                // An alternative that succeeds without printing anything does not wipe what the
                // first command managed to print.
                if (!alt_out.empty()) out = alt_out;
                break;
            }
            row_failed.push_back(alt);
        }
        // If one line of the row worked, the information is there, so nothing from this row is
        // reported as failed. Otherwise the command and each alternative tried are reported.
        if (recovered) row_failed.clear();
    }
    if (!out.empty()) block += out + "\n";
    failed.insert(failed.end(), row_failed.begin(), row_failed.end());
    return block;
}

}  // namespace

// ---------------------------------------------------------------- settings and HTTP

SysInfoSettings SysInfoSettings::from_environment() {
    SysInfoSettings s;
    // Each provider has its own variable, so one can be redirected without affecting the other
    // two.
    s.aws_base = env_or("ZVSH_AWS_METADATA_URL", kDefaultMetadataBase);
    s.gce_base = env_or("ZVSH_GCE_METADATA_URL", kDefaultMetadataBase);
    s.azure_base = env_or("ZVSH_AZURE_METADATA_URL", kDefaultMetadataBase);
    if (const char* pause = std::getenv("ZVSH_COLLECTINFO_INTERFACE_PAUSE_MS"); pause && *pause) {
        try {
            // A value that is no number, or is out of range, throws and leaves the default pause
            // in place. stol stops at the first character that is not a digit, so "500ms" counts
            // as 500.
            s.interface_pause = std::chrono::milliseconds(std::stol(pause));
        } catch (const std::exception&) {
        }
    }
    return s;
}

// A small blocking GET for plain http. It throws on a timeout, a transport error, a malformed
// reply or a redirect; error statuses such as 404 come back in the reply, and fetch turns those
// into exceptions.
HttpReply http_get(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                   std::chrono::milliseconds timeout) {
    if (!url.starts_with("http://")) throw std::invalid_argument("Unsupported URL: " + url);
    std::string rest = url.substr(7);
    // Without a slash, find gives npos: the authority is then the whole rest and the target
    // becomes "/".
    size_t slash = rest.find('/');
    std::string authority = rest.substr(0, slash);
    std::string target = slash == std::string::npos ? "/" : rest.substr(slash);
    std::string host = authority, port = "80";
    // An IPv6 literal contains colons itself, so the port is looked for only after the bracket:
    // "[::1]:8080" gives host "::1" and port "8080".
    if (!authority.empty() && authority.front() == '[') {
        size_t close = authority.find(']');
        host = authority.substr(1, close - 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
    } else if (size_t colon = authority.rfind(':'); colon != std::string::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }

    // "Connection: close" matters to the reading loop, which takes the end of the stream as the
    // end of the reply.
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: " + authority + "\r\nConnection: close\r\n";
    for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
    request += "\r\n";

    // A private context per call makes the function synchronous. The handlers below capture locals
    // by reference, which works because they run only inside run_for, before the function returns.
    asio::io_context io;
    asio::ip::tcp::resolver resolver(io);
    asio::ip::tcp::socket socket(io);
    std::string response;
    std::error_code failure;
    std::array<char, 4096> buf;
    // A std::function, so that the lambda can call itself to start the next read.
    std::function<void()> read_more = [&] {
        socket.async_read_some(asio::buffer(buf), [&](std::error_code ec, size_t n) {
            response.append(buf.data(), n);
            if (!ec) read_more();
            else if (ec != asio::error::eof) failure = ec;
        });
    };
    resolver.async_resolve(host, port, [&](std::error_code ec, asio::ip::tcp::resolver::results_type results) {
        if (ec) {
            failure = ec;
            return;
        }
        asio::async_connect(socket, results, [&](std::error_code ec2, const asio::ip::tcp::endpoint&) {
            if (ec2) {
                failure = ec2;
                return;
            }
            asio::async_write(socket, asio::buffer(request), [&](std::error_code ec3, size_t) {
                if (ec3) failure = ec3;
                else read_more();
            });
        });
    });
    // One deadline covers name lookup, connecting, sending and reading together.
    io.run_for(timeout);
    // The context stops by itself once no work is left, so if it has not stopped, an operation was
    // still waiting when the time ran out.
    if (!io.stopped()) {
        throw std::runtime_error("Connection to " + url + " timed out. (connect timeout=" +
                                 std::to_string(timeout.count() / 1000.0).substr(0, 3) + ")");
    }
    if (failure) throw std::system_error(failure, "Request to " + url + " failed");

    size_t head_end = response.find("\r\n\r\n");
    if (!response.starts_with("HTTP/") || head_end == std::string::npos)
        throw std::runtime_error("Malformed reply from " + url);
    HttpReply reply;
    size_t sp = response.find(' ');
    // The status follows the first blank: in "HTTP/1.1 200 OK" that is position 8, and atoi reads
    // 200 and stops at the next blank.
    reply.status = std::atoi(response.c_str() + sp + 1);
    // The headers are lowered because header names may come in any case; the body is taken from
    // the untouched reply.
    std::string head = lower(response.substr(0, head_end));
    reply.body = response.substr(head_end + 4);
    if (head.find("transfer-encoding: chunked") != std::string::npos) {
        std::string body, &in = reply.body;
        size_t at = 0;
        while (at < in.size()) {
            size_t eol = in.find("\r\n", at);
            if (eol == std::string::npos) break;
            // Chunk lengths are hexadecimal. For "5\r\nhello\r\n0\r\n\r\n" the first pass finds
            // eol 1 and length 5, appends "hello" and moves to 1 + 2 + 5 + 2 = 10, where the
            // length 0 ends the loop.
            size_t len = std::strtoul(in.substr(at, eol - at).c_str(), nullptr, 16);
            if (len == 0) break;
            body += in.substr(eol + 2, len);
            at = eol + 2 + len + 2;
        }
        reply.body = body;
    }
    // Redirects are refused, not followed, so a metadata request is answered by the configured
    // host or fails.
    if (reply.status >= 300 && reply.status < 400)
        throw std::runtime_error("Exceeded 0 redirects. Redirects disabled for cloud magic urls");
    return reply;
}

namespace {

// A request whose error status counts as a failure, as the probes treat it.
HttpReply fetch(const std::string& url, const std::vector<std::pair<std::string, std::string>>& headers,
                const SysInfoSettings& settings) {
    HttpReply r = http_get(url, headers, settings.request_timeout);
    if (r.status >= 400) throw std::runtime_error(std::to_string(r.status) + " Error for url: " + url);
    return r;
}

// The line break goes in front, so a probe's text starts with its title and ends without a break.
std::string& add_line(std::string& text, const std::string& line) {
    text += "\n" + line;
    return text;
}

// Tries both ways of reading the release and stops at the first that contains the word. The
// comparison is case-sensitive.
bool release_mentions(const std::string& word) {
    for (const char* cmd : {"lsb_release -a", "ls /etc|grep release|xargs -I f cat /etc/f"})
        if (run(cmd).first.find(word) != std::string::npos) return true;
    return false;
}

// Walks the metadata tree depth first. The service does not mark each subtree with a slash, so a
// reply is first treated as a listing and walked; if that fails it is taken as a plain value.
// `parent` is the reply that produced this listing, and a failed request throws to the caller.
void aws_walk(const SysInfoSettings& s, const std::string& listing, const std::string& prefix,
              const std::string& parent, std::string& out) {
    std::vector<std::string> noted;
    for (const auto& raw : split(listing, "\n")) {
        std::string line = strip_string(raw);
        // Entries with "credential" in their name are skipped before any request, so that they do
        // not end up in the bundle.
        if (line.empty() || line.find("credential") != std::string::npos) continue;
        if (line.ends_with("/")) {
            // A name with a trailing slash is walked again without it, as a listing of one line.
            // "placement/" thus becomes "placement", whose reply then goes through the ordinary
            // path below.
            aws_walk(s, strip_slashes(line), prefix, parent, out);
            continue;
        }
        // The prefix starts as "/" and grows by "name/": with prefix "/placement/" and line
        // "region" the address ends in /latest/meta-data/placement/region. At the root the
        // stripped prefix is empty, hence the test before the second slash.
        std::string url = s.aws_base + "/latest/meta-data" + "/" + strip_slashes(prefix);
        if (!strip_slashes(prefix).empty()) url += "/";
        url += line;
        std::string value = strip_string(fetch(url, {}, s).body);
        // Getting the parent's text back means the service ignored the extra path part, so the
        // line is a value and not a name. It is noted and written once, under the prefix, after
        // the loop; without this test the walk would go on forever.
        if (value == parent) {
            noted.push_back(line);
            continue;
        }
        // The deeper walk writes to its own buffer, so if it fails halfway its partial text is
        // dropped and just the name and its value are written.
        std::string inner;
        try {
            aws_walk(s, value, prefix + line + "/", value, inner);
            out += inner;
        } catch (const std::exception&) {
            out += strip_slashes(prefix + line) + "\n" + value + "\n\n";
        }
    }
    if (!noted.empty()) out += strip_slashes(prefix) + "\n" + join(noted, "\n") + "\n\n";
}

// Here directories do end in a slash, so no guessing is needed. The prefix has no leading slash
// and already ends in one when it is not empty.
void gce_walk(const SysInfoSettings& s, const std::string& base, const std::string& listing,
              const std::string& prefix, std::string& out) {
    for (const auto& raw : split(listing, "\n")) {
        std::string line = strip_string(raw);
        // Custom attributes are skipped as a whole, before any request is made for them.
        if (line.empty() || line == "attributes/") continue;
        // Tokens, identities and the service accounts' subtree are never fetched.
        if (line.starts_with("service-accounts") || line.find("token") != std::string::npos ||
            line.find("identity") != std::string::npos)
            continue;
        // A failure costs only the entry concerned: it is left out and the walk goes on with the
        // next line.
        try {
            std::string reply = fetch(base + "/" + prefix + line, {{"Metadata-Flavor", "Google"}}, s).body;
            if (line.ends_with("/")) gce_walk(s, base, reply, prefix + line, out);
            else out += prefix + line + "\n" + reply + "\n\n";
        } catch (const std::exception&) {
        }
    }
}

// A JSON value re-encoded with sorted keys, four-blank indentation.
void sorted_json(const Value& v, int depth, std::string& out) {
    auto pad = [&](int d) { out += "\n" + std::string(4 * d, ' '); };
    if (v.is_map()) {
        if (v.as_map().empty()) {
            out += "{}";
            return;
        }
        // Sorting by the keys' text makes the output the same whatever order the service sent them
        // in.
        std::vector<std::pair<std::string, const Value*>> items;
        for (const auto& [k, item] : v.as_map()) items.emplace_back(k.str(), &item);
        std::sort(items.begin(), items.end(), [](auto& a, auto& b) { return a.first < b.first; });
        out += "{";
        for (size_t i = 0; i < items.size(); ++i) {
            if (i) out += ",";
            // The break and the indentation come before each item and before the closing bracket.
            // {"b": 1, "a": []} gives "{", then "a": [] and "b": 1 on lines indented by four
            // blanks, then "}". Empty containers stay on one line.
            pad(depth + 1);
            out += json_quote(items[i].first) + ": ";
            sorted_json(*items[i].second, depth + 1, out);
        }
        pad(depth);
        out += "}";
    } else if (v.is_list()) {
        if (v.as_list().empty()) {
            out += "[]";
            return;
        }
        out += "[";
        for (size_t i = 0; i < v.as_list().size(); ++i) {
            if (i) out += ",";
            pad(depth + 1);
            sorted_json(v.as_list()[i], depth + 1, out);
        }
        pad(depth);
        out += "]";
    } else {
        out += v.to_json();
    }
}

}  // namespace

// ---------------------------------------------------------------- probes

std::string cpu_probe() {
    std::string text = "['cpuinfo']";
    auto [out, err] = run("cat /proc/cpuinfo | grep \"vendor_id\"");
    // A vector instead of a map, to list the vendors in the order they first appear.
    std::vector<std::pair<std::string, int>> vendors;
    for (const auto& line : split(out, "\n")) {
        auto parts = split(line, ":");
        // A usable line splits into exactly a name and a value. Eight matching lines of one vendor
        // end up as one row with the count 8.
        if (parts.size() != 2) continue;
        std::string vendor = strip_string(parts[1]);
        auto it = std::find_if(vendors.begin(), vendors.end(), [&](auto& p) { return p.first == vendor; });
        if (it == vendors.end()) vendors.emplace_back(vendor, 1);
        else ++it->second;
    }
    // Where the file has no such lines the heading is left out, and the block consists of its
    // title alone.
    if (!out.empty()) {
        add_line(text, "vendor_id\tprocessor count");
        for (const auto& [vendor, count] : vendors) add_line(text, vendor + "\t" + std::to_string(count));
    }
    return text;
}

std::string aws_probe(const SysInfoSettings& s) {
    std::string text = "['AWS']";
    const std::string url = s.aws_base + "/latest/meta-data";
    add_line(text, "Requesting . . . " + url);
    try {
        HttpReply r = fetch(url, {}, s);
        // The else branch sees only statuses below 300 other than 200, since http_get throws on
        // redirects and fetch on 400 and above.
        if (r.status == 200) {
            std::string walk;
            // The walk is written to a string of its own, so if it throws, the report shows the
            // failure without half a tree in front of it.
            aws_walk(s, r.body, "/", "", walk);
            add_line(text, "Success! Resp: " + walk);
        } else {
            add_line(text, "Failed! Response Code: " + std::to_string(r.status));
            add_line(text, "Checking ['lsb_release -a', 'ls /etc|grep release|xargs -I f cat /etc/f'] for 'Amazon'");
            if (release_mentions("Amazon")) add_line(text, "Success!");
            else add_line(text, "Failed!" + failure_text("AWS"));
        }
    } catch (const std::exception& e) {
        add_line(text, std::string("Failed! Exception: ") + e.what());
        add_line(text, "Checking [['lsb_release -a', 'ls /etc|grep release|xargs -I f cat /etc/f']] for Amazon");
        // Even without a reachable metadata service, the release files can still tell that the
        // host runs the provider's own distribution.
        if (release_mentions("Amazon")) add_line(text, "Success!");
        else add_line(text, "Failed!" + failure_text("AWS"));
    }
    return text;
}

std::string gce_probe(const SysInfoSettings& s) {
    std::string text = "['GCE']";
    const std::string base = s.gce_base + "/computeMetadata/v1/instance";
    add_line(text, "Requesting . . . " + base);
    try {
        // The header is required by the service, which refuses requests without it; gce_walk sends
        // it again with each request.
        HttpReply r = fetch(base, {{"Metadata-Flavor", "Google"}}, s);
        if (r.status == 200) {
            std::string walk;
            gce_walk(s, base, r.body, "", walk);
            add_line(text, "Success! Resp: " + walk);
        } else {
            add_line(text, "Failed! Resp Code: " + std::to_string(r.status) + failure_text("GCE"));
        }
    } catch (const std::exception& e) {
        add_line(text, std::string("Failed! Exception: ") + e.what() + failure_text("GCE"));
    }
    return text;
}

std::string azure_probe(const SysInfoSettings& s) {
    std::string text = "['Azure']";
    const std::string url = s.azure_base + "/metadata/instance?api-version=2017-04-02";
    add_line(text, "Requesting . . . " + url);
    try {
        HttpReply r = fetch(url, {{"Metadata", "true"}}, s);
        if (r.status == 200) {
            std::string json;
            // Parsing happens inside the try, so a reply that is not JSON is reported as a failure
            // of this probe.
            sorted_json(parse_json(r.body), 0, json);
            add_line(text, "Success! Resp: " + json);
        } else {
            add_line(text, "Failed! Response Code: " + std::to_string(r.status) + failure_text("Azure"));
        }
    } catch (const std::exception& e) {
        add_line(text, std::string("Failed! Exception: ") + e.what() + failure_text("Azure"));
    }
    return text;
}

namespace {

// Translates the TYPE column of lsof. A few entries map to themselves, and a type that is not
// listed is printed as "Unknown" by the caller.
const std::map<std::string, std::string>& lsof_types() {
    static const std::map<std::string, std::string> table = {
        {"GDIR", "GDIR"}, {"GREG", "GREG"}, {"VDIR", "VDIR"},
        {"IPv4", "IPv4 socket"}, {"IPv6", "IPv6 network file"}, {"ax25", "Linux AX.25 socket"},
        {"inet", "Internet domain socket"}, {"lla", "HP-UX link level access file"},
        {"rte", "AF_ROUTE socket"}, {"sock", "socket of unknown domain"}, {"unix", "UNIX domain socket"},
        {"x.25", "HP-UX x.25 socket"}, {"BLK", "block special file"}, {"CHR", "character special file"},
        {"DEL", "Deleted Linux map file"}, {"DIR", "directory"}, {"DOOR", "VDOOR file"},
        {"FIFO", "FIFO special file"}, {"KQUEUE", "BSD style kernel event queue file"},
        {"LINK", "symbolic link file"}, {"MPB", "multiplexed block file"},
        {"MPC", "multiplexed character file"},
        {"NOFD", "Linux /proc/<PID>/fd directory that can't be opened"},
        {"PAS", "/proc/as file"}, {"PAXV", "/proc/auxv file"}, {"PCRE", "/proc/cred file"},
        {"PCTL", "/proc control file"}, {"PCUR", "current /proc process"}, {"PCWD", "/proc current working directory"},
        {"PDIR", "/proc directory"}, {"PETY", "/proc executable type (etype)"}, {"PFD", "/proc file descriptor"},
        {"PFDR", "/proc file descriptor directory"}, {"PFIL", "executable /proc file"},
        {"PFPR", "/proc FP register set"}, {"PGD", "/proc/pagedata file"}, {"PGID", "/proc group notifier file"},
        {"PIPE", "pipes"}, {"PLC", "/proc/lwpctl file"}, {"PLDR", "/proc/lpw directory"},
        {"PLDT", "/proc/ldt file"}, {"PLPI", "/proc/lpsinfo file"}, {"PLST", "/proc/lstatus file"},
        {"PLU", "/proc/lusage file"}, {"PLWG", "/proc/gwindows file"}, {"PLWI", "/proc/lwpsinfo file"},
        {"PLWS", "/proc/lwpstatus file"}, {"PLWU", "/proc/lwpusage file"}, {"PLWX", "/proc/xregs file"},
        {"PMAP", "/proc map file (map)"}, {"PMEM", "/proc memory image file"}, {"PNTF", "/proc process notifier file"},
        {"POBJ", "/proc/object file"}, {"PODR", "/proc/object directory"},
        {"POLP", "old format /proc light weight process file"}, {"POPF", "old format /proc PID file"},
        {"POPG", "old format /proc page data file"}, {"PORT", "SYSV named pipe"}, {"PREG", "/proc register file"},
        {"PRMP", "/proc/rmap file"}, {"PRTD", "/proc root directory"}, {"PSGA", "/proc/sigact file"},
        {"PSIN", "/proc/psinfo file"}, {"PSTA", "/proc status file"}, {"PSXSEM", "POSIX semaphore file"},
        {"PSXSHM", "POSIX shared memory file"}, {"PUSG", "/proc/usage file"}, {"PW", "/proc/watch file"},
        {"PXMP", "/proc/xmap file"}, {"REG", "regular file"}, {"SMT", "shared memory transport file"},
        {"STSO", "stream socket"}, {"UNNM", "unnamed type file"}, {"XNAM", "OpenServer Xenix special file of unknown type"},
        {"XSEM", "OpenServer Xenix semaphore file"}, {"XSD", "OpenServer Xenix shared data file"},
    };
    return table;
}

// Text that is already as wide as the column is returned whole, never cut.
std::string pad_right(const std::string& s, size_t width) {
    return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

}  // namespace

// Adds up the open files of the matching processes by type, over all those processes together, and
// prints one row per type in sorted order.
std::string lsof_probe() {
    std::string text = "['lsof']";
    // `grep -v grep` takes out the pipeline's own grep processes, which carry the searched names
    // on their command lines.
    auto [ps, ps_err] = run("sudo ps aux|grep -v grep|grep -E \"zvd|pqd\"");
    std::map<std::string, int> counts;
    int unidentified = 0;
    for (const auto& line : split(ps, "\n")) {
        auto cols = split_words(line);
        if (cols.size() < 2) continue;
        // The second column of `ps aux` is the process id. It is quoted so that the shell sees it
        // as a single argument.
        auto [out, err] = run("sudo lsof -n -p " + shell_quote(cols[1]));
        // A process for which lsof wrote an error or printed nothing is left out of the counts.
        if (!err.empty() || out.empty()) continue;
        auto lines = split(out, "\n");
        // The first line is normally the column heading and is skipped. If it already names the
        // process it is data, and counting starts with it.
        size_t start = lines.empty() || lines[0].find("zvd") != std::string::npos ? 0 : 1;
        for (size_t i = start; i < lines.size(); ++i) {
            if (lines[i].find("can't identify protocol") != std::string::npos) ++unidentified;
            auto words = split_words(lines[i]);
            if (words.size() < 5) continue;
            // The columns start with COMMAND, PID, USER, FD, TYPE, so index 4 is the type; shorter
            // lines have none and are passed over.
            ++counts[words[4]];
        }
    }
    // Both columns are at least 20 wide and grow to their longest entry, so the counts line up.
    // "REG" gets 17 blanks after it, and "regular file" gets 8.
    size_t type_w = 20, desc_w = 20;
    for (const auto& [type, n] : counts) {
        type_w = std::max(type_w, type.size());
        auto it = lsof_types().find(type);
        if (it != lsof_types().end()) desc_w = std::max(desc_w, it->second.size());
    }
    add_line(text, pad_right("FileType", type_w) + pad_right("Description", desc_w) + "fd count");
    for (const auto& [type, n] : counts) {
        auto it = lsof_types().find(type);
        add_line(text, pad_right(type, type_w) + pad_right(it == lsof_types().end() ? "Unknown" : it->second, desc_w) +
                           std::to_string(n));
    }
    add_line(text, "");
    add_line(text, "Unidentified Protocols = " + std::to_string(unidentified));
    return text;
}

std::string environment_probe() {
    static const char* const names[] = {"ENTITLEMENT", "SERVICE_THREADS", "TRANSACTION_QUEUES",
                                        "TRANSACTION_THREADS_PER_QUEUE", "LOGFILE", "SERVICE_ADDRESS",
                                        "SERVICE_PORT", "HB_ADDRESS", "HB_PORT", "FABRIC_ADDRESS",
                                        "FABRIC_PORT", "INFO_ADDRESS", "INFO_PORT", "NAMESPACE",
                                        "REPL_FACTOR", "MEM_GB", "DEFAULT_TTL", "STORAGE_GB"};
    std::string text = "['env_variables']";
    for (const char* name : names) {
        const char* v = std::getenv(name);
        // An unset variable prints as "None", while one set to nothing prints as the name and a
        // bare equals sign, so the two can be told apart.
        add_line(text, std::string(name) + "=" + (v ? v : "None"));
    }
    return text;
}

std::string packages_probe() {
    std::vector<std::string> cmds;
    // Both families are listed when a host has both. `dpkg -l` is used only where dpkg-query is
    // absent, so the same packages are not listed twice.
    if (on_path("rpm")) cmds.push_back("rpm -qa");
    if (on_path("dpkg-query")) cmds.push_back("dpkg-query -W");
    else if (on_path("dpkg")) cmds.push_back("dpkg -l");
    if (cmds.empty()) return "['packages']\nNo supported package manager (rpm or dpkg) available.";
    std::vector<std::string> parts;
    for (const auto& cmd : cmds) {
        auto [out, err] = run(cmd);
        std::string part = "['" + cmd + "']";
        if (!strip_string(out).empty()) part += "\n" + strip_string(out);
        // Errors are printed next to the output, not in place of it, because a package tool may
        // warn and still list everything.
        if (!strip_string(err).empty()) part += "\nError: " + strip_string(err);
        parts.push_back(part);
    }
    return join(parts, "\n\n");
}

std::string interfaces_probe(const SysInfoSettings& s) {
    std::string text = "['ip -s link']";
    // Takes three samples of the counters, so a reader can see which ones are still rising.
    for (int i = 0; i < 3; ++i) {
        auto [out, err] = run("ip -s link");
        if (!out.empty()) add_line(text, out + "\n");
        // Blocks the calling thread, and does so after the third sample as well, so the probe
        // lasts at least three pauses.
        std::this_thread::sleep_for(s.interface_pause);
    }
    return text;
}

// ---------------------------------------------------------------- the whole file

namespace {

// Opens and closes the file on each call, so what has been collected so far is already handed to
// the system if a later command hangs or the process is killed.
void append(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::app | std::ios::binary);
    out << text;
}

}  // namespace

// Returns the command lines that failed, with repeats. In a run of its own the function also
// reports them; otherwise that is left to the caller.
std::vector<std::string> collect_sys_info(int port, const std::string& file_header, const std::string& outfile,
                                          const SysInfoSettings& settings) {
    // The empty header is the switch between the two modes. `outfile` is then ignored, because the
    // path is made from a fresh directory.
    const bool standalone = file_header.empty();
    std::optional<ScopedCollectionLogging> levels;
    // Held in an optional so that the scope exists only in a run of its own yet lasts to the end
    // of the function, past the archive and summary messages.
    if (standalone) levels.emplace();
    std::string path = outfile, header = file_header, cf_dir;
    if (standalone) {
        std::time_t now = std::time(nullptr);
        CollectinfoPathInfo info = get_collectinfo_path(now);
        cf_dir = info.cf_dir;
        path = info.cf_dir + "/" + info.files_prefix + "sysinfo.log";
        header = collectinfo_timestamp(now) + "\n";
    }
    append(path, header);

    std::vector<std::string> failed;
    // run_row handles failing commands by itself. An exception that still gets here ends the
    // table, but the probes below run all the same.
    try {
        for (const auto& row : get_system_commands(port)) append(path, run_row(row, failed));
    } catch (const std::exception& e) {
        write_stdout(std::string(e.what()) + "\n");
        append(path, e.what());
    }

    // Pairs the message logged before a probe starts with the work itself, so during a slow probe
    // the user can see what is being waited for.
    struct Probe {
        const char* announce;
        std::function<std::string()> run;
    };
    // The lambdas hold `settings` by reference, which is fine because they are called only within
    // this function. The order here is the order of the blocks in the file.
    const Probe probes[] = {
        {"Collecting output about the cpu and writing to sysinfo.log", [] { return cpu_probe(); }},
        {"Checking if you are running in Cloud: AWS and writing to sysinfo.log", [&] { return aws_probe(settings); }},
        {"Checking if you are running in Cloud: GCP and writing to sysinfo.log", [&] { return gce_probe(settings); }},
        {"Checking if you are running in Cloud: Azure and writing to sysinfo.log",
         [&] { return azure_probe(settings); }},
        {"Collecting infomation about zorvan open file descriptors using 'lsof' and writing to sysinfo.log",
         [] { return lsof_probe(); }},
        {"Collecting information about the environment and writing to sysinfo.log",
         [] { return environment_probe(); }},
        {"Collecting installed packages and writing to sysinfo.log", [] { return packages_probe(); }},
        {"Collecting infomation about network interfaces and writing to sysinfo.log",
         [&] { return interfaces_probe(settings); }},
    };
    for (const auto& probe : probes) {
        logger().info(probe.announce);
        try {
            append(path, std::string(kSeparator) + probe.run() + "\n");
        } catch (const std::exception& e) {
            // The separator is written again because the one in the failed expression never
            // reached the file: append is called only after the probe has returned.
            append(path, std::string(kSeparator) + e.what());
        }
    }

    if (standalone) {
        // Done after the last append, so the archive holds the complete file. The failed commands
        // are reported whether or not archiving worked.
        auto [archive, ok] = archive_dir(cf_dir);
        report_failed_commands(failed);
        if (ok) print_collectinfo_summary(archive);
        else logger().error(ARCHIVE_FAILED_MSG);
    }
    return failed;
}

// ---------------------------------------------------------------- archive

namespace {

// One MiB. A file of exactly 1048576 bytes is zipped, one of 1048575 is not.
constexpr uintmax_t kZipThreshold = 1024 * 1024;

// Owns the libarchive write handle, so it is freed on each way out. It does not own the file
// descriptor behind it.
struct ArchiveWriter {
    const libarchive::Api& a;
    struct archive* w;
    explicit ArchiveWriter(const libarchive::Api& api) : a(api), w(api.write_new()) {}
    // Freeing also closes an archive that is still open, which may write to the descriptor. The
    // object must therefore be gone before the descriptor is closed.
    ~ArchiveWriter() { a.write_free(w); }
    void check(int rc) const {
        // libarchive's codes get more negative as they get worse. Warnings pass, and only what is
        // worse than a warning throws.
        if (rc < ARCHIVE_WARN) throw std::runtime_error(a.error_string(w) ? a.error_string(w) : "archive error");
    }
};

// Opens a new file for writing: never an existing one, never through a link.
int create_exclusive(const std::string& path) {
    // O_EXCL makes an existing name fail instead of being truncated, and 0600 keeps the file
    // private to this user.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "Cannot create " + path);
    return fd;
}

// Writes the header and, for a regular file, its contents. `name` is the path stored in the
// archive, while `source` is where the data is read from.
void add_entry(ArchiveWriter& aw, const std::string& name, const fs::path& source, bool directory) {
    struct stat st{};
    // lstat describes the entry itself, in keeping with archive_dir, which does not follow links.
    if (::lstat(source.c_str(), &st) != 0) throw std::system_error(errno, std::generic_category(), source.string());
    struct archive_entry* e = aw.a.entry_new();
    aw.a.entry_set_pathname(e, name.c_str());
    aw.a.entry_set_filetype(e, directory ? AE_IFDIR : AE_IFREG);
    aw.a.entry_set_perm(e, st.st_mode & 07777);
    aw.a.entry_set_mtime(e, st.st_mtime, 0);
    // The size goes into the header ahead of the data, so it must be known before the first byte
    // is written. Directories carry none.
    aw.a.entry_set_size(e, directory ? 0 : st.st_size);
    int rc = aw.a.write_header(aw.w, e);
    // Freed before the result is checked, so that a throw does not leak the entry.
    aw.a.entry_free(e);
    aw.check(rc);
    if (directory) return;
    std::ifstream in(source, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot read " + source.string());
    std::vector<char> buf(1 << 16);
    while (in) {
        in.read(buf.data(), buf.size());
        // The last read usually sets end of file and still delivers some bytes, so gcount decides
        // what is written, not the stream state.
        std::streamsize n = in.gcount();
        // The fixed fatal code makes check throw for any negative result, with libarchive's own
        // text.
        if (n > 0 && aw.a.write_data(aw.w, buf.data(), static_cast<size_t>(n)) < 0) aw.check(ARCHIVE_FATAL);
    }
}

// Replaces a file by file.zip beside it. The source is removed only after the zip has been closed
// without error, so a failure at any point leaves the data in place.
void zip_file(const fs::path& file) {
    const auto& api = libarchive::api();
    const std::string target = file.string() + ".zip";
    // Stays outside the try: if the target already exists this throws, and the handler below must
    // not delete a file that was not made here.
    int fd = create_exclusive(target);
    try {
        // Lives inside the try block so that it is destroyed before either close of the
        // descriptor, on success and on failure alike.
        ArchiveWriter aw(api);
        aw.check(api.write_set_format_zip(aw.w));
        aw.check(api.write_zip_set_compression_deflate(aw.w));
        aw.check(api.write_open_fd(aw.w, fd));
        add_entry(aw, file.filename().string(), file, false);
        // Closed explicitly because this is where the last data is written; left to the
        // destructor, an error at this point would go unnoticed.
        aw.check(api.write_close(aw.w));
    } catch (...) {
        ::close(fd);
        fs::remove(target);
        throw;
    }
    ::close(fd);
    fs::remove(file);
}

}  // namespace

// Returns the archive's name together with whether it was made; failures are logged and reported
// through the flag. The directory stays where it is, with its large files zipped.
std::pair<std::string, bool> archive_dir(const std::string& directory) {
    const std::string archive = directory + ".tgz";
    std::error_code ec;
    // A missing or empty directory is not worth an archive. The name is returned all the same, for
    // use in messages.
    if (!fs::is_directory(directory, ec) || fs::is_empty(directory, ec)) return {archive, false};

    // Files are listed first and zipped afterwards, because zipping adds and removes names in the
    // very directory being walked.
    std::vector<fs::path> large;
    for (auto it = fs::recursive_directory_iterator(directory, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        std::string name = it->path().filename().string();
        // These are compressed already, so a second pass would cost time and gain next to nothing.
        if (name.ends_with(".gz") || name.ends_with(".zip")) continue;
        if (it->file_size(ec) >= kZipThreshold) large.push_back(it->path());
    }
    for (const auto& file : large) {
        try {
            zip_file(file);
        } catch (const std::exception& e) {
            // A file that cannot be zipped stays as it is and goes into the archive unzipped.
            write_stdout(std::string(e.what()) + "\n");
        }
    }

    try {
        const auto& api = libarchive::api();
        // As in zip_file, this comes before the inner try, so an archive that already exists is
        // refused and not deleted.
        int fd = create_exclusive(archive);
        try {
            ArchiveWriter aw(api);
            // The filter and the format have to be set before the archive is opened; libarchive
            // rejects them afterwards.
            aw.check(api.write_add_filter_gzip(aw.w));
            aw.check(api.write_set_format_gnutar(aw.w));
            aw.check(api.write_open_fd(aw.w, fd));
            // Members are stored relative, so unpacking does not write to absolute paths: /tmp/x
            // becomes tmp/x.
            auto member = [](const fs::path& p) {
                std::string s = p.string();
                while (s.starts_with("/")) s.erase(0, 1);
                return s;
            };
            fs::path root = fs::absolute(directory);
            // The root gets an entry of its own because the iterator below yields only what is
            // inside it.
            add_entry(aw, member(root) + "/", root, true);
            std::vector<fs::path> entries;
            for (const auto& e : fs::recursive_directory_iterator(root)) entries.push_back(e.path());
            // Paths compare part by part, so a directory comes before its contents, and the order
            // does not depend on the file system.
            std::sort(entries.begin(), entries.end());
            for (const auto& p : entries) {
                // symlink_status does not follow links, so a link is neither a directory nor a
                // regular file here and is left out, as are sockets and pipes.
                bool dir = fs::is_directory(fs::symlink_status(p));
                if (!dir && !fs::is_regular_file(fs::symlink_status(p))) continue;
                add_entry(aw, member(p) + (dir ? "/" : ""), p, dir);
            }
            aw.check(api.write_close(aw.w));
        } catch (...) {
            ::close(fd);
            fs::remove(archive);
            throw;
        }
        ::close(fd);
    } catch (const std::exception& e) {
        logger().error(e.what());
        return {archive, false};
    }
    logger().info("Files in " + directory + " are now archived in " + archive + ".");
    return {archive, true};
}

// The levels are read in the initializer list, before the body changes anything. Scopes that
// overlap must end in reverse order, or an older one would restore the wrong levels.
ScopedCollectionLogging::ScopedCollectionLogging(LogLevel root_level, NodeModuleLogging node_module)
    : root_(root_logger().level()), stderr_(stderr_log_handler().level()) {
    root_logger().set_level(root_level);
    // Changed only when it would hide Info messages; a handler already set to show more is left
    // alone.
    if (stderr_ > LogLevel::Info) stderr_log_handler().set_level(LogLevel::Info);
    for (const char* name : {"lib.live_cluster.client.node", "lib.live_cluster.collectinfo.sysinfo", "lib.live_cluster.collectlogs"}) {
        // With NodeModuleLogging::No the node module is neither changed nor saved, so the
        // destructor does not touch it either.
        if (node_module == NodeModuleLogging::No && std::string_view(name) == "lib.live_cluster.client.node") continue;
        Logger& module = get_logger(name);
        modules_.emplace_back(&module, module.level());
        // A module without a level of its own is saved but not given one.
        if (module.level() && *module.level() > LogLevel::Info) module.set_level(LogLevel::Info);
    }
}

ScopedCollectionLogging::~ScopedCollectionLogging() {
    for (auto& [module, level] : modules_) module->set_level(level);
    stderr_log_handler().set_level(stderr_);
    root_logger().set_level(root_);
}

// Reads an option value as typed: surrounding blanks go first, then quotes of either kind at the
// two ends, so "prod" in quotes gives prod. A value that is not text, such as the default of an
// option not given, yields an empty string.
std::string stripped_option(const Value& v) {
    if (!v.is_text()) return {};
    std::string s = strip_string(v.as_text());
    while (!s.empty() && (s.front() == '"' || s.front() == '\'')) s.erase(0, 1);
    while (!s.empty() && (s.back() == '"' || s.back() == '\'')) s.pop_back();
    return s;
}

void report_failed_commands(const std::vector<std::string>& failed) {
    if (failed.empty()) return;
    logger().warning("Following commands are either unavailable or giving a runtime error...");
    // Repeats are dropped while the order of first appearance is kept; a set would have sorted the
    // lines.
    std::vector<std::string> distinct;
    for (const auto& line : failed)
        if (std::find(distinct.begin(), distinct.end(), line) == distinct.end()) distinct.push_back(line);
    std::vector<std::string> quoted;
    // The commands contain quotes and backslashes themselves, so JSON quoting keeps the ends of
    // each one clear in the list.
    for (const auto& line : distinct) quoted.push_back(json_quote(line));
    logger().warning("[" + join(quoted, ", ") + "]");
}

void print_collectinfo_summary(const std::string& archive) {
    write_stdout("\n\n");
    // Log messages take another path than standard output, so the blank lines are flushed first to
    // appear above the message.
    flush_stdout();
    logger().info("Please provide file " + archive + " to Zorvan Support.");
}

}  // namespace zv::collectinfo
