// A histogram reply of either command family, on either scale.
#include "fuzz/fuzz_support.h"
#include "lib/utils/common/raw_histogram.h"

// The first byte picks the case: bit 0 the scale, bit 1 the command family, so 3 means logarithmic
// and new. The rest is parsed under both names, and a throw under one leaves the other to run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const auto scale = data[0] & 1 ? zv::HistogramScale::Logarithmic : zv::HistogramScale::Linear;
    const bool new_version = data[0] & 2;
    const zv::Value reply(std::string(zv::fuzz::text_of(data + 1, size - 1)));
    for (const char* name : {"ttl", "objsz"}) {
        try {
            zv::parse_raw_histogram(name, reply, scale, new_version);
        } catch (const std::exception&) {
        }
    }
    return 0;
}
