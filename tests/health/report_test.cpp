// The health report printer over results of real runs: golden reports with
// colour off (plain, verbose keys, category and level filters, debug
// exception lists), saved-value formatting, and reports appended to files.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "lib/health/health_checker.h"
#include "lib/utils/stdout_sink.h"
#include "lib/utils/terminal.h"
#include "lib/view/view.h"
#include "tests/health/fixture.h"
#include "tests/support/golden.h"
#include "tests/support/process.h"

namespace zv {
namespace report_test {

const std::string kData = std::string(ZVSH_TEST_DATA) + "/../health/data/";

class HealthReport : public ::testing::Test {
protected:
    // The colour switch belongs to the whole process, so its old state is saved before it is
    // turned off. With colour on, the plain text searches and the golden files would meet styled
    // labels and fail. The input data is loaded here too, because run executes the rules straight
    // away.
    void SetUp() override {
        was_colour_ = terminal::color_enabled();
        terminal::enable_color(false);
        checker_.set_health_input_data(health::testing::tree_from_json(test::read_file(kData + "report.json")));
    }
    // Puts back the saved state and not simply "off", which also undoes the test that turns colour
    // on itself. A failed assertion does not skip this step.
    void TearDown() override { terminal::enable_color(was_colour_); }

    // Gives back the result without printing it, so one run can be shown in several forms and the
    // reports compared with each other.
    Value run(const std::string& rules) { return checker_.execute(kData + rules); }

    // Captures what one print call writes. The nullopt in the call is the output file: with none
    // given, the report goes to standard output, where the capture picks it up. The capture ends
    // with this function, so reports can be taken while another capture is open, as the output
    // file test does later with its own.
    static std::string report(const Value& result, bool verbose = false, bool debug = false,
                              std::vector<std::string> category = {}, std::optional<std::string> level = {}) {
        StdoutCapture capture;
        CliView::print_health_output(result, verbose, debug, std::nullopt, category, level);
        return capture.text();
    }

