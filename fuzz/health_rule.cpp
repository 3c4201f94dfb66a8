// One statement of the health rule language, lexed, parsed and evaluated.
#include "fuzz/fuzz_support.h"
#include "lib/health/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zv::health::parse_statement_bytes(zv::fuzz::text_of(data, size));
    return 0;
}
