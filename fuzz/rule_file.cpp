// A whole rule file: cut into statements at its ";"s, comments and line
// numbers kept, each statement parsed and run over an empty input tree.
#include <string>

#include "fuzz/fuzz_support.h"
#include "lib/health/health_checker.h"
#include "lib/utils/util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zv::HealthChecker checker;
    try {
        checker.execute_queries(std::string(zv::fuzz::text_of(data, size)), zv::TextSource::Text);
    } catch (const std::exception&) {
    }
    return 0;
}
