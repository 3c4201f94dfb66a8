// Base64 both ways: strict decoding accepts only canonical text, so what
// it accepts encodes back to the same text, and any bytes survive a round
// trip.
#include <cstdlib>
#include <string>

#include "fuzz/fuzz_support.h"
#include "lib/utils/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = zv::fuzz::text_of(data, size);
    try {
        std::string decoded = zv::base64_decode(text);
        if (zv::base64_encode(decoded) != text) std::abort();
    } catch (const zv::Base64Error&) {
    }
    if (zv::base64_decode(zv::base64_encode(text)) != text) std::abort();
    return 0;
}
