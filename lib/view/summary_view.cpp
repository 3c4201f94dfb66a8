// The summary output: the cluster and namespace tables, or the numbered
// lists of the list view, then the compression note.
#include "lib/view/summary_view.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "lib/utils/stdout_sink.h"
#include "lib/utils/terminal.h"
#include "lib/utils/text.h"
#include "lib/view/sheet/render/render_utils.h"
#include "lib/view/sheet/sheet.h"
#include "lib/view/sheet/value_ops.h"
#include "lib/view/summary_lines.h"
#include "lib/view/templates_summary.h"
#include "lib/view/view_support.h"

namespace zv {

using terminal::Off;
using terminal::Style;

namespace {

// A value that format_size cannot render falls back to its plain text form, so the caller gets
// some text in either case.
std::string size_text(const Value& v, sheet::SizeUnits units) {
    auto s = sheet::format_size(v, units);
    return s ? *s : v.str();
}
// Blanks at either end of the formatted size are cut, because the figure is set inside running
// text and parentheses, where padding would show as gaps.
std::string trimmed_bytes(const Value& v) { return std::string(trim_view(size_text(v, sheet::SizeUnits::Byte))); }

std::string red(std::string_view text) { return terminal::styled(text, Style::fg_red, Off::reset); }

}  // namespace

// ------------------------------------------------------------ lines

std::string SummaryLine::str() const {
    // A name longer than 25 bytes is not cut; it pushes its colon to the right. "Devices" has 7
    // characters and gets 18 blanks. The length is counted in bytes, so a name must be plain ASCII
    // and free of colour codes to line up.
    std::string out = name_;
    if (out.size() < 25) out.append(25 - out.size(), ' ');
    return out + ":  " + info_;
}

namespace {

std::string usage_info(const SummaryStorageUsageDict& u, bool contiguous, const std::optional<std::string>& format) {
    // This is tested before the record is looked at, so the combination throws even for a record
    // that would end in the short form. The contiguous wording reaches the line through {con_str},
    // which a caller's own format need not contain.
    if (contiguous && format)
        throw std::invalid_argument("contiguous and format_str cannot both be specified for SummaryUsageLine");
    // Used is the one amount no form of the line can do without. The list builders below test it
    // first, so a record without it is skipped there and does not end the whole summary with an
    // exception.
    if (!u.used) throw std::invalid_argument("a usage line needs the used amount");
    std::string used = trimmed_bytes(*u.used);
    // One missing field out of these four is enough for the short form, and a given format is then
    // not applied at all. The test also guards the dereferences that follow.
    if (!u.total || !u.used_pct || !u.avail_pct || !u.avail) return used + " used";
    std::string total = trimmed_bytes(*u.total);
    std::string avail = trimmed_bytes(*u.avail);
    // The trailing blank belongs to the inserted text: the format reads "available
    // {con_str}({avail})", so an empty con_str leaves exactly one blank before the parenthesis.
    std::string con_str = contiguous ? "contiguous space " : "";
    // The format is known only at run time, so fmt checks it here, and a malformed one or an
    // unknown field name throws fmt::format_error. The percentages are printed as they are,
    // followed by "%", so they must already run from 0 to 100: 42.5 prints as "42.50%".
    return fmt::format(fmt::runtime(format.value_or(SummaryUsageLine::DEFAULT_FORMAT)), fmt::arg("total", total),
                       fmt::arg("used", used), fmt::arg("avail", avail), fmt::arg("used_pct", *u.used_pct),
                       fmt::arg("avail_pct", *u.avail_pct), fmt::arg("con_str", con_str));
}

std::string license_info(const SummaryClusterLicenseAggDict& a, bool compression) {
    std::string latest = trimmed_bytes(Value(a.latest));
    // With compression the figure is only an estimate, so it is put in parentheses with a question
    // mark, in red. A latest value of 0 stays plain.
    if (compression && a.latest > 0) latest = red("(" + latest + ") ?");
    // The long form needs the time and all three aggregates; if one of them is absent, only the
    // latest figure is given, without its time.
    if (a.latest_time && a.min && a.max && a.avg)
        return "Latest (" + *a.latest_time + "): " + latest + "  Min: " + size_text(Value(*a.min), sheet::SizeUnits::Byte) +
               " Max: " + size_text(Value(*a.max), sheet::SizeUnits::Byte) +
               " Avg: " + size_text(Value(*a.avg), sheet::SizeUnits::Byte);
    return "Latest: " + latest;
}

}  // namespace

// The information text is built while the base class is being initialised, so an exception from
// usage_info leaves the constructor and no half-built line exists.
SummaryUsageLine::SummaryUsageLine(std::string name, const SummaryStorageUsageDict& usage, bool contiguous,
                                   std::optional<std::string> format)
    : SummaryLine(std::move(name), usage_info(usage, contiguous, format)) {}

SummaryLicenseLine::SummaryLicenseLine(const SummaryClusterLicenseAggDict& aggregate, bool compression_enabled)
    : SummaryLine("License Usage", license_info(aggregate, compression_enabled)) {}

// Lines are joined without a final line break, which the caller adds. "1." is padded to three
// characters and "10." already fills them, so the text lines up as far as item 99; from "100." on
// it moves one column to the right.
std::string NumberedList::str() const {
    std::string out;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (i) out += "\n";
        std::string number = std::to_string(i + 1) + ".";
        if (number.size() < 3) number.append(3 - number.size(), ' ');
        out += "   " + number + "  " + lines_[i];
    }
    return out;
}

