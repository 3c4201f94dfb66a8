// The times of server log lines and the time arguments of the log commands.
#include "fuzz/fuzz_support.h"
#include "lib/log_analyzer/log_handler/log_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using zv::log_analyzer::LogReader;
    std::string_view text = zv::fuzz::text_of(data, size);
    LogReader::parse_dt(text);
    LogReader::parse_dt(text, 4);
    LogReader::parse_timedelta(text);
    return 0;
}
