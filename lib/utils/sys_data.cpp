/*
 * Turns the parsed statistics of each node from lists of records into maps keyed by a field of the
 * record. restructure_sys_data picks a reshaper by family name and per_node applies it to one node
 * at a time. The reshapers signal an entry of the wrong form by throwing Malformed, which per_node
 * catches, so it does not reach the caller. Some families are then passed through key_first, while
 * df and scheduler stay keyed by node.
 */
#include "lib/utils/sys_data.h"

#include <cctype>
#include <stdexcept>
#include <string>

#include "lib/utils/util.h"

namespace zv {

namespace {

// An entry that does not have the form its family expects.
struct Malformed : std::runtime_error {
    Malformed() : std::runtime_error("unexpected host statistics form") {}
};

// Throws both when the record is not a map and when the key is absent, so callers can use the
// reference unchecked; it points into `record`.
const Value& field(const Value& record, const char* key) {
    const Value* v = record.is_map() ? record.find(Value(key)) : nullptr;
    if (!v) throw Malformed();
    return *v;
}

const List& list_field(const Value& record, const char* key) {
    const Value& v = field(record, key);
    if (!v.is_sequence()) throw Malformed();
    return v.as_list();
}

Value upper_first_level(const Value& map) {
    Value out = Value::empty_map();
    for (const auto& [key, v] : map.as_map()) {
        Value k = key;
        if (k.is_text())
            for (char& c : k.as_text()) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        out.as_map().set(std::move(k), v);
    }
    return out;
}

// Only the newest sample is kept: it replaces the whole entry, and fields beside "iostats" are
// dropped.
Value iostat_node(const Value& entry) {
    const List& samples = list_field(entry, "iostats");
    if (samples.empty()) throw Malformed();
    Value last = samples.back();
    if (!last.is_map()) throw Malformed();
    if (const Value* devices = last.find(Value("device_stat"))) {
        if (!devices->is_sequence()) throw Malformed();
        Value by_device = Value::empty_map();
        for (const Value& d : devices->as_list()) by_device.as_map().set(field(d, "Device"), d);
        // `devices` points into `last`, so the list may be replaced only now that the loop is done
        // with it.
        last.as_map().set(Value("device_stat"), std::move(by_device));
    }
    return last;
}

Value interrupts_node(const Value& entry) {
    const Value* records = entry.is_map() ? entry.find(Value("device_interrupts")) : nullptr;
    // An entry without the list is passed on as it is rather than treated as malformed.
    if (!records) return entry;
    if (!records->is_sequence()) throw Malformed();
    Value by_type = Value::empty_map();
    for (const Value& r : records->as_list()) {
        // Nests type, id, device: a record of type "PCI", id "16", device "eth0" and count 5
        // becomes {"PCI": {"16": {"eth0": 5}}}. The is_map checks create a level on first use and
        // keep it for later records.
        Value& by_id = by_type.as_map()[field(r, "interrupt_type")];
        if (!by_id.is_map()) by_id = Value::empty_map();
        Value& devices = by_id.as_map()[field(r, "interrupt_id")];
        if (!devices.is_map()) devices = Value::empty_map();
        devices.as_map().set(field(r, "device_name"), field(r, "interrupts"));
    }
    Value out = entry;
    out.as_map().set(Value("device_interrupts"), std::move(by_type));
    return out;
}

Value df_node(const Value& entry) {
    Value by_name = Value::empty_map();
    for (const Value& fs : list_field(entry, "Filesystems")) {
        if (!fs.is_map()) throw Malformed();
        Value& held = by_name.as_map()[field(fs, "name")];
        if (!held.is_map()) held = Value::empty_map();
        // Records sharing a name are merged: a later one overwrites the fields it has and leaves
        // the others.
        for (const auto& [k, v] : fs.as_map()) held.as_map().set(k, v);
    }
    Value out = entry;
    out.as_map().set(Value("Filesystems"), std::move(by_name));
    return out;
}

Value scheduler_node(const Value& entry) {
    Value by_device = Value::empty_map();
    for (const Value& s : list_field(entry, "scheduler_stat"))
        by_device.as_map().set(field(s, "device"), Value(Map{{Value("scheduler"), field(s, "scheduler")}}));
    Value out = entry;
    out.as_map().set(Value("scheduler_stat"), std::move(by_device));
    return out;
}

// Reshapes node after node until one does not fit.
template <class F>
Value per_node(Value content, F reshape) {
    for (auto& [node, entry] : content.as_map()) {
        try {
            // Assigned only once reshape has returned, so a node that throws keeps its original
            // entry.
            entry = reshape(entry);
        } catch (const Malformed&) {
            break;
        } catch (const std::exception&) {
            break;
        }
    }
    return content;
}

// Flips before changing case, so that the upper-casing falls on the statistics' keys and not on
// the node keys.
Value key_first(const Value& content) { return upper_first_level(flip_keys(content)); }

}  // namespace

Value restructure_sys_data(const Value& content, std::string_view cmd) {
    if (!content.is_map() || content.empty()) return Value::empty_map();
    if (cmd == "free-m" || cmd == "top") return key_first(content);
    if (cmd == "iostat") return key_first(per_node(content, iostat_node));
    if (cmd == "interrupts") return key_first(per_node(content, interrupts_node));
    if (cmd == "df") return per_node(content, df_node);
    if (cmd == "scheduler") return per_node(content, scheduler_node);
    return content;
}

}  // namespace zv