// ------------------------------------------------------------ the record as sheet data

namespace {

// Works for any element type a Value can be built from, and keeps the order of the vector.
template <class T>
Value list_value(const std::vector<T>& items) {
    List out;
    for (const T& item : items) out.push_back(Value(item));
    return Value(std::move(out));
}

// An amount that is not known is left out of the map, not stored as null or 0, so the sheet can
// tell a missing figure from a real zero.
Value usage_value(const SummaryStorageUsageDict& u) {
    Map m;
    if (u.total) m.set(Value("total"), *u.total);
    if (u.avail) m.set(Value("avail"), *u.avail);
    if (u.avail_pct) m.set(Value("avail_pct"), Value(*u.avail_pct));
    if (u.used) m.set(Value("used"), *u.used);
    if (u.used_pct) m.set(Value("used_pct"), Value(*u.used_pct));
    return Value(std::move(m));
}

// Only the latest figure is certain to be there; the others are set when the aggregate has them,
// by the same rule as in usage_value.
Value license_value(const SummaryClusterLicenseAggDict& a) {
    Map m;
    m.set(Value("latest"), Value(a.latest));
    if (a.min) m.set(Value("min"), Value(*a.min));
    if (a.max) m.set(Value("max"), Value(*a.max));
    if (a.avg) m.set(Value("avg"), Value(*a.avg));
    if (a.latest_time) m.set(Value("latest_time"), Value(*a.latest_time));
    return Value(std::move(m));
}

// The usage records are put in the same map as the plain fields of the cluster or namespace, so a
// usage key must not equal one of the field names set there.
void add_usage(Map& m, const SummaryUsageMap& usage) {
    for (const auto& [key, u] : usage) m.set(Value(key), usage_value(u));
}

// The key names set here are what the sheet has to look up, so renaming one means changing the
// template along with it. The keys of the usage records come straight from the summary.
Value cluster_value(const SummaryClusterDict& c) {
    Map m;
    m.set(Value("migrations_in_progress"), Value(c.migrations_in_progress));
    m.set(Value("cluster_name"), list_value(c.cluster_name));
    m.set(Value("server_version"), list_value(c.server_version));
    m.set(Value("os_version"), list_value(c.os_version));
    m.set(Value("cluster_size"), list_value(c.cluster_size));
    m.set(Value("device_count"), Value(c.device_count));
    m.set(Value("device_count_per_node"), Value(c.device_count_per_node));
    m.set(Value("device_count_same_across_nodes"), Value(c.device_count_same_across_nodes));
    add_usage(m, c.usage);
    m.set(Value("license_data"), license_value(c.license_data));
    m.set(Value("compression_enabled"), Value(c.compression_enabled.value_or(false)));
    m.set(Value("active_ns"), Value(c.active_ns));
    m.set(Value("ns_count"), Value(c.ns_count));
    m.set(Value("active_features"), list_value(c.active_features));
    return Value(std::move(m));
}

// The record's rack_aware and device_count_same_across_nodes are not carried over; the list view
// reads both from the record directly.
Value namespace_value(const SummaryNamespaceDict& n) {
    Map m;
    m.set(Value("migrations_in_progress"), Value(n.migrations_in_progress));
    m.set(Value("devices_total"), Value(n.devices_total));
    m.set(Value("devices_per_node"), Value(n.devices_per_node));
    add_usage(m, n.usage);
    m.set(Value("repl_factor"), list_value(n.repl_factor));
    if (n.cache_read_pct) m.set(Value("cache_read_pct"), Value(*n.cache_read_pct));
    m.set(Value("master_objects"), Value(n.master_objects));
    m.set(Value("license_data"), license_value(n.license_data));
    // Unknown counts as off, so that the latest figure still shows.
    m.set(Value("compression_enabled"), Value(n.compression_enabled.value_or(false)));
    if (n.compression_ratio) m.set(Value("compression_ratio"), Value(*n.compression_ratio));
    return Value(std::move(m));
}

// ------------------------------------------------------------ list view

const SummaryStorageUsageDict* usage_of(const SummaryUsageMap& usage, const char* key) {
    // Uses find so that a lookup adds nothing to the map. The pointer refers into the caller's map
    // and is valid only as long as that entry is.
    auto it = usage.find(key);
    return it == usage.end() ? nullptr : &it->second;
}

// A usage line for each record present that can be built.
void add_usage_lines(NumberedList& list, const SummaryUsageMap& usage,
                     std::initializer_list<std::pair<const char*, const char*>> lines, bool contiguous = false) {
    for (const auto& [key, name] : lines) {
        const SummaryStorageUsageDict* u = usage_of(usage, key);
        // Besides missing records, those without a used amount are passed over here, since the
        // SummaryUsageLine constructor would throw for them.
        if (!u || !u->used) continue;
        list.add(SummaryUsageLine(name, *u, contiguous));
    }
}

void add_memory_line(NumberedList& list, const SummaryUsageMap& usage) {
    const SummaryStorageUsageDict* u = usage_of(usage, "memory_data_and_indexes");
    if (!u || !u->used) return;
    // Contiguous has to be false, because this line brings its own format and usage_info refuses
    // both together. The default format is made a std::string first, as two C strings cannot be
    // joined with "+".
    list.add(SummaryUsageLine("Memory", *u, false,
                              std::string(SummaryUsageLine::DEFAULT_FORMAT) + " includes data, pindex, and sindex"));
}

// For 12 devices on nodes with 4 each this gives "Total 12, per-node 4". The note is added when
// the counts differ, since one per-node figure cannot then hold for all nodes.
std::string devices_text(Int total, Int per_node, bool same) {
    std::string out = "Total " + int_to_string(total) + ", per-node " + int_to_string(per_node);
    if (!same) out += " (number differs across nodes)";
    return out;
}

// Each item goes through Value to become text, so the same function joins strings and numbers. An
// empty list gives an empty string.
template <class T>
std::string joined(const std::vector<T>& items, const char* sep) {
    std::vector<std::string> parts;
    for (const T& item : items) parts.push_back(Value(item).str());
    return join(parts, sep);
}

std::vector<std::string> cluster_list_view(const SummaryClusterDict& c) {
    std::vector<std::string> out;
    out.push_back(c.migrations_in_progress ? "Cluster  (" + red("Migrations in Progress") + ")" : "Cluster");
    // The underline matches the visible heading: "Cluster" has 7 characters, and with two blanks
    // and "(Migrations in Progress)" it has 33. The colour codes take no columns, so the length of
    // the styled string could not be used. A change to the heading must change these numbers too.
    out.push_back(std::string(c.migrations_in_progress ? 33 : 7, '='));
    out.push_back("");
    NumberedList list;
    if (!c.cluster_name.empty()) list.add(SummaryLine("Cluster Name", joined(c.cluster_name, ", ")));
    list.add(SummaryLine("Server Version", joined(c.server_version, ", ")));
    list.add(SummaryLine("OS Version", joined(c.os_version, ", ")));
    list.add(SummaryLine("Cluster Size", joined(c.cluster_size, ", ")));
    list.add(SummaryLine("Devices", devices_text(c.device_count, c.device_count_per_node, c.device_count_same_across_nodes)));
    if (const auto* sys = usage_of(c.usage, "system_memory"); sys && sys->avail_pct)
        list.add(SummaryLine("System Memory", fmt::format("{:.2f}% free", *sys->avail_pct)));
    add_usage_lines(list, c.usage,
                    {{"pmem_index", "Pmem Index"}, {"flash_index", "Flash Index"}, {"shmem_index", "Shmem Index"},
                     {"pmem_sindex", "Pmem Sindex"}, {"flash_sindex", "Flash Sindex"}, {"shmem_sindex", "Shmem Sindex"},
                     {"set_index", "Set Index"}, {"indexes_memory", "Indexes Memory"}});
    add_memory_line(list, c.usage);
    // The data lines are kept apart from the index lines above because only they are worded as
    // contiguous space.
    add_usage_lines(list, c.usage, {{"data_memory", "Data Memory"}, {"data_device", "Data Device"}, {"data_pmem", "Data Pmem"}},
                    true);
    list.add(SummaryLicenseLine(c.license_data, c.compression_enabled.value_or(false)));
    list.add(SummaryLine("Active Namespaces", int_to_string(c.active_ns) + " of " + int_to_string(c.ns_count)));
    // The record is const, so a copy is sorted. The comparison is by character code, which puts
    // capitals before small letters.
    std::vector<std::string> features = c.active_features;
    std::sort(features.begin(), features.end());
    list.add(SummaryLine("Active Features", join(features, ", ")));
    out.push_back(list.str());
    // print_summary adds a line break to each entry, so this one leaves two blank lines before the
    // namespaces.
    out.push_back("\n");
    return out;
}

std::vector<std::string> namespace_list_view(const SummaryNamespacesDict& namespaces) {
    std::vector<std::string> out = {"Namespaces", "==========", ""};
    for (const auto& [name, n] : namespaces) {
        out.push_back("   " + (n.migrations_in_progress ? red(name) : name));
        // The underline is measured on the bare name in display columns, not bytes, and not on the
        // red form, whose colour codes would make it too long.
        out.push_back("   " + std::string(sheet::text_width(name), '='));
        NumberedList list;
        list.add(SummaryLine("Devices", devices_text(n.devices_total, n.devices_per_node, n.device_count_same_across_nodes)));
        add_usage_lines(list, n.usage,
                        {{"pmem_index", "Pmem Index"}, {"flash_index", "Flash Index"}, {"shmem_index", "Shmem Index"},
                         {"pmem_sindex", "Pmem Sindex"}, {"flash_sindex", "Flash Sindex"},
                         {"shmem_sindex", "Shmem Sindex"}, {"set_index", "Set Index"},
                         {"indexes_memory", "Indexes Memory"}});
        add_memory_line(list, n.usage);
        add_usage_lines(list, n.usage,
                        {{"data_memory", "Data Memory"}, {"data_device", "Data Device"}, {"data_pmem", "Data Pmem"}}, true);
        list.add(SummaryLicenseLine(n.license_data, n.compression_enabled.value_or(false)));
        list.add(SummaryLine("Replication Factor", joined(n.repl_factor, ",")));
        // The hit rate and, further down, the compression ratio appear only when known, so the
        // numbers of the items after them can differ from one namespace to the next.
        if (n.cache_read_pct)
            list.add(SummaryLine("Post-Write-Queue Hit-Rate", size_text(Value(*n.cache_read_pct), sheet::SizeUnits::SiFloat)));
        list.add(SummaryLine("Rack-aware", n.rack_aware ? "True" : "False"));
        list.add(SummaryLine("Master Objects", size_text(Value(n.master_objects), sheet::SizeUnits::SiFloat)));
        if (n.compression_ratio) list.add(SummaryLine("Compression-ratio", format_float(*n.compression_ratio)));
        out.push_back(list.str());
        out.push_back("");
    }
    return out;
}

}  // namespace

