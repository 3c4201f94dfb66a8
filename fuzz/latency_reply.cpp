// A "latency:" reply of the older servers and a "latencies:" reply of the
// newer ones, with and without a namespace filter.
#include "fuzz/fuzz_support.h"
#include "lib/live_cluster/client/node/node_info_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const std::string text(zv::fuzz::text_of(data + 1, size - 1));
    const std::optional<std::vector<std::string>> only =
        data[0] & 1 ? std::optional<std::vector<std::string>>({"test"}) : std::nullopt;
    const int buckets = 1 + (data[0] >> 1) % 17, step = 1 + (data[0] >> 5);
    try {
        zv::node_info::parse_latency(text, only);
    } catch (const std::exception&) {
    }
    try {
        zv::node_info::parse_latencies(text, buckets, step, only);
    } catch (const std::exception&) {
    }
    return 0;
}
