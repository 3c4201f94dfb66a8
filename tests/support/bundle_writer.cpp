/*
 * Builds made-up cluster bundles for tests and packs them into archives. write_bundle_dir turns a
 * BundleShape into a Value tree through snapshot_data and node_data, lets the shape's hooks edit
 * it, and writes it as JSON beside the optional sidecar, logs and config file. archive_bundle_dir
 * then takes such a directory, zips its large files and hands everything to write_archive, which
 * drives libarchive. Names and numbers are derived from node, namespace and set indices, so equal
 * shapes give equal trees, hooks aside. A shape needs at least one timestamp, as the first one
 * names the files.
 */
#include "tests/support/bundle_writer.h"

#include "tests/support/process.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zv::test {

namespace fs = std::filesystem;

namespace {

// Numbers passed through here become strings in the JSON. Those given to Value directly, as in
// sys_stat, stay numbers.
std::string num(long long v) { return std::to_string(v); }

// Fills a map with count made-up entries whose values tell the nodes apart: with prefix "stat" and
// seed 2, the third entry is stat_2 = "2002". Values of different seeds stay distinct while count
// is at most 1000.
Value stat_block(const std::string& prefix, int count, long long seed) {
    Value m = Value::empty_map();
    for (int k = 0; k < count; ++k) m[prefix + "_" + num(k)] = num(seed * 1000 + k);
    return m;
}

Value endpoint(const std::string& key) {
    // Splits at the last colon into a host string, a numeric port and an empty third element. The
    // key must have a colon with a number after it, as node_key provides.
    size_t colon = key.rfind(':');
    return Value(List{Value(key.substr(0, colon)), Value(std::stoll(key.substr(colon + 1))), Value()});
}

Value namespace_statistics(const BundleShape& shape, int i) {
    Value out = Value::empty_map();
    for (int n = 0; n < shape.namespaces; ++n) {
        // The first namespace is "test", later ones are bar1, bar2 and so on. namespace_config
        // uses the same rule, so statistics and configuration describe the same namespaces.
        std::string ns = n == 0 ? "test" : "bar" + num(n);
        Value entry = Value::empty_map();
        Value service = stat_block("ns_stat", shape.statistics, i);
        service["objects"] = num(1000 + i);
        service["replication-factor"] = "2";
        service["strong-consistency"] = n == 0 ? "false" : "true";
        entry["service"] = std::move(service);
        Value sets = Value::empty_map();
        for (int s = 0; s < shape.sets; ++s) {
            // Sets get about a quarter of the statistics, and the added 1 keeps the block from
            // being empty: 10 gives 3 entries, 0 gives 1.
            Value set = stat_block("set_stat", shape.statistics / 4 + 1, i);
            set["objects"] = num(10 * (s + 1));
            sets["s" + num(s + 1)] = std::move(set);
        }
        entry["set"] = std::move(sets);
        entry["bin"] = Value(Map{{Value("bin_names"), Value("3")}, {Value("bin_names_quota"), Value("65535")}});
        // The index entry repeats its namespace and its own name, which are also the keys it is
        // stored under. Only its entry count varies with the node.
        Value index = Value(Map{{Value("ns"), Value(ns)},
                                {Value("set"), Value("s1")},
                                {Value("indexname"), Value("idx1")},
                                {Value("bin"), Value("b1")},
                                {Value("entries"), Value(num(5 + i))}});
        entry["sindex"] = Value(Map{{Value("idx1"), index}});
        out[ns] = std::move(entry);
    }
    return out;
}

Value namespace_config(const BundleShape& shape, int i) {
    Value out = Value::empty_map();
    for (int n = 0; n < shape.namespaces; ++n) {
        std::string ns = n == 0 ? "test" : "bar" + num(n);
        Value entry = Value::empty_map();
        Value service = stat_block("ns_conf", shape.statistics, i);
        service["replication-factor"] = "2";
        entry["service"] = std::move(service);
        Value sets = Value::empty_map();
        // Set names follow the s1, s2 pattern of namespace_statistics, so the two trees can be
        // joined by name.
        for (int s = 0; s < shape.sets; ++s) sets["s" + num(s + 1)] = Value(Map{{Value("disable-eviction"), Value("false")}});
        entry["set"] = std::move(sets);
        out[ns] = std::move(entry);
    }
    return out;
}

Value latency_table() {
    Value table = Value::empty_map();
    table["columns"] = Value(List{Value("ops/sec"), Value(">1ms"), Value(">8ms"), Value(">64ms")});
    // A list of rows, here just one, with each row in the order of the columns: 1200.5 belongs to
    // ops/sec and 1.25 to >1ms. The shares fall as the thresholds rise.
    table["values"] = Value(List{Value(List{Value(1200.5), Value(1.25), Value(0.1), Value(0.0)})});
    return table;
}

Value sys_stat(int i) {
    Value sys = Value::empty_map();
    std::string key = node_key(i);
    // The host is the node key without its port, which ties this system data to the node it is
    // stored under.
    std::string ip = key.substr(0, key.rfind(':'));
    sys["hostname"] = Value(Map{{Value("hosts"), Value(List{Value(ip)})}});
    sys["uname"] = Value(Map{{Value("kernel_name"), Value("Linux")},
                             {Value("nodename"), Value("node" + num(i))},
                             {Value("kernel_release"), Value("6.1.0-18-amd64")}});
    sys["lsb"] = Value(Map{{Value("description"), Value("Debian GNU/Linux 12 (bookworm)")}});
    sys["free-m"] = Value(Map{
        {Value("mem"), Value(Map{{Value("total"), Value(32000)}, {Value("used"), Value(1200)}, {Value("free"), Value(30800)}})},
        {Value("swap"), Value(Map{{Value("total"), Value(0)}, {Value("used"), Value(0)}, {Value("free"), Value(0)}})}});
    sys["df"] = Value(Map{{Value("Filesystems"),
                           Value(List{Value(Map{{Value("name"), Value("/dev/vda1")},
                                                {Value("size"), Value(270582939648LL)},
                                                {Value("used"), Value(18253611008LL)},
                                                {Value("%use"), Value(7)},
                                                {Value("mount_point"), Value("/")}})})}});
    sys["scheduler"] = Value(Map{{Value("scheduler_stat"),
                                  Value(List{Value(Map{{Value("device"), Value("vda")}, {Value("scheduler"), Value("none")}})})}});
    return sys;
}

std::string compact_time(const std::string& ts) {
    // "2024-03-01 10:15:02 UTC" -> "20240301_101502"
    std::string out;
    // Reads exactly the 19 characters of date and time, so the text must be at least that long; a
    // zone after them is ignored. They hold 14 digits, which are split into 8 for the date and 6
    // for the time.
    for (size_t k = 0; k < 19; ++k)
        if (std::isdigit(static_cast<unsigned char>(ts[k]))) out += ts[k];
    return out.substr(0, 8) + "_" + out.substr(8);
}

void write_text(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // A failed open leaves the stream in a failed state too, so this one check reports both a
    // missing directory and a failed write.
    if (!out) throw std::runtime_error("cannot write " + path);
}

Value sidecar(const BundleShape& shape) {
    Value meta = Value::empty_map();
    meta["meta_format_version"] = 1;
    Value bundle = Value::empty_map();
    // An empty version leaves the key out altogether instead of writing an empty string, so
    // readers can be tested on bundles that do not state it.
    if (!shape.zvsh_version.empty()) bundle["zvsh_version"] = shape.zvsh_version;
    bundle["zvsh_build"] = "";
    bundle["generated_by"] = "zvsh collectinfo";
    meta["bundle"] = std::move(bundle);
    // Start and end are the first and last timestamps as listed. Nothing sorts them, so the shape
    // should give them in time order.
    meta["collection"] = Value(Map{{Value("host"), Value("workstation")},
                                   {Value("aborted"), Value(false)},
                                   {Value("start_ts_utc"), Value(shape.timestamps.front())},
                                   {Value("end_ts_utc"), Value(shape.timestamps.back())},
                                   {Value("snapshot_count"), Value(static_cast<long long>(shape.timestamps.size()))}});
    Value records = Value::empty_list();
    // One record per snapshot, describing a collection without trouble: each node is expected, has
    // responded and has no errors. Other situations are made by editing the result through
    // edit_sidecar.
    for (const auto& ts : shape.timestamps) {
        Value expected = Value::empty_list();
        Value nodes = Value::empty_map();
        for (int i = 0; i < shape.nodes; ++i) {
            expected.push_back(node_key(i));
            nodes[node_key(i)] = Value(Map{{Value("node_id"), Value(node_id(i))},
                                           {Value("responded"), Value(true)},
                                           {Value("sysinfo_source"), Value("ssh")},
                                           {Value("errors"), Value::empty_list()}});
        }
        Value r = Value::empty_map();
        r["cluster_name"] = shape.cluster_name;
        // The list is copied, not moved, because the next line needs it again.
        r["expected_nodes"] = expected;
        r["responded_nodes"] = expected;
        r["no_data_nodes"] = Value::empty_list();
        r["nodes"] = std::move(nodes);
        r["discrepancies"] = Value::empty_map();
        r["timestamp"] = ts;
        records.push_back(std::move(r));
    }
    meta["snapshots"] = std::move(records);
    return meta;
}

// ---------------------------------------------------------------- libarchive's writer

struct Writer {
    // The struct owns the libarchive handle and its destructor frees it, so an exception thrown by
    // check() does not leak it.
    archive* a = archive_write_new();
    ~Writer() { archive_write_free(a); }
    void check(int r) {
        // libarchive's codes are negative and get lower with severity. Warnings are let through,
        // and only worse results throw.
        if (r < ARCHIVE_WARN) throw std::runtime_error(std::string("archive writer: ") + archive_error_string(a));
    }
};

void add_member(Writer& w, const ArchiveMember& m) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, m.name.c_str());
    archive_entry_set_perm(e, static_cast<mode_t>(m.mode));
    // A fixed time keeps the entries independent of when the test runs.
    archive_entry_set_mtime(e, 1709288102, 0);
    using K = ArchiveMember::Kind;
    switch (m.kind) {
        case K::File:
            archive_entry_set_filetype(e, AE_IFREG);
            // The size goes into the header and so must be known before any data is written. A
            // nonzero zero_bytes takes precedence over content, here and in the data step below.
            archive_entry_set_size(e, static_cast<la_int64_t>(m.zero_bytes ? m.zero_bytes : m.content.size()));
            break;
        case K::Directory: archive_entry_set_filetype(e, AE_IFDIR); break;
        case K::Symlink:
            archive_entry_set_filetype(e, AE_IFLNK);
            archive_entry_set_symlink(e, m.target.c_str());
            break;
        // A hard link is a regular entry that names its target, and no data follows it.
        case K::Hardlink:
            archive_entry_set_filetype(e, AE_IFREG);
            archive_entry_set_hardlink(e, m.target.c_str());
            break;
        // Device and fifo entries exist only as headers in the archive; nothing of the kind is
        // created on disk, so no privileges are needed.
        case K::CharDevice:
            archive_entry_set_filetype(e, AE_IFCHR);
            archive_entry_set_rdev(e, makedev(1, 3));
            break;
        case K::Fifo: archive_entry_set_filetype(e, AE_IFIFO); break;
    }
    int r = archive_write_header(w.a, e);
    // The entry is freed before the result is checked, because check() may throw. The error text
    // comes from the archive handle, not from the entry.
    archive_entry_free(e);
    w.check(r);
    if (m.kind != K::File) return;
    if (m.zero_bytes) {
        // Writes one buffer of 1 MiB repeatedly, so a huge member needs little memory. For 2.5 MiB
        // the rounds write 1, 1 and 0.5 MiB.
        std::string zeros(1 << 20, '\0');
        for (uint64_t left = m.zero_bytes; left > 0;) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(left, zeros.size()));
            // archive_write_data returns a byte count or a negative code. Any negative code is
            // passed on as fatal, so even one that check() would let through throws.
            if (archive_write_data(w.a, zeros.data(), n) < 0) w.check(ARCHIVE_FATAL);
            left -= n;
        }
    } else if (!m.content.empty() && archive_write_data(w.a, m.content.data(), m.content.size()) < 0) {
        w.check(ARCHIVE_FATAL);
    }
}

}  // namespace

