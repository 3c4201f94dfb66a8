// MessagePack from nodes: index contexts, values, and expression envelopes
// in Base64.
#include <exception>

#include "fuzz/fuzz_support.h"
#include "lib/live_cluster/client/node/cdt_context.h"
#include "lib/live_cluster/client/wire/msgpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes = zv::fuzz::text_of(data, size);
    try {
        zv::unpack_cdt_context(bytes);
    } catch (const std::exception&) {
    }
    try {
        zv::unpack_zv_value(bytes);
    } catch (const std::exception&) {
    }
    zv::unpack_zel_expression(bytes);
    return 0;
}
