// The summary output: its line classes, the list view and the two tables,
// from a small hand-made summary record.
#include <stdexcept>

#include "lib/view/summary_lines.h"
#include "tests/view/view_fixtures.h"

namespace zv::testing {
namespace summary_outputs_test {

// A hand-made summary record is run through the line classes and through both forms of
// CliView::print_summary, and the text is compared with literals and golden files. sample() builds
// the record for every view test, with its two flags switching on migrations and compression.
// Colour, JSON style and the pager are settings outside the tests, so a test that changes colour
// or JSON style puts it back once the output is captured. The byte amounts in the record are
// chosen to give round figures when printed.
const Int GiB = Int(1) << 30;

// Arguments follow the order of the printed line (total, used, available), while the initializer
// follows the member order of the struct. Passing nullopt leaves a figure absent, which is how the
// tests get the short "used" form.
SummaryStorageUsageDict usage(std::optional<Value> total, Value used, std::optional<double> used_pct,
                              std::optional<Value> avail, std::optional<double> avail_pct) {
    return {.total = total, .avail = avail, .avail_pct = avail_pct, .used = used, .used_pct = used_pct};
}

// The references c, t and b point into s, so every assignment lands in the returned record. The
// migrations flag is set on the cluster and on "test" but not on "bar".
SummaryDict sample(bool migrations, bool compression) {
    SummaryDict s = create_summary({"test", "bar"});
    SummaryClusterDict& c = s.CLUSTER;
    c.cluster_name = {"prod"};
    c.server_version = {"E-8.1.0.0"};
    c.os_version = {"Debian 12"};
    c.cluster_size = {4};
    c.device_count = 8;
    c.device_count_per_node = 2;
    c.active_features = {"SIndex", "KVS"};
    c.migrations_in_progress = migrations;
    c.active_ns = 2;
    c.ns_count = 2;
    c.license_data.latest = GiB;
    c.compression_enabled = compression;
    c.usage["system_memory"] = {.avail_pct = 55.0, .used_pct = 45.0};
    c.usage["shmem_index"] = usage(std::nullopt, Value(4096), std::nullopt, std::nullopt, std::nullopt);
    // The used and available amounts are exactly 45% and 55% of 1 GiB, so they print as 460.800 MB
    // and 563.200 MB, since 0.45 * 1024 = 460.8.
    c.usage["data_device"] = usage(Value(GiB), Value(483183820.8), 45.0, Value(590558003.2), 55.0);
    c.usage["memory_data_and_indexes"] = usage(Value(2 * GiB), Value(GiB), 50.0, Value(GiB), 50.0);
    SummaryNamespaceDict& t = s.NAMESPACES["test"];
    t.devices_total = 8;
    t.devices_per_node = 2;
    t.repl_factor = {2};
    t.master_objects = 1234567;
    t.migrations_in_progress = migrations;
    // Multiplying before dividing keeps the average exact in integers: 3 * GiB / 4 is 768 MiB.
    t.license_data = {.latest = GiB, .min = GiB / 2, .max = GiB, .avg = 3 * GiB / 4, .latest_time = "2024-05-01T10:00:00+00:00"};
    t.compression_ratio = 0.5;
    t.cache_read_pct = 85;
    t.usage["shmem_sindex"] = usage(std::nullopt, Value(1024), std::nullopt, std::nullopt, std::nullopt);
    t.usage["data_device"] = usage(Value(GiB), Value(483183820.8), 45.0, Value(590558003.2), 55.0);
    SummaryNamespaceDict& b = s.NAMESPACES["bar"];
    b.devices_total = 4;
    b.devices_per_node = 1;
    // "bar" differs from "test" on purpose: uneven device counts, two replication factors and rack
    // awareness, so the views must handle both shapes side by side.
    b.device_count_same_across_nodes = false;
    b.repl_factor = {1, 2};
    b.rack_aware = true;
    b.usage["data_memory"] = usage(std::nullopt, Value(1024), std::nullopt, std::nullopt, std::nullopt);
    return s;
}

TEST(SummaryLines, Layout) {
    // The name is padded to 25 columns before the colon. A longer name is kept whole and pushes
    // the colon to the right, as the 30-character name in the next check shows.
    EXPECT_EQ(SummaryLine("Devices", "Total 8, per-node 2").str(), "Devices                  :  Total 8, per-node 2");
    EXPECT_EQ(SummaryLine("A name longer than twenty-five", "x").str(), "A name longer than twenty-five:  x");
    NumberedList list;
    // Ten entries are needed to reach a two-digit number. "1." and "10." are padded to the same
    // width, so the names stay aligned.
    for (int i = 0; i < 10; ++i) list.add(SummaryLine("Cluster Name", "prod"));
    std::string text = list.str();
    EXPECT_EQ(text.substr(0, text.find('\n')), "   1.   Cluster Name             :  prod");
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), "   10.  Cluster Name             :  prod");