// Puts 200 nodes into each value of the third part, keeping the last part between 1 and 200: index
// 199 ends in 0.200 and index 200 in 1.1.
std::string node_key(int i) { return "10.0." + num(i / 200) + "." + num(i % 200 + 1) + ":3000"; }

std::string node_id(int i) {
    std::ostringstream s;
    // The suffix is the index plus one in upper-case hex: index 0 gives BB91, index 9 gives BB9A
    // and index 15 gives BB910.
    s << "BB9" << std::hex << std::uppercase << (i + 1);
    return s.str();
}

Value node_data(const BundleShape& shape, int i, const std::string& timestamp) {
    (void)timestamp;
    std::string key = node_key(i);
    Value zv_stat = Value::empty_map();

    Value stats = Value::empty_map();
    Value service = stat_block("stat", shape.statistics, i);
    service["cluster_size"] = num(shape.nodes);
    // The principal is the last node, named by the same node_id that its own metadata carries.
    // With three nodes every node reports BB93.
    service["cluster_principal"] = node_id(shape.nodes - 1);
    service["uptime"] = num(86400 + i);
    stats["service"] = std::move(service);
    stats["namespace"] = namespace_statistics(shape, i);
    // Sections without content are still written, as empty maps, so their keys are present in each
    // node.
    stats["xdr"] = Value::empty_map();
    stats["dc"] = Value(Map{{Value("dc1"), stat_block("dc_stat", shape.statistics / 4 + 1, i)}});
    stats["xdr_ns"] = Value::empty_map();
    zv_stat["statistics"] = std::move(stats);

    Value config = Value::empty_map();
    config["security"] = Value(Map{{Value("enable-security"), Value("false")}});
    config["service"] = stat_block("conf", shape.statistics, i);
    config["namespace"] = namespace_config(shape, i);
    config["network"] = Value(Map{{Value("service.port"), Value("3000")}, {Value("heartbeat.mode"), Value("mesh")}});
    config["xdr"] = Value::empty_map();
    config["dc"] = Value(Map{{Value("dc1"), Value(Map{{Value("period-ms"), Value("100")}})}});
    config["xdr_ns"] = Value::empty_map();
    config["xdr_filter"] = Value::empty_map();
    config["roster"] = Value::empty_map();
    config["racks"] = Value::empty_map();
    config["rack-ids"] = Value(Map{{Value("test"), Value("0")}});
    config["logging"] = Value::empty_map();
    zv_stat["config"] = std::move(config);

    Value meta = Value::empty_map();
    meta["zvd_build"] = "7.1.0.3";
    meta["edition"] = "Zorvan Valorum Edition build 7.1.0.3";
    meta["node_id"] = node_id(i);
    meta["ip"] = key;
    meta["endpoints"] = Value(List{endpoint(key)});
    Value services = Value::empty_list();
    // Lists the peers without the node itself: of three nodes, node 1 names 0 and 2. The lists
    // together grow with the square of the node count.
    for (int p = 0; p < shape.nodes; ++p)
        if (p != i) services.push_back(endpoint(node_key(p)));
    meta["services"] = std::move(services);
    meta["udf"] = Value::empty_map();
    meta["health"] = Value(Map{{Value("outlier0"), Value::empty_map()}});
    meta["best_practices"] = Value::empty_list();
    meta["node_names"] = "node" + num(i) + ".example.com:3000";
    meta["feature-key"] = Value::empty_map();
    zv_stat["meta_data"] = std::move(meta);

    zv_stat["histogram"] = Value::empty_map();
    zv_stat["latency"] = Value(Map{{Value("read"), Value(Map{{Value("total"), latency_table()}})}});
    zv_stat["acl"] = Value(Map{{Value("users"), Value(Map{{Value("admin"), Value(Map{{Value("roles"), Value(List{Value("sys-admin")})}})}})},
                               {Value("roles"), Value::empty_map()}});
    zv_stat["user_agents"] = Value(List{Value(Map{{Value("user-agent"), Value("MSx6dnNoLTkuMi4xLGFkbWlu")}, {Value("count"), Value(1)}})});

    Value node = Value::empty_map();
    node["zv_stat"] = std::move(zv_stat);
    node["sys_stat"] = sys_stat(i);
    return node;
}

