// The server's own brace-context configuration file, as bundles carry it.
#include <exception>
#include <sstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "lib/utils/conf_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::istringstream in(std::string(zv::fuzz::text_of(data, size)));
    try {
        zv::parse_conf_stream(in);
    } catch (const std::exception&) {
    }
    return 0;
}