    auto u = usage(Value(GiB), Value(483183820.8), 45.0, Value(590558003.2), 55.0);
    EXPECT_EQ(SummaryUsageLine("Data Device", u, true).str(),
              "Data Device              :  Total 1.000 GB, 45.00% used (460.800 MB), 55.00% available contiguous space "
              "(563.200 MB)");
    EXPECT_EQ(SummaryUsageLine("Data", u).str(),
              "Data                     :  Total 1.000 GB, 45.00% used (460.800 MB), 55.00% available (563.200 MB)");
    // With only the used amount present, the line drops to the short form instead of printing
    // blanks for total and available.
    EXPECT_EQ(SummaryUsageLine("Set Index", usage(std::nullopt, Value(1024), std::nullopt, std::nullopt, std::nullopt)).str(),
              "Set Index                :  1.000 KB used");
    // a record that lacks a field of the format still gives a line
    EXPECT_EQ(SummaryUsageLine("Memory", usage(Value(GiB), Value(1024), 45.0, std::nullopt, std::nullopt), false,
                               std::string(SummaryUsageLine::DEFAULT_FORMAT) + " includes data")
                  .str(),
              "Memory                   :  1.000 KB used");
    // Asking for the contiguous wording and a custom format together is refused on construction.
    // FAIL() is reached only if no exception was thrown, and the message is compared in full.
    try {
        SummaryUsageLine("x", u, true, std::string("{used}"));
        FAIL() << "both contiguous and a format were accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "contiguous and format_str cannot both be specified for SummaryUsageLine");
    }

    // This test has no fixture to reset the colour, so it sets the flag itself before each group
    // of checks.
    terminal::enable_color(false);
    EXPECT_EQ(SummaryLicenseLine({.latest = GiB}, false).str(), "License Usage            :  Latest: 1.000 GB");
    terminal::enable_color(true);
    // The true flag marks the latest figure as doubtful: red, in brackets, with a question mark.
    EXPECT_EQ(SummaryLicenseLine({.latest = GiB}, true).str(),
              "License Usage            :  Latest: \x1b[31;91m(1.000 GB) ?\x1b[0m");
    terminal::enable_color(false);
    // A latest value of zero stays plain even with the flag set, so it is not shown as doubtful.
    EXPECT_EQ(SummaryLicenseLine({.latest = 0}, true).str(), "License Usage            :  Latest: 0.000 B");
    EXPECT_EQ(SummaryLicenseLine({.latest = GiB, .min = 1024, .max = GiB, .avg = 2048, .latest_time = "2024-05-01T10:00:00"}, false).str(),
              "License Usage            :  Latest (2024-05-01T10:00:00): 1.000 GB  Min: 1.000 KB Max: 1.000 GB Avg: 2.000 KB");
}

class SummaryTest : public ViewTest {};

TEST_F(SummaryTest, ListView) {
    SummaryDict s = sample(false, false);
    std::string out = printed([&] { CliView::print_summary(s, true); });
    expect_golden(out, "summary_list.txt");
    // rfind with start position 0 can match only at the very beginning, so this is a prefix test.
    // The underline has 7 signs, the length of "Cluster".
    EXPECT_EQ(out.rfind("Cluster\n=======\n\n", 0), 0u) << out;
    EXPECT_NE(out.find("   test\n   ====\n"), std::string::npos) << out;

    terminal::enable_color(true);
    SummaryDict moving = sample(true, true);
    std::string red = printed([&] { CliView::print_summary(moving, true); });
    terminal::enable_color(false);
    // The underline follows the visible heading: "Cluster" (7), two blanks, and "Migrations in
    // Progress" (22) in brackets make 33. Counting the colour codes would make it too long.
    EXPECT_EQ(red.rfind("Cluster  (\x1b[31;91mMigrations in Progress\x1b[0m)\n" + std::string(33, '=') + "\n", 0), 0u)
        << red;
    EXPECT_NE(red.find("   \x1b[31;91mtest\x1b[0m\n"), std::string::npos) << red;
    EXPECT_NE(red.find("\n\x1b[31;91mThe license usage calculation is inaccurate due to compression.\n\n\x1b[0m\n"),
              std::string::npos)
        << red;
}

TEST_F(SummaryTest, ListViewIsNeverPaged) {
    int pauses = 0;
    CliView::set_pager(CliView::SCROLL);
    // The callback stands in for the pause between pages and only counts, so the test can see
    // whether paging took place.
    CliView::set_scroll_pause([&] { ++pauses; });
    SummaryDict s = sample(false, false);
    std::string list = printed([&] { CliView::print_summary(s, true); });
    // The list is printed before the tables, so a count of zero here belongs to the list alone.
    // The next check rules out that nothing paused merely because nothing was printed.
    EXPECT_EQ(pauses, 0);
    EXPECT_NE(list.find("Cluster Name"), std::string::npos);
    printed([&] { CliView::print_summary(s, false); });
    EXPECT_GT(pauses, 0);  // the tables go through the pager
}

TEST_F(SummaryTest, TableViewAndJson) {
    SummaryDict s = sample(false, true);
    expect_golden(printed([&] { CliView::print_summary(s, false); }), "summary_tables.txt");
    // sample() fills the shmem index usage but sets no pmem usage, and no "Pmem Index" column may
    // appear for it.
    EXPECT_EQ(printed([&] { CliView::print_summary(s, false); }).find("Pmem Index"), std::string::npos);
    sheet::set_style_json(true);
    std::string json = printed([&] { CliView::print_summary(s, false); });
    expect_golden(json, "summary_tables.json");
    size_t documents = 0;
    // Each search starts one character past the last hit, so every quoted "title" key is counted
    // once. Two hits mean the summary is printed as two JSON documents, one per table.
    for (size_t at = json.find("\"title\""); at != std::string::npos; at = json.find("\"title\"", at + 1)) ++documents;
    EXPECT_EQ(documents, 2u) << json;
    // This runs while the JSON style is still on, which shows that the list view keeps its
    // numbered text form whatever the sheet style is.
    std::string list = printed([&] { CliView::print_summary(s, true); });
    sheet::set_style_json(false);
    EXPECT_NE(list.find("   1.   Cluster Name             :  prod"), std::string::npos) << list;
}

}  // namespace summary_outputs_test
}  // namespace zv::testing
