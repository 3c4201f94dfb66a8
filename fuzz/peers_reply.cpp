// The peers replies: bracketed endpoint lists split at any delimiter, then
// searched for a DNS name.
#include "fuzz/fuzz_support.h"
#include "lib/live_cluster/client/client_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    // The first byte picks the delimiter, as the replies use ',' and ':'.
    const char delimiter = data[0] & 1 ? ':' : ',';
    std::string_view text = zv::fuzz::text_of(data + 1, size - 1);
    try {
        std::vector<std::string> items = zv::parse_peers_string(zv::Value(std::string(text)), delimiter);
        zv::find_dns(items);
        for (const auto& item : items) zv::parse_peers_string(zv::Value(item), ':');
    } catch (const std::exception&) {
    }
    try {
        std::vector<std::string_view> views = zv::split_peers_view(text, delimiter);
        zv::find_dns_view(views);
    } catch (const std::exception&) {
    }
    return 0;
}
