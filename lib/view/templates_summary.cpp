/*
 * Builds the cluster and per-namespace summaries as sheet descriptions that rendering later fills
 * from the sources "cluster_dict" and "ns_stats". Small makers pair a source and key with a
 * function that picks the value out. Each sheet function lists storage kinds with the parts to
 * show, and a loop expands that list into fields. Absent map entries are signalled by
 * extract_value_from_dict, so the makers need no test of their own. Colouring rules read hidden
 * fields of the same record by title, so those titles must agree on both sides.
 */
#include "lib/view/templates_summary.h"

#include <vector>

#include "lib/utils/text.h"
#include "lib/view/sheet/render/render_utils.h"
#include "lib/view/sheet/value_ops.h"
#include "lib/view/templates_show.h"

namespace zv::templates {

using namespace sheet;
using namespace sheet::Projectors;

// Changes only an ASCII lower-case first letter; the rest of each word stays as it is, so
// "data_PMEM" gives "Data PMEM". The test for an empty word guards w[0].
std::string storage_type_display_name(const std::string& storage_type) {
    std::vector<std::string> words = split(storage_type, "_");
    for (std::string& w : words)
        if (!w.empty() && w[0] >= 'a' && w[0] <= 'z') w[0] = static_cast<char>(w[0] - 'a' + 'A');
    return join(words, " ");
}

namespace {

// Falls back to the value's own text when format_size yields nothing, so a value that is not a
// size is still shown.
std::string trimmed_size(const Value& v) {
    auto s = format_size(v, SizeUnits::Byte);
    return s ? std::string(trim_view(*s)) : v.str();
}

// Strict on type: the number 1 or the text "true" does not count as true, and neither does a
// missing value.
bool is_true(const Value& v) { return v.is_bool() && v.as_bool(); }

}  // namespace

std::string format_license_latest_with_compression(const Value& aggregate, const Value& compression) {
    if (!aggregate.is_map()) return "0.000 B";
    const Value* latest = aggregate.find(Value("latest"));
    // A missing or non-numeric latest value counts as 0, which also keeps the compression mark
    // below from being added.
    Value n = latest && latest->is_number() ? *latest : Value(0);
    std::string text = trimmed_size(n);
    // The mark needs both conditions: with compression on, a latest value of 0 is still written
    // without brackets.
    if (is_true(compression) && n.as_double() > 0) return "(" + text + ") ?";
    return text;
}

namespace {

// The figures a storage kind can show. info_of ties each one to its title suffix, the key in the
// usage map and the converter, so a new part needs a case there as well.
enum class Part { Total, Used, UsedPct, Avail, AvailPct };

struct PartInfo {
    const char* suffix;
    const char* entry;
    Converter converter;
};

PartInfo info_of(Part p) {
    switch (p) {
        case Part::Total: return {"Total", "total", Converters::byte};
        case Part::Used: return {"Used", "used", Converters::byte};
        case Part::UsedPct: return {"Used%", "used_pct", Converters::pct};
        case Part::Avail: return {"Avail", "avail", Converters::byte};
        case Part::AvailPct: return {"Avail%", "avail_pct", Converters::pct};
    }
    // Reached only by a value outside the enum, since every enumerator returns from the switch.
    return {"", "", {}};
}

// One generated usage field: inside a subgroup titled by its suffix alone,
// else "<display name> <suffix>".
Field usage_field(const std::string& source, const std::string& storage_type, Part part, bool in_subgroup,
                  const std::string& display = {}) {
    PartInfo info = info_of(part);
    // With display "Pmem Index" and Part::UsedPct the title is "Pmem Index Used%"; inside a
    // subgroup it is just "Used%", because the subgroup's own title names the storage kind.
    std::string title = in_subgroup ? std::string(info.suffix)
                                    : (display.empty() ? storage_type_display_name(storage_type) : display) + " " +
                                          info.suffix;
    // Captured by value below, because the sheet keeps the function long after this call has
    // returned.
    std::string entry = info.entry;
    return Field(title,
                 Func(FieldType::Number, [entry](const List& args) { return extract_value_from_dict(args[0], entry); },
                      {Identity(source, storage_type)}),
                 {.converter = info.converter});
}

// The part lists, built on first use rather than at every start.
const std::vector<Part>& all_parts() {
    static const std::vector<Part> parts = {Part::Total, Part::Used, Part::UsedPct, Part::Avail, Part::AvailPct};
    return parts;
}
const std::vector<Part>& total_pct_parts() {
    static const std::vector<Part> parts = {Part::Total, Part::UsedPct, Part::AvailPct};
    return parts;
}
const std::vector<Part>& used_parts() {
    static const std::vector<Part> parts = {Part::Used};
    return parts;
}

// Reads one entry of the source's "license_data" map as a number. The key is copied into the
// function, which outlives this call.
ProjectorPtr entry_of(const std::string& source, const char* key) {
    std::string k = key;
    return Func(FieldType::Number, [k](const List& args) { return extract_value_from_dict(args[0], k); },
                {Identity(source, "license_data")});
}

// The caller picks the declared field type, while the function hands back text whichever type is
// given.
ProjectorPtr time_entry(const std::string& source, FieldType type) {
    return Func(type,
                [](const List& args) {
                    // Extraction comes before the conversion to text, so an absent time is
                    // reported as a missing entry and not turned into a printable string.
                    Value v = extract_value_from_dict(args[0], "latest_time");
                    return Value(v.str());
                },
                {Identity(source, "license_data")});
}

// The order of the two Identity inputs matters: they arrive as args[0] and args[1], the aggregate
// first and the compression flag second.
ProjectorPtr latest_usage(const std::string& source) {
    return Func(FieldType::String,
                [](const List& args) { return Value(format_license_latest_with_compression(args[0], args[1])); },
                {Identity(source, "license_data"), Identity(source, "compression_enabled")});
}

ProjectorPtr joined_factors(const std::string& source) {
    return Func(FieldType::String,
                [](const List& args) {
                    // Factors 2 and 3 give "2,3". A value that is not a list leaves the parts
                    // empty and so gives an empty text, not a missing entry.
                    std::vector<std::string> parts;
                    if (args[0].is_sequence())
                        for (const Value& v : args[0].as_list()) parts.push_back(v.str());
                    return Value(join(parts, ","));
                },
                {Identity(source, "repl_factor")});
}

// Red when compression is on and the latest value is above 0.
Formatter compression_red(std::string enabled_key, std::string latest_key) {
    // Both keys are titles of other fields in the same record, not source keys. If either field is
    // absent the rule does not fire, so renaming a hidden field would silently switch the
    // colouring off.
    return Formatters::red_alert([enabled_key, latest_key](const EntryData& e) {
        const Value* on = e.record().find(enabled_key);
        const Value* latest = e.record().find(latest_key);
        return on && is_true(*on) && latest && latest->is_number() && latest->as_double() > 0;
    });
}

}  // namespace

// The sheet is made on the first call and shared by later ones, so callers get a reference that
// stays valid while the program runs.
const Sheet& summary_cluster_sheet() {
    static const Sheet sheet(
        [] {
            const std::string s = "cluster_dict";
            std::vector<Member> fields{
                Field("Migrations", String(s, "migrations_in_progress"),
                      {.formatters = {Formatters::red_alert([](const EntryData& e) { return is_true(e.value()); }),
                                      Formatters::green_alert([](const EntryData& e) { return !is_true(e.value()); })}}),
                Field("Cluster Name", Identity(s, "cluster_name"), {.converter = Converters::list_to_comma_sep_str}),
                Field("Server Version", Identity(s, "server_version"), {.converter = Converters::list_to_comma_sep_str}),
                Field("OS Version", Identity(s, "os_version"), {.converter = Converters::list_to_comma_sep_str}),
                Field("Cluster Size", Identity(s, "cluster_size"), {.converter = Converters::list_to_comma_sep_str}),
                Field("Devices Total", Number(s, "device_count")),
                Field("Devices Per-Node", Number(s, "device_count_per_node")),
                Field("Devices Equal Across Nodes", Boolean(s, "device_count_same_across_nodes"),
                      {.formatters = {Formatters::red_alert([](const EntryData& e) { return e.value() == Value(false); })}})};
            // Each row holds the key in the source, the title prefix and the parts to show. A null
            // part list means the two percentages of kPcts, so system memory gets "System Memory
            // Used%" and "System Memory Avail%" only.
            const std::vector<std::tuple<const char*, const char*, const std::vector<Part>*>> usage = {
                {"memory_data_and_indexes", "Memory (Data + Indexes)", &all_parts()},
                {"system_memory", "System Memory", nullptr},
                {"shmem_index", "Shmem Index", &used_parts()},
                {"pmem_index", "Pmem Index", &all_parts()},
                {"flash_index", "Flash Index", &all_parts()},
                {"shmem_sindex", "Shmem Sindex", &used_parts()},
                {"pmem_sindex", "Pmem Sindex", &all_parts()},
                {"flash_sindex", "Flash Sindex", &all_parts()},
                {"set_index", "Set Index", &used_parts()},
                {"indexes_memory", "Indexes Memory", &all_parts()},
                {"data_memory", "Data Memory", &all_parts()},
                {"data_device", "Data Device", &all_parts()},
                {"data_pmem", "Data Pmem", &all_parts()}};
            static const std::vector<Part> kPcts = {Part::UsedPct, Part::AvailPct};
            // The prefix is passed explicitly because a title made from the key would differ:
            // "memory_data_and_indexes" would read "Memory Data And Indexes", without the brackets
            // and plus sign.
            for (const auto& [key, prefix, parts] : usage)
                for (Part p : parts ? *parts : kPcts) fields.emplace_back(usage_field(s, key, p, false, prefix));
            fields.emplace_back(Field("Replication Factors", joined_factors(s), {.align = FieldAlignment::Right}));
            fields.emplace_back(Field("Cache Read%", Percent(s, "cache_read_pct"), {.converter = Converters::pct}));
            fields.emplace_back(
                Field("Master Objects", Number(s, "master_objects"), {.converter = Converters::scientific_units}));
            fields.emplace_back(Field("Compression Ratio", Float(s, "compression_ratio")));
            // This field and the next are never shown. They put the plain number and the
            // compression flag into the record, where the red rule of "License Usage Latest" looks
            // them up, as the visible cell holds only formatted text.
            fields.emplace_back(Field("Cluster License Latest Value", entry_of(s, "latest"), {.hidden = true}));
            fields.emplace_back(Field("Cluster Compression Enabled", Identity(s, "compression_enabled"), {.hidden = true}));
            fields.emplace_back(Field(
                "License Usage Latest", latest_usage(s),
                {.formatters = {compression_red("Cluster Compression Enabled", "Cluster License Latest Value")}}));
            fields.emplace_back(
                Field("License Usage Latest Time", time_entry(s, FieldType::String), {.converter = Converters::byte}));
            fields.emplace_back(Field("License Usage Min", entry_of(s, "min"), {.converter = Converters::byte}));
            fields.emplace_back(Field("License Usage Max", entry_of(s, "max"), {.converter = Converters::byte}));
            fields.emplace_back(Field("License Usage Avg", entry_of(s, "avg"), {.converter = Converters::byte}));
            fields.emplace_back(Field("Namespaces Active", Number(s, "active_ns")));
            fields.emplace_back(Field("Namespaces Total", Number(s, "ns_count")));
            fields.emplace_back(
                Field("Active Features", Identity(s, "active_features"), {.converter = Converters::list_to_comma_sep_str}));
            return fields;
        }(),
        {.from_source = "cluster_dict", .default_style = SheetStyle::Rows});
    return sheet;
}

const Sheet& summary_namespace_sheet() {
    static const Sheet sheet(
        [] {
            const std::string s = "ns_stats";
            std::vector<Member> fields{
                Field("Namespace", String(s, {}, ForEach::Key),
                      {.formatters = {Formatters::red_alert([](const EntryData& e) {
                          // Looks up the hidden field by its title "active_migrations"; the key in
                          // the source is "migrations_in_progress". The namespace name turns red
                          // while that flag is true.
                          const Value* m = e.record().find("active_migrations");
                          return m && is_true(*m);
                      })}}),
                Field("active_migrations", Boolean(s, "migrations_in_progress"), {.hidden = true}),
                Subgroup("Drives", {Field("Total", Number(s, "devices_total")),
                                    Field("Per-Node", Number(s, "devices_per_node"))})};
            // Unlike the cluster table, each row here must name a part list, because the loop
            // below dereferences the pointer without a null test.
            const std::vector<std::tuple<const char*, const char*, const std::vector<Part>*>> usage = {
                {"memory_data_and_indexes", "Memory (Data + Indexes)", &all_parts()},
                {"pmem_index", "Pmem Index", &total_pct_parts()},
                {"flash_index", "Flash Index", &total_pct_parts()},
                {"shmem_sindex", "Shmem Sindex", &used_parts()},
                {"pmem_sindex", "Pmem Sindex", &total_pct_parts()},
                {"flash_sindex", "Flash Sindex", &total_pct_parts()},
                {"set_index", "Set Index", &used_parts()},
                {"indexes_memory", "Indexes Memory", &total_pct_parts()},
                {"data_memory", "Data Memory", &total_pct_parts()},
                {"data_device", "Data Device", &total_pct_parts()},
                {"data_pmem", "Data Pmem", &total_pct_parts()}};
            for (const auto& [key, title, parts] : usage) {
                // One subgroup per storage kind, its members titled by suffix alone. "pmem_index"
                // gives the subgroup "Pmem Index" with Total, Used% and Avail%, while "set_index"
                // has just Used.
                std::vector<Field> members;
                for (Part p : *parts) members.push_back(usage_field(s, key, p, true));
                fields.emplace_back(Subgroup(title, std::move(members)));
            }
            fields.emplace_back(Field("Replication Factors", joined_factors(s), {.align = FieldAlignment::Right}));
            fields.emplace_back(Field("Cache Read%", Percent(s, "cache_read_pct"), {.converter = Converters::pct}));
            fields.emplace_back(
                Field("Master Objects", Number(s, "master_objects"), {.converter = Converters::scientific_units}));
            // Hidden inputs of the red rule on "Latest" below. They stay outside the "License
            // Usage" subgroup, and their titles must match the two names passed to
            // compression_red.
            fields.emplace_back(Field("Namespace License Latest Value", entry_of(s, "latest"), {.hidden = true}));
            fields.emplace_back(
                Field("Namespace Compression Enabled", Identity(s, "compression_enabled"), {.hidden = true}));
            fields.emplace_back(Field("Compression Ratio", Float(s, "compression_ratio")));
            fields.emplace_back(Subgroup(
                "License Usage",
                {Field("Latest", latest_usage(s),
                       {.formatters = {compression_red("Namespace Compression Enabled", "Namespace License Latest Value")}}),
                 Field("Latest Time", time_entry(s, FieldType::Number), {.converter = Converters::byte}),
                 Field("Min", entry_of(s, "min"), {.converter = Converters::byte}),
                 Field("Max", entry_of(s, "max"), {.converter = Converters::byte}),
                 Field("Avg", entry_of(s, "avg"), {.converter = Converters::byte})}));
            return fields;
        }(),
        {.from_source = "ns_stats", .for_each = "ns_stats", .group_by = "Namespace", .order_by = FieldSorter("Namespace")});
    return sheet;
}

}  // namespace zv::templates