Value snapshot_data(const BundleShape& shape) {
    Value data = Value::empty_map();
    std::vector<int> order(static_cast<size_t>(shape.nodes));
    for (int i = 0; i < shape.nodes; ++i) order[static_cast<size_t>(i)] = i;
    // Sorts by the key's text, not by index. With ten nodes, the key ending in .10:3000 comes
    // before the one ending in .1:3000, since '0' sorts before ':', so node 9 precedes node 0.
    std::sort(order.begin(), order.end(), [](int a, int b) { return node_key(a) < node_key(b); });
    for (const auto& ts : shape.timestamps) {
        Value nodes = Value::empty_map();
        // Content depends only on the shape and the index, so a node looks the same in every
        // snapshot. A test that needs change over time makes it in edit_snapshot.
        for (int i : order) nodes[node_key(i)] = node_data(shape, i, ts);
        data[ts] = Value(Map{{Value(shape.cluster_name), std::move(nodes)}});
    }
    return data;
}

std::string file_prefix(const BundleShape& shape) { return compact_time(shape.timestamps.front()) + "_"; }

std::string write_bundle_dir(const std::string& dir, const BundleShape& shape) {
    fs::create_directories(dir);
    std::string prefix = dir + "/" + file_prefix(shape);
    std::string data_file = prefix + "zvcinfo.json";
    Value data = snapshot_data(shape);
    // The hook runs on the finished tree just before it is written, so its changes reach the file.
    if (shape.edit_snapshot) shape.edit_snapshot(data);
    write_text(data_file, data.to_json(2));
    if (shape.sidecar) {
        // Built from the shape, not from the edited data: a node removed by edit_snapshot is still
        // listed here unless edit_sidecar removes it as well.
        Value meta = sidecar(shape);
        if (shape.edit_sidecar) shape.edit_sidecar(meta);
        write_text(prefix + "collectinfo_meta.json", meta.to_json(2));
    }
    if (shape.logs) {
        // The version heads the log only when the shape has one, in step with the sidecar.
        std::string head = shape.zvsh_version.empty() ? "" : "zvsh version " + shape.zvsh_version + "\n";
        write_text(prefix + "zvcollectinfo.log", head + "~~~ info network ~~~\n");
        write_text(prefix + "summary.log", "Cluster summary\n");
        write_text(prefix + "collectinfo_debug.log", "collection started\n");
    }
    if (shape.config_file)
        write_text(prefix + "zorvan.conf",
                   "service {\n    proto-fd-max 15000\n}\nnamespace test {\n    replication-factor 2\n}\n");
    // Returns the path of the data file, not the directory that archive_bundle_dir expects.
    return data_file;
}

