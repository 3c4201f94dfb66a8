// What the offline commands share: the timestamps of a getter result in
// the order the commands print them, the snapshot each timestamp names (it
// stands in for the live cluster in every output call), and the output
// options that title a table with its snapshot's time.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "lib/collectinfo_analyzer/collectinfo_handler/collectinfo_log_handler.h"
#include "lib/utils/value.h"
#include "lib/view/core_view.h"
#include "lib/view/show_options.h"

namespace zv::collectinfo {

// The timestamp keys of {timestamp: ...}, ascending; none for anything else.
std::vector<std::string> ascending_timestamps(const Value& data);
// The entry of one timestamp, or an empty map when the result has none.
Value entry_at(const Value& data, const std::string& timestamp);
// An entry that holds something: neither absent, an error nor empty.
bool has_data(const Value& v);

// The options of the command's modifiers and flags, titled with the time.
ViewOptions options_at(const ModifierMap& mods, const ShowFlags& flags, const std::string& timestamp);
ViewOptions options_at(const std::string& timestamp);

// Calls print(snapshot, timestamp) for each timestamp of data, ascending,
// whose snapshot is loaded.
template <class F>
void for_each_snapshot(const CollectinfoLogHandler& handler, const Value& data, F print) {
    for (const std::string& ts : ascending_timestamps(data)) {
        std::shared_ptr<CollectinfoSnapshot> snapshot = handler.get_cinfo_log_at(ts);
        if (!snapshot) continue;
        print(*snapshot, ts);
    }
}

}  // namespace zv::collectinfo