// ------------------------------------------------------------ print_summary

void SummaryView::print_summary(const SummaryDict& summary, bool list_view) {
    if (list_view) {
        // Straight to the output stream: the list view is never paged.
        std::string text;
        // Each entry, including a whole numbered list, gets its line break here, and the text is
        // collected so that it goes out in one write.
        for (const std::string& line : cluster_list_view(summary.CLUSTER)) text += line + "\n";
        for (const std::string& line : namespace_list_view(summary.NAMESPACES)) text += line + "\n";
        write_stdout(text);
    } else {
        // The cluster record is wrapped under a single key, giving the source a keyed outer level
        // like the one the namespaces get below.
        Value cluster(Map{{Value("cluster"), cluster_value(summary.CLUSTER)}});
        view_support::print_rendered(sheet::render(templates::summary_cluster_sheet(), "Cluster Summary",
                                                   sheet::DataSources{{"cluster_dict", cluster}}));
        Map namespaces;
        for (const auto& [name, n] : summary.NAMESPACES) namespaces.set(Value(name), namespace_value(n));
        Value ns(Map{{Value("namespaces"), Value(std::move(namespaces))}});
        view_support::print_rendered(sheet::render(templates::summary_namespace_sheet(), "Namespace Summary",
                                                   sheet::DataSources{{"ns_stats", ns}}));
    }
    // The note follows either view and depends on the cluster's flag alone; a namespace's own flag
    // changes only its license line. An unknown flag counts as off.
    if (summary.CLUSTER.compression_enabled.value_or(false))
        write_stdout("\n" + red("The license usage calculation is inaccurate due to compression.\n\n") + "\n");
}

}  // namespace zv
