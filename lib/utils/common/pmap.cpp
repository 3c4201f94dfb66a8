/*
 * Counts the master and prole partitions per namespace in one node's partition reply. The reply is
 * cut at ";" into records and each record at ":" into fields; a header in the first record decides
 * which field is which. count_record then classifies each record, either by its working master or
 * by its origin and target, and adds to the counts of its namespace. Malformed records are
 * skipped, while partition numbers out of range are collected as messages.
 */
#include "lib/utils/common/pmap.h"

#include <charconv>
#include <optional>
#include <utility>

namespace zv {

namespace {

// Marks a column the reply does not have. As the largest size_t it also fails each "position <
// field count" test.
constexpr size_t NO_POSITION = static_cast<size_t>(-1);

// The defaults are the layout assumed for a reply without a header, which is the origin and target
// form.
struct Positions {
    size_t ns = 0, partition = 1, state = 2, replica = 3, origin = 4, target = 5;
    size_t working_master = NO_POSITION;
};

// Splits at every `sep`, into a reused vector: the replies run to tens of
// thousands of records. Fields are a few bytes long, so one pass over the
// bytes beats a search call per field.
void split_into(std::string_view text, char sep, std::vector<std::string_view>& out) {
    out.clear();
    const char* start = text.data();
    const char* end = start + text.size();
    for (const char* c = start; c != end; ++c) {
        if (*c != sep) continue;
        out.emplace_back(start, static_cast<size_t>(c - start));
        start = c + 1;
    }
    // The last field has no separator after it. Empty text thus gives one empty field, never an
    // empty vector.
    out.emplace_back(start, static_cast<size_t>(end - start));
}

size_t position_of(const std::vector<std::string_view>& fields, std::string_view name) {
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i] == name) return i;
    return NO_POSITION;
}

// The header's positions, when the record is one.
std::optional<Positions> header_positions(const std::vector<std::string_view>& fields) {
    Positions p;
    p.ns = position_of(fields, "namespace");
    p.partition = position_of(fields, "partition");
    p.state = position_of(fields, "state");
    p.replica = position_of(fields, "replica");
    if (p.ns == NO_POSITION || p.partition == NO_POSITION || p.state == NO_POSITION || p.replica == NO_POSITION)
        return std::nullopt;
    size_t origin = position_of(fields, "origin");
    size_t target = position_of(fields, "target");
    // Origin and target are used as a pair; if either title is missing, both are dropped and the
    // working master column is looked up instead.
    if (origin != NO_POSITION && target != NO_POSITION) {
        p.origin = origin;
        p.target = target;
    } else {
        p.origin = p.target = NO_POSITION;
        p.working_master = position_of(fields, "working_master");
    }
    return p;
}

// A whole number, blanks around it allowed, as the server's numbers are read.
std::optional<long long> whole_number(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    // from_chars does not accept a leading plus sign, so it is taken off here.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    long long v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // The whole text must be consumed, so "12x" is refused, as is a number too large for long
    // long.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return v;
}

struct NamespaceCounts {
    std::string name;
    long long master = 0;
    long long prole = 0;
};

// Finds the namespace's counts or adds them at zero, which keeps namespaces in order of first
// appearance. The reference holds until the next call, as adding an entry may move the vector.
NamespaceCounts& counts_of(std::vector<NamespaceCounts>& all, std::string_view ns) {
    for (auto& c : all)
        if (c.name == ns) return c;
    all.push_back({std::string(ns)});
    return all.back();
}

// An absent column passes, as there is nothing to read; a present one must lie within the record.
bool in_use(size_t position, size_t field_count) { return position == NO_POSITION || position < field_count; }

void count_record(const std::vector<std::string_view>& f, const Positions& p, std::string_view node_id,
                  std::vector<NamespaceCounts>& all, std::vector<std::string>& out_of_range) {
    // A trailing ";" or an empty reply yields one empty field, which is no record.
    if (f.size() == 1 && f[0].empty()) return;
    size_t n = f.size();
    if (p.ns >= n || p.partition >= n || p.state >= n || p.replica >= n) return;
    bool by_working_master = p.working_master != NO_POSITION;
    if (by_working_master ? !in_use(p.working_master, n) : !(in_use(p.origin, n) && in_use(p.target, n))) return;
    auto partition = whole_number(f[p.partition]);
    auto replica = whole_number(f[p.replica]);
    if (!partition || !replica) return;
    std::string_view ns = f[p.ns];
    // Tested before counts_of, so a namespace with nothing but illegal partitions gets no entry.
    if (*partition < 0 || *partition >= PARTITIONS_PER_NAMESPACE) {
        out_of_range.push_back("For " + std::string(ns) + " found partition-ID " + std::to_string(*partition) +
                               " which is beyond legal partitions(0...4096)");
        return;
    }
    std::string_view state = f[p.state];
    bool standing = state == "S" || state == "D";
    NamespaceCounts& c = counts_of(all, ns);
    std::optional<std::string_view> origin, target;
    if (by_working_master) {
        std::string_view master = f[p.working_master];
        // A named working master settles the record: this node is the master when the name is its
        // own, whatever the replica number. For another node's name, replica 0 or state S or D
        // counts as prole, and other records count as neither.
        if (!master.empty()) {
            if (master == node_id)
                ++c.master;
            else if (*replica == 0 || standing)
                ++c.prole;
            return;
        }
    } else {
        if (p.origin != NO_POSITION) origin = f[p.origin];
        if (p.target != NO_POSITION) target = f[p.target];
    }
    // In the origin and target form, "test:0:S:0:0:0" has replica 0 and origin "0" and counts as
    // master, while "test:1:S:1:0:0" has replica 1, target "0" and state S and counts as prole.
    if (*replica == 0) {
        if (origin == "0")
            ++c.master;
        else
            ++c.prole;
    } else if (target == "0") {
        if (standing) ++c.prole;
    } else {
        ++c.master;
    }
}

}  // namespace

PartitionCounts count_partition_info(std::string_view reply, std::string_view node_id) {
    PartitionCounts out;
    std::vector<NamespaceCounts> all;
    std::vector<std::string_view> fields;
    Positions positions;
    // Record by record, each split as it is reached.
    for (size_t start = 0, i = 0; start <= reply.size(); ++i) {
        size_t end = reply.find(';', start);
        if (end == std::string_view::npos) end = reply.size();
        split_into(reply.substr(start, end - start), ':', fields);
        start = end + 1;
        // Later records are not tested for a header, so the positions stay fixed for the rest of
        // the reply.
        if (i == 0)
            if (auto header = header_positions(fields)) {
                positions = *header;
                continue;
            }
        count_record(fields, positions, node_id, all, out.out_of_range);
    }
    Map& namespaces = out.namespaces.as_map();
    for (const auto& c : all) {
        Map entry;
        entry.set(Value("master_partition_count"), Value(c.master));
        entry.set(Value("prole_partition_count"), Value(c.prole));
        namespaces.set(Value(c.name), Value(std::move(entry)));
    }
    return out;
}

}  // namespace zv