std::string archive_bundle_dir(const std::string& dir) {
    // The paths are collected first because the loop below adds and deletes files in the same
    // tree, which must not happen under a running directory iterator.
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files.push_back(e.path());
    for (const auto& f : files) {
        std::string name = f.filename().string();
        bool zipped = name.size() >= 4 && (name.ends_with(".zip") || name.ends_with(".gz"));
        // Files already compressed and those under 1 MiB stay as they are.
        if (zipped || fs::file_size(f) < (1u << 20)) continue;
        // The zip holds the file under its bare name. The original is removed only after
        // write_archive returns, so a failure leaves it in place.
        write_archive(f.string() + ".zip", ArchiveFormat::Zip, {ArchiveMember::file(name, read_file(f.string()))});
        fs::remove(f);
    }
    std::vector<ArchiveMember> members;
    // Normalizing can leave a slash at the end. It has to go, or the name built below would become
    // a file called .tgz inside the directory.
    std::string root = fs::absolute(dir).lexically_normal().string();
    while (root.size() > 1 && root.back() == '/') root.pop_back();
    // Member names drop the leading slash, so they are relative but keep the full path. The root
    // is added by hand because the iterator yields only what lies below it.
    members.push_back(ArchiveMember::dir(root.substr(1)));
    std::vector<fs::path> entries;
    for (const auto& e : fs::recursive_directory_iterator(root)) entries.push_back(e.path());
    // Directory iteration has no fixed order. Sorting makes the member order repeatable and puts a
    // directory ahead of its contents.
    std::sort(entries.begin(), entries.end());
    for (const auto& p : entries) {
        std::string name = p.string().substr(1);
        if (fs::is_directory(p)) members.push_back(ArchiveMember::dir(name));
        else members.push_back(ArchiveMember::file(name, read_file(p.string())));
    }
    std::string tgz = root + ".tgz";
    // The archive lands next to the directory, not in it, and the entries were listed beforehand,
    // so it cannot contain itself.
    write_archive(tgz, ArchiveFormat::TarGz, members);
    return tgz;
}

void write_archive(const std::string& path, ArchiveFormat format, const std::vector<ArchiveMember>& members) {
    Writer w;
    if (format == ArchiveFormat::Zip) {
        w.check(archive_write_set_format_zip(w.a));
        w.check(archive_write_zip_set_compression_deflate(w.a));
    } else {
        // Every format other than zip is a tar, and the three tests below add at most one
        // compression filter to it. Format and filter have to be set before the file is opened.
        w.check(archive_write_set_format_pax_restricted(w.a));
        if (format == ArchiveFormat::TarGz) w.check(archive_write_add_filter_gzip(w.a));
        if (format == ArchiveFormat::TarBz2) w.check(archive_write_add_filter_bzip2(w.a));
        if (format == ArchiveFormat::TarXz) w.check(archive_write_add_filter_xz(w.a));
    }
    w.check(archive_write_open_filename(w.a, path.c_str()));
    for (const auto& m : members) add_member(w, m);
    // Closing writes the archive's end and flushes the filters. It is done explicitly so that an
    // error there throws, since the destructor ignores the result of freeing the handle.
    w.check(archive_write_close(w.a));
}

}  // namespace zv::test
