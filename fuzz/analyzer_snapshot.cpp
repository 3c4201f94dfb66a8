// One snapshot's nodes as a bundle's JSON holds them ({node key: {"zv_stat":
// ..., "sys_stat": ...}}), whatever their shapes: selected by the
// analyzer's data getters and drawn by the config and statistics tables,
// as the show commands do; the tables go nowhere.
#include <exception>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "lib/collectinfo_analyzer/collectinfo_handler/collectinfo_snapshot.h"
#include "lib/utils/json_reader.h"
#include "lib/utils/logger.h"
#include "lib/utils/stdout_sink.h"
#include "lib/utils/util.h"
#include "lib/view/view.h"

namespace {

class Discard : public zv::StdoutSink {
public:
    void write(std::string_view) override {}
};

// Each per-node table of one section, keyed as the getter gives it.
void draw_tables(zv::CollectinfoSnapshot& snapshot, std::string_view type, std::string_view stanza) {
    zv::Value data = snapshot.get_data(type, stanza, "all");
    zv::ViewOptions options;
    auto draw = [&](const std::string& title, const zv::Value& per_node) {
        if (type == "config") zv::CliView::show_config(title, per_node, snapshot, options);
        else zv::CliView::show_stats(title, per_node, snapshot, options);
    };
    if (stanza != "namespace") {
        draw("Service", data);
        return;
    }
    zv::Value by_namespace = zv::flip_keys(data);
    if (!by_namespace.is_map()) return;
    for (const auto& [ns, per_node] : by_namespace.as_map()) draw(ns.str() + " Namespace", per_node);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static Discard discard;
    static bool prepared = [] {
        zv::root_logger().set_level(zv::LogLevel::Critical);
        zv::push_stdout_sink(&discard);
        return true;
    }();
    (void)prepared;
    zv::Value nodes;
    try {
        nodes = zv::parse_json(zv::fuzz::text_of(data, size));
    } catch (const std::exception&) {
        return 0;
    }
    try {
        zv::CollectinfoSnapshot snapshot("c1", "2024-03-01 10:15:02 UTC", std::move(nodes), "");
        for (std::string_view type : {"statistics", "config"})
            for (std::string_view stanza : {"service", "namespace"}) draw_tables(snapshot, type, stanza);
    } catch (const std::exception&) {
        // refusals the getters and tables make on purpose
    }
    return 0;
}
