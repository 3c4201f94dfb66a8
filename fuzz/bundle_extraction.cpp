// One archive of a bundle, whatever its bytes: extracted under the
// member rules and limits into the scratch directory, then removed.
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzz_support.h"
#include "lib/collectinfo_analyzer/collectinfo_handler/bundle_extraction.h"
#include "lib/utils/logger.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static bool prepared = [] {
        zv::fuzz::scratch_directory();
        zv::root_logger().set_level(zv::LogLevel::Critical);  // refusals are warnings
        return true;
    }();
    (void)prepared;
    {
        std::ofstream out("bundle.tgz", std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    zv::ExtractionLimits limits{.max_passes = 2, .max_members = 64, .max_bytes = 1 << 20, .free_space_reserve = 0};
    try {
        zv::BundleExtractor(limits).extract_archive("bundle.tgz", "out");
    } catch (const std::exception&) {
    }
    std::error_code ec;
    std::filesystem::remove_all("out", ec);
    return 0;
}