    HealthChecker checker_;
    bool was_colour_ = false;
};

TEST_F(HealthReport, SummaryCountsAndGoldenForms) {
    // One result feeds all the reports below, so a difference between them can come from the print
    // options alone. Its counts add up: 6 passed, 3 failed and 1 skipped make the total of 10.
    Value result = run("report.rules");
    std::string plain = report(result);
    EXPECT_NE(plain.find("       Total:  10\n      Passed:  6\n      Failed:  3\n     Skipped:  1\n"), std::string::npos)
        << plain;
    // The passed assertion without a success message is not in the PASS count.
    EXPECT_NE(plain.find(" PASS: count(5) "), std::string::npos) << plain;
    EXPECT_NE(plain.find(" FAIL: count(3) "), std::string::npos) << plain;
    testing::expect_golden(plain, "health", "report_plain.txt");
    testing::expect_golden(report(result, true), "health", "report_verbose.txt");
    testing::expect_golden(report(result, false, false, {"OPERATIONS", "LIMITS"}), "health", "report_category.txt");
    testing::expect_golden(report(result, false, false, {}, std::string("CRITICAL")), "health", "report_critical.txt");
    // Any other level text shows every level.
    EXPECT_EQ(report(result, false, false, {}, std::string("DEBUG")), plain);
}

TEST_F(HealthReport, CategoryFilterKeepsCountsButHidesOtherCategories) {
    Value result = run("report.rules");
    std::string ops = report(result, false, false, {"OPERATIONS"});
    // The summary still counts all 10 assertions although the filter hides some of them. A filter
    // applied before counting would break this.
    EXPECT_NE(ops.find("Total:  10"), std::string::npos);
    EXPECT_EQ(ops.find("PERFORMANCE"), std::string::npos) << ops;
    EXPECT_EQ(ops.find("ANOMALY"), std::string::npos) << ops;
    // A filter level matches anywhere along the path: LIMITS alone finds OPERATIONS.LIMITS.
    std::string limits = report(result, false, false, {"LIMITS"});
    EXPECT_NE(limits.find("Uptime below 150 seconds."), std::string::npos) << limits;
    EXPECT_EQ(limits.find("Saved values differ"), std::string::npos) << limits;
}

TEST_F(HealthReport, DebugShowsVariablesAndExceptionLists) {
    Value result = run("report_debug.rules");
    std::string without = report(result);
    // The value of x is shown as a pair of the value and its list, here (5, []), even without
    // debug. The "Exceptions ::" text must stay out until debug is asked for.
    EXPECT_NE(without.find("Value of x:\n(5, [])\n"), std::string::npos) << without;
    EXPECT_EQ(without.find("Exceptions ::"), std::string::npos);
    testing::expect_golden(report(result, false, true), "health", "report_debug.txt");
}

TEST_F(HealthReport, EmptyResultPrintsNothing) {
    // A null result and an empty map must both give no text at all, not a summary full of zeros.
    EXPECT_EQ(report(Value()), "");
    EXPECT_EQ(report(Value::empty_map()), "");
}

TEST_F(HealthReport, ColouredLevelsAndBoldLabels) {
    // Overrides the fixture's setting before the report is printed. The expected strings are built
    // by the same styled call, so it has to happen before them as well.
    terminal::enable_color(true);
    std::string text = report(run("report.rules"));
    EXPECT_NE(text.find(terminal::styled("Uptime below 150 seconds.", terminal::Style::fg_red)), std::string::npos);
    EXPECT_NE(text.find(terminal::styled("Saved values differ from false.", terminal::Style::fg_blue)),
              std::string::npos);
    EXPECT_NE(text.find(terminal::styled("Short uptime slows things.", terminal::Style::fg_green)), std::string::npos);
    // The padding in front of the label is inside the bold span, so moving the spaces out of the
    // styled text would break this match.
    EXPECT_NE(text.find(terminal::styled("       Total:", terminal::Style::bold)), std::string::npos);
}

TEST(HealthReportValues, SavedValueFormatting) {
    struct Case {
        Value value;
        bool formatting;
        std::string shown;
    };
    // With formatting on, numbers get thousands separators, and so does text that reads as a
    // number: "2048" becomes 2,048 and "1e3" becomes 1,000. A whole double loses its fraction, so
    // 2.0 becomes 2. The booleans differ in form, 1 for true but False for false. Text such as
    // "nan", "abc" or an empty string passes unchanged. With formatting off, digits stay
    // ungrouped.
    const Case cases[] = {
        {Value(0.5), true, "0.5"},
        {Value(Int(1234567)), true, "1,234,567"},
        {Value("2048"), true, "2,048"},
        {Value(true), true, "1"},
        {Value(false), true, "False"},
        {Value(Int(0)), true, "0"},
        {Value(1234.5), true, "1,234.5"},
        {Value(2.0), true, "2"},
        {Value(Int(-1234567)), true, "-1,234,567"},
        {Value("12.5"), true, "12.5"},
        {Value("1e3"), true, "1,000"},
        {Value("nan"), true, "nan"},
        {Value("abc"), true, "abc"},
        {Value(""), true, ""},
        {Value(Int(1234567)), false, "1234567"},
        {Value("2048"), false, "2048"},
    };
    for (const auto& c : cases) EXPECT_EQ(CliView::_format_value(c.value, c.formatting), c.shown) << c.value.repr();
}

TEST(HealthReportValues, PrintDictShapes) {
    Map inner;
    // A tuple key shows how composite keys print: the strings inside it are quoted, while the
    // plain keys index and tree are not.
    inner.set(Value::tuple(List{Value("C1"), Value("CLUSTER")}), Value::tuple(List{Value(true), Value::empty_list()}));
    Map outer;
    outer.set(Value("index"), Value(Int(3)));
    outer.set(Value("tree"), Value(std::move(inner)));
    StdoutCapture capture;
    CliView::print_dict(Value(std::move(outer)));
    CliView::print_dict(Value("plain"), "  ");
    CliView::print_dict(Value());
    // A map value puts its key alone on a line and its entries two spaces deeper, so the tuple key
    // starts after three spaces where tree starts after one. The text "plain" takes the indent
    // passed in, and the null value adds nothing.
    EXPECT_EQ(capture.text(), " index : 3\n tree\n   ('C1', 'CLUSTER') : (True, [])\n  plain\n");
}

TEST_F(HealthReport, OutputFileCollectsReportsAndTheShellOutputGoesOn) {
    test::TempDir dir;
    std::string out = dir.path() + "/out.txt";
    Value result = run("report.rules");
    // Taken before shell_output opens, so this copy of the report cannot end up in the text
    // checked at the end.
    std::string single = report(result);
    StdoutCapture shell_output;  // the shell's own -o file
    write_stdout("before\n");
    CliView::print_health_output(result, false, false, out);
    CliView::print_health_output(result, false, false, out);
    write_stdout("after\n");
    // The second call must append and not truncate, so the file holds the report twice.
    EXPECT_EQ(test::read_file(out), single + single);
    EXPECT_EQ(shell_output.text(), "before\nafter\n");

    // A file that cannot be opened leaves the report on the current output.
    StdoutCapture fallback;
    // The parent directories do not exist, so the open fails. The fallback capture was opened
    // after shell_output, which is still alive, and is therefore the current output that receives
    // the report.
    CliView::print_health_output(result, false, false, dir.path() + "/missing/dir/out.txt");
    EXPECT_EQ(fallback.text(), single);
}

}  // namespace report_test
}  // namespace zv
