// A server log file past its line times: the file test, the node id, the
// hourly index and the reads through it, over a log made of the input.
#include <cstdio>
#include <string>

#include "fuzz/fuzz_support.h"
#include "lib/log_analyzer/log_handler/log_file.h"
#include "lib/log_analyzer/log_handler/log_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using zv::log_analyzer::LogFile;
    using zv::log_analyzer::LogReader;
    const std::string path = zv::fuzz::scratch_directory() + "/server.log";
    if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    try {
        LogReader reader;
        reader.is_server_log_file(path);
        reader.get_server_node_id(path);
        reader.generate_server_log_indices(path);
        // A small chunk, so lines also cross the reads' edges.
        LogFile file(path, 7);
        LogReader::last_timed_line_start(file);
        file.seek(0);
        for (int lines = 0; lines < 1000 && LogReader::read_line_view(file); ++lines) {
        }
        LogReader::set_next_line(file, 3, zv::log_analyzer::Whence::Start);
        LogReader::read_next_line(file);
    } catch (const std::exception&) {
    }
    return 0;
}
