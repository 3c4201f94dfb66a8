// Shared fixture of the sheet tests: a fixed terminal size and colour off
// unless a test turns it on.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/utils/terminal.h"
#include "lib/view/sheet/sheet.h"

namespace zv::sheet::testing {

class SheetTest : public ::testing::Test {
protected:
    void SetUp() override {
        terminal::enable_color(false);
        set_style_json(false);
        set_terminal(80, 48);
    }
    void TearDown() override {
        terminal::enable_color(false);
        set_style_json(false);
    }
    static void set_terminal(int cols, int lines) {
        ::setenv("COLUMNS", std::to_string(cols).c_str(), 1);
        ::setenv("LINES", std::to_string(lines).c_str(), 1);
    }
};

inline Value map_of(std::initializer_list<Map::Entry> entries) { return Value(Map(entries)); }

}  // namespace zv::sheet::testing
