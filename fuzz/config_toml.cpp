// The configuration file: TOML into values, the includes merged (another
// file, a directory, the file itself), the schema checked, the sections
// flattened. Includes stay inside the scratch directory: inputs that could
// name a path outside it are skipped.
#include <exception>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "fuzz/fuzz_support.h"
#include "lib/utils/conf.h"
#include "lib/utils/logger.h"

namespace {

void write(const std::string& name, std::string_view text) {
    std::ofstream(name, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
}

void prepare() {
    static bool done = false;
    if (done) return;
    done = true;
    zv::fuzz::scratch_directory();
    zv::root_logger().set_level(zv::LogLevel::Critical);  // include failures are logged
    std::filesystem::create_directories("dir");
    write("other.toml", "[zvsh]\nno-color = true\n[cluster]\nhost = \"127.0.0.2\"\n");
    write("dir/a.toml", "[cluster]\nport = 3001\n");
    write("dir/b.toml", "[cluster_x]\nuser = \"u\"\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = zv::fuzz::text_of(data, size);
    if (text.find_first_of("/\\~") != std::string_view::npos || text.find("..") != std::string_view::npos) return 0;
    prepare();
    write("main.toml", text);
    try {
        zv::Value doc = zv::load_config_file("main.toml");
        zv::Value merged = zv::Value::empty_map();
        zv::merge_config(merged, doc, true);
        zv::merge_config(merged, doc, false);
        zv::flatten_config(merged, std::nullopt);
        zv::flatten_config(merged, std::string("x"));
    } catch (const std::exception&) {
    }
    return 0;
}
