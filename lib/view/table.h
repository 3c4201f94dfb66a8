// The older table renderer, kept for the log analyzer's difference and
// latency pages: rows are inserted as maps and each becomes one output
// column, while the column names become the output lines (one line per time
// slice, one column per log file and measure).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/utils/value.h"

namespace zv {

// How column names are shown: as given, without surrounding white space.
enum class TitleFormats { no_change };
// The vertical layout is the only one the outputs use.
enum class Orientation { VERTICAL };

class Table {
public:
    Table(std::string title, std::vector<std::string> column_names, TitleFormats title_format = TitleFormats::no_change,
          Orientation orientation = Orientation::VERTICAL);

    // One row: a map from column name (text) to value; an empty map is
    // ignored. `extra` cells stand beside the row's and win over them.
    void insert_row(const Value& row, const Map& extra = {});
    // Keeps the rows in insertion order (the only order there is).
    void ignore_sort() {}

    // The rendered table ending with a line break, with the title and the
    // row labels repeated after every `repeat` data columns (0: never);
    // empty when no column name is held by any row.
    std::string str(int repeat = 0) const;

private:
    std::string title_;
    std::vector<std::string> column_names_;
    std::vector<bool> held_;  // per column name: some row holds it
    // Per row, the text of each column's cell; none where the row lacks it.
    std::vector<std::vector<std::optional<std::string>>> rows_;
};

}  // namespace zv
