// Small server logs written by the tests themselves: timed lines in the
// server's format, and the seeded generator for larger ones.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "lib/log_analyzer/log_handler/server_log.h"
#include "tests/support/process.h"

namespace zv::test {

// A table row as the map it stands for, {column: {time: value}}, whether it
// came as a map or as cells.
inline Value row_map(const log_analyzer::TimedRow& row) {
    if (!row.columns) return row.row;
    Map out;
    for (size_t k = 0; k < row.columns->size(); ++k) {
        Map times;
        if (!row.cells[k].is_none()) times.set(Value(row.time.str()), row.cells[k]);
        out.set((*row.columns)[k], Value(std::move(times)));
    }
    return Value(std::move(out));
}

// "<time> GMT: <level> (info): (hist.c:137) <message>\n".
inline std::string log_line(const std::string& time, const std::string& message, const std::string& level = "INFO") {
    return time + " GMT: " + level + " (info): (hist.c:137) " + message + "\n";
}

// The lines joined, one log line per (time, message).
inline std::string log_text(const std::vector<std::pair<std::string, std::string>>& lines) {
    std::string out;
    for (const auto& [t, m] : lines) out += log_line(t, m);
    return out;
}

inline const std::string& generator() {
    static const std::string path = std::string(ZVSH_TEST_TOOLS_DIR) + "/gen_server_log";
    return path;
}

// Runs the generator with `--out path` and the arguments; fails the test
// when it does not succeed.
inline std::string generate_log(const std::string& path, const std::vector<std::string>& args) {
    std::vector<std::string> all = {"--out", path};
    all.insert(all.end(), args.begin(), args.end());
    RunResult r = run_program(generator(), all);
    EXPECT_EQ(r.status, 0) << r.err;
    return path;
}

}  // namespace zv::test
