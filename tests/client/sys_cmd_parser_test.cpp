/*
 * Checks the parsers of system command output with three tables and a few single tests. Recorded
 * files and short inline texts go through parsed(), which runs a parser and then normalises its
 * result, and the map is compared as JSON text; key order and number format therefore count too.
 * The third table feeds malformed text straight to the parsers and expects an exception. The
 * single tests cover recordings whose values depend on the machine or the date, and the conversion
 * and normalising helpers on their own.
 */
#include "lib/live_cluster/client/host/sys_cmd_parser.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sstream>

namespace zv {
namespace sys_cmd_parser_test {

using Parser = Value (*)(std::string_view);

// Reads from the sys directory of the test data. A missing file gives empty text and no error, so
// it shows up as a mismatch in the comparison.
std::string read_data(const std::string& name) {
    std::ifstream f(std::string(ZVSH_TEST_DATA) + "/sys/" + name);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

// Expected files may end in newlines, which to_json() does not produce.
std::string strip_newline(std::string s) {
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// The second step changes the value in place: numeric text becomes numbers, and spaces or dots in
// the keys of leaf values become underscores. Expected maps describe the state after it, so a
// parser's raw result can look different.
Value parsed(Parser p, std::string_view text) {
    Value v = p(text);
    type_check_basic_values(v);
    return v;
}

// Recorded outputs (this machine's commands, and hand-written ones for the
// commands it lacks) against their reviewed expected maps.
struct RecordedCase {
    // Becomes part of the test's name, so it must be unique in its table and use only letters,
    // digits and underscores.
    const char* name;
    Parser parser;
    // Must end in a four-character extension, because the test cuts off exactly that many to find
    // the expected file.
    const char* file;
};

// Each table has its own suite class, since GoogleTest binds one parameter type to a class.
class RecordedOutput : public ::testing::TestWithParam<RecordedCase> {};

TEST_P(RecordedOutput, MatchesExpectedMap) {
    const auto& c = GetParam();
    std::string file = c.file;
    // For top.txt this drops the 4 characters of the extension and reads top.expected.json.
    std::string expected = strip_newline(read_data(file.substr(0, file.size() - 4) + ".expected.json"));
    EXPECT_EQ(parsed(c.parser, read_data(file)).to_json(), expected) << file;
}

// Some parsers appear more than once because one section can come in several layouts, such as old
// and new top or dmesg with and without readable times. A new recording needs its text file, its
// expected file and a row here.
INSTANTIATE_TEST_SUITE_P(
    Families, RecordedOutput,
    ::testing::Values(RecordedCase{"hostname_i", parse_hostname_section, "hostname_i.txt"},
                      RecordedCase{"top_procps4", parse_top_section, "top.txt"},
                      RecordedCase{"top_old_with_processes", parse_top_section, "top_old.txt"},
                      RecordedCase{"lsb_release", parse_lsb_release_section, "lsb_release.txt"},
                      RecordedCase{"etc_release", parse_lsb_release_section, "etc_release.txt"},
                      RecordedCase{"interrupts_ena", parse_interrupts_section, "interrupts_ena.txt"},
                      RecordedCase{"iostat_x", parse_iostat_section, "iostat_x.txt"},
                      RecordedCase{"dmesg_T", parse_dmesg_section, "dmesg.txt"},
                      RecordedCase{"dmesg_plain", parse_dmesg_section, "dmesg_plain.txt"},
                      RecordedCase{"limits", parse_limits_section, "limits.txt"},
                      RecordedCase{"iptables", parse_iptables_section, "iptables.txt"},
                      RecordedCase{"hdparm", parse_hdparm_section, "hdparm.txt"},
                      RecordedCase{"df_h", parse_df_section, "df.txt"},
                      RecordedCase{"free_m", parse_free_m_section, "free_m.txt"},
                      RecordedCase{"free_m_old", parse_free_m_section, "free_old.txt"},
                      RecordedCase{"uname_a", parse_uname_section, "uname.txt"},
                      RecordedCase{"scheduler", parse_scheduler_section, "scheduler.txt"},
                      RecordedCase{"metadata_versions", parse_environment_section, "metadata_versions.txt"},
                      RecordedCase{"ethtool", parse_ethtool_section, "ethtool.txt"}),
    [](const auto& info) { return std::string(info.param.name); });

// Empty, truncated and odd outputs, one table for all families.
struct TextCase {
    const char* name;
    Parser parser;
    const char* text;
    // The exact JSON, spaces included. What counts as empty differs by family: lscpu gives {}, df
    // keeps its key with an empty list, and iptables answers has_firewall false.
    const char* expected;
};

class TextOutput : public ::testing::TestWithParam<TextCase> {};

// Covers input that a parser tolerates. An unknown column, for instance, makes the iostat and free
// parsers give an empty map, where the cases of MalformedOutput must throw.
TEST_P(TextOutput, GivesMap) {
    const auto& c = GetParam();
    EXPECT_EQ(parsed(c.parser, c.text).to_json(), c.expected);
}

// The top parser reports all seven groups even if it recognises nothing, so callers find each key
// present.
const char* const kEmptyTop =
    R"({"uptime": {}, "tasks": {}, "cpu_utilization": {}, "ram": {}, "swap": {}, "zvd_process": {}, "xdr_process": {}})";

// Several rows pin arithmetic. Under a MiB heading 15904.0 becomes 15904 * 1048576 = 16676552704.
// Under a GiB heading a bare 15.5 becomes 31, while 4g, with its own unit, becomes 4 * 1024 * 1024
// * 1024 = 4294967296. An uptime of 5 min is 300 seconds. In the df row a name alone on its line
// is joined with the figures on the next, 1,5M is read as 1.5 * 1048576 = 1572864, and nothing
// after the line "lonely" is kept. A repeated CPU(s) key keeps the last value, 16.
INSTANTIATE_TEST_SUITE_P(
    Families, TextOutput,
    ::testing::Values(
        TextCase{"hostname_empty", parse_hostname_section, "", R"({"hosts": []})"},
        TextCase{"hostname_skips_echo", parse_hostname_section, "hostname -I\n.\nnode1 node1.local\nother",
                 R"({"hosts": ["node1", "node1.local"]})"},
        TextCase{"hostname_all_skipped", parse_hostname_section, ".", "{}"},
        TextCase{"top_empty", parse_top_section, "", kEmptyTop},
        TextCase{"top_gib_doubles_plain_values", parse_top_section,
                 "GiB Mem :     15.5 total,      2.0 free,     4g used,      1.0 buff/cache",
                 R"({"uptime": {}, "tasks": {}, "cpu_utilization": {}, "ram": {"total": 31, "free": 4, "used": 4294967296, "buff/cache": 2}, "swap": {}, "zvd_process": {}, "xdr_process": {}})"},
        TextCase{"top_mib_memory", parse_top_section,
                 "MiB Mem :  15904.0 total,   1234.5 free,   100.0 used,   50.0 buff/cache",
                 R"({"uptime": {}, "tasks": {}, "cpu_utilization": {}, "ram": {"total": 16676552704, "free": 1294467072, "used": 104857600, "buff/cache": 52428800}, "swap": {}, "zvd_process": {}, "xdr_process": {}})"},
        TextCase{"top_minutes_uptime", parse_top_section, "top - 10:00:00 up 5 min,  1 user,  load average: 0.00",
                 R"({"uptime": {"seconds": 300}, "tasks": {}, "cpu_utilization": {}, "ram": {}, "swap": {}, "zvd_process": {}, "xdr_process": {}})"},
        TextCase{"top_two_colons_give_null", parse_top_section, "Tasks: 1 total: 2",
                 R"({"uptime": {}, "tasks": null, "cpu_utilization": {}, "ram": {}, "swap": {}, "zvd_process": {}, "xdr_process": {}})"},
        TextCase{"top_truncated_process_line", parse_top_section, " 4242 root 20 0 10.5g 2.0g",
                 kEmptyTop},
        TextCase{"lsb_empty", parse_lsb_release_section, "", "{}"},
        TextCase{"lsb_release_line", parse_lsb_release_section, "junk\n CentOS Linux release 7.9.2009 (Core) \n",
                 R"J({"description": "CentOS Linux release 7.9.2009 (Core)"})J"},
        TextCase{"lsb_unterminated_pretty_name", parse_lsb_release_section, "PRETTY_NAME=\"Debian", "{}"},
        TextCase{"meminfo_empty", parse_meminfo_section, "", "{}"},
        TextCase{"meminfo_two_lines", parse_meminfo_section, "MemTotal: 1 kB\nMemFree: 1 kB", "{}"},
        TextCase{"meminfo_bytes", parse_meminfo_section,
                 "MemTotal:       16286524 kB\nHuge Pages:  2 kB\n\n",
                 R"({"MemTotal": 16677400576, "Huge_Pages": 2048})"},
        TextCase{"interrupts_empty", parse_interrupts_section, "", R"({"device_interrupts": []})"},
        TextCase{"iostat_empty", parse_iostat_section, "", R"({"iostats": [{"avg-cpu": {}, "device_stat": []}]})"},
        TextCase{"iostat_bad_cpu_heading", parse_iostat_section, "avg-cpu:  %user   %nice %weird\n", "{}"},
        TextCase{"iostat_unknown_device_column", parse_iostat_section,
                 "Device:  rrqm/s   wrqm/s  %rrqm\nsda 1 2 3\n", "{}"},
        TextCase{"iostat_device_without_colon", parse_iostat_section,
                 "avg-cpu:  %user   %nice %system %iowait  %steal   %idle\n 1 2 3 4 5 6\nDevice  rrqm/s\nsda 1\n",
                 R"({"iostats": [{"avg-cpu": {"%user": 1, "%nice": 2, "%system": 3, "%iowait": 4, "%steal": 5, "%idle": 6}, "device_stat": []}]})"},
        TextCase{"iostat_two_reports", parse_iostat_section,
                 "avg-cpu:  %user   %nice %system %iowait  %steal   %idle\n 1 2 3 4 5 6\n"
                 "Device: rrqm/s\nsda 7\navg-cpu:  %user   %nice %system %iowait  %steal   %idle\n"
                 "Device: rrqm/s\nsdb 8\n",
                 R"({"iostats": [{"avg-cpu": {"%user": 1, "%nice": 2, "%system": 3, "%iowait": 4, "%steal": 5, "%idle": 6}, "device_stat": [{"Device": "sda", "rrqm/s": 7}]}, {"avg-cpu": {}, "device_stat": [{"Device": "sdb", "rrqm/s": 8}]}]})"},
        TextCase{"dmesg_empty", parse_dmesg_section, "", R"({"OOM": false, "Blocked": false, "ENA_enabled": false})"},
        TextCase{"limits_empty", parse_limits_section, "", "{}"},
        TextCase{"lscpu_empty", parse_lscpu_section, "", "{}"},
        TextCase{"lscpu_second_colon", parse_lscpu_section, "Model name:  Intel: Xeon\nCPU(s): 8\nCPU(s): 16\nno colon",
                 R"J({"CPU(s)": 16, "Model_name": "Intel"})J"},
        TextCase{"sysctl_empty", parse_sysctlall_section, "", "{}"},
        TextCase{"sysctl_swappiness", parse_sysctlall_section, "vm.swappiness = 60\nfs.file-max = 9223372036854775807",
                 R"({"vm_swappiness": 60, "fs_file-max": 9223372036854775807})"},
        TextCase{"iptables_empty", parse_iptables_section, "", R"({"has_firewall": false})"},
        TextCase{"hdparm_empty", parse_hdparm_section, "", "{}"},
        TextCase{"hdparm_fields_before_heading", parse_hdparm_section, "Model Number: x\n", "{}"},
        TextCase{"df_empty", parse_df_section, "", R"({"Filesystems": []})"},
        TextCase{"df_wrapped_name_and_stop", parse_df_section,
                 "Filesystem Size Used Avail Use% Mounted on\n/dev/mapper/very-long-name\n 20G 5.0G 15G 25% /\n"
                 "tmpfs 1,5M - 0 0% /run\nlonely\nid  x  enabled\n/dev/sdz 1G 1G 1G 1% /z\n",
                 R"({"Filesystems": [{"name": "/dev/mapper/very-long-name", "size": 21474836480, "used": 5368709120, "avail": 16106127360, "%use": 25, "mount_point": "/"}, {"name": "tmpfs", "size": 1572864, "used": "-", "avail": 0, "%use": 0, "mount_point": "/run"}]})"},
        TextCase{"df_single_word_last", parse_df_section, "Filesystem\ndangling", R"({"Filesystems": []})"},
        TextCase{"free_empty", parse_free_m_section, "", "{}"},
        TextCase{"free_unknown_column", parse_free_m_section, "total used free weird\nMem: 1 2 3 4", "{}"},
        TextCase{"uname_empty", parse_uname_section, "", "{}"},
        TextCase{"uname_skips_echo", parse_uname_section, "uname -a\n\nLinux db1 5.10.0-28-amd64 #1 SMP",
                 R"({"kernel_name": "Linux", "nodename": "db1", "kernel_release": "5.10.0-28-amd64"})"},
        TextCase{"scheduler_empty", parse_scheduler_section, "", R"({"scheduler_stat": []})"},
        TextCase{"scheduler_value_before_path", parse_scheduler_section, "[none]\n", R"({"scheduler_stat": []})"},
        TextCase{"environment_empty", parse_environment_section, "", R"({"platform": "baremetal"})"},
        TextCase{"environment_uname_fallback", parse_environment_section, "Linux\n", R"({"platform": "baremetal"})"},
        TextCase{"ethtool_empty", parse_ethtool_section, "", "{}"},
        TextCase{"ethtool_repeated_device_starts_over", parse_ethtool_section,
                 "rx: 1\nethtool -S eth0\nrx: 1\nethtool -S eth0\ntx: 2\n", R"({"eth0": {"tx": 2}})"}),
    [](const auto& info) { return std::string(info.param.name); });

// Malformed inputs that the parsers refuse instead of passing over.
struct FailCase {
    const char* name;
    Parser parser;
    const char* text;
};

class MalformedOutput : public ::testing::TestWithParam<FailCase> {};

// Calls the parser without normalising, so the exception has to come from the parser itself.
// Another exception type fails the test as well.
TEST_P(MalformedOutput, Fails) {
    EXPECT_THROW(GetParam().parser(GetParam().text), SysCmdParseError);
}

// The meminfo rows begin with two valid lines because that parser gives an empty map for a text of
// only two lines, as meminfo_two_lines shows; without the filler the bad third line would not be
// reached. The interrupts row announces three CPUs but has one count, and the free row has four
// headings for two values.
INSTANTIATE_TEST_SUITE_P(
    Families, MalformedOutput,
    ::testing::Values(
        FailCase{"top_uptime_not_integer", parse_top_section, "top - 10:00 up x days,  1:2,  load average: 0"},
        FailCase{"meminfo_value_not_integer", parse_meminfo_section, "a: 1\nb: 2\nMemTotal: lots kB"},
        FailCase{"meminfo_truncated_value", parse_meminfo_section, "a: 1\nb: 2\nMemTotal:"},
        // The longest figure read, in kilobytes: as bytes past the largest integer.
        FailCase{"meminfo_value_past_any_size", parse_meminfo_section,
                 "a: 1\nb: 2\nMemTotal: 999999999999999999999999999999999999 kB"},
        FailCase{"interrupts_too_few_counts", parse_interrupts_section, "CPU0 CPU1 CPU2\n27: 1 PCI eth0-Tx_rx-0"},
        FailCase{"limits_truncated", parse_limits_section, "Max open files            1024"},
        FailCase{"free_short_value_line", parse_free_m_section, "total used free shared\nMem: 1 2"},
        FailCase{"uname_too_few_words", parse_uname_section, "Linux host"},
        FailCase{"scheduler_path_without_sys_block", parse_scheduler_section, "/tmp/queue/scheduler"}),
    [](const auto& info) { return std::string(info.param.name); });

// The exact figures belong to the recording machine, so this checks their form and not their
// values.
TEST(RecordedMeminfo, KeepsEveryKeyInBytes) {
    Value v = parsed(parse_meminfo_section, read_data("meminfo.txt"));
    // Stops the test here if the result is no map, since the next lines read it as one.
    ASSERT_TRUE(v.is_map());
    EXPECT_GT(v.as_map().size(), 20u);
    EXPECT_TRUE(v.at("MemTotal").is_int());
    // The kB figures are multiplied by 1024, so the remainder must be 0. In the inline table
    // 16286524 kB becomes 16677400576.
    EXPECT_EQ(v.at("MemTotal").as_int() % 1024, 0);
    // The recording of another command, in another layout, must give an empty map and not an
    // error.
    EXPECT_EQ(parsed(parse_meminfo_section, read_data("vmstat_s.txt")).to_json(), "{}");
}

// Both parsers keep the command's own keys, and normalising rewrites them: Model name becomes
// Model_name, and vm.swappiness becomes vm_swappiness.
TEST(RecordedLscpuAndSysctl, GiveNormalisedEntries) {
    Value cpu = parsed(parse_lscpu_section, read_data("lscpu.txt"));
    EXPECT_EQ(cpu.at("Architecture").as_text(), "x86_64");
    EXPECT_TRUE(cpu.at("CPU(s)").is_int());
    EXPECT_TRUE(cpu.contains("Model_name"));
    Value sys = parsed(parse_sysctlall_section, read_data("sysctl.txt"));
    EXPECT_TRUE(sys.at("vm_swappiness").is_int());
    // The key must be renamed, not copied, so the dotted spelling has to be gone.
    EXPECT_FALSE(sys.contains("vm.swappiness"));
}

// The key stays, with an empty list; a missing key would be a different result for callers.
TEST(RecordedInterrupts, WithoutTxRxDevicesGivesEmptyList) {
    EXPECT_EQ(parsed(parse_interrupts_section, read_data("interrupts.txt")).to_json(),
              R"({"device_interrupts": []})");
}

// The age grows with the calendar, so the expected number is worked out at run time and can't
// stand in a recorded file.
TEST(AmazonRelease, CountsMonthsFromVersion) {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    // Whole calendar months since March 2018; days are ignored. tm_year counts from 1900 and
    // tm_mon from 0, hence the two corrections. In January 2020 this gives (2020 - 2018) * 12 + 1
    // - 3 = 22.
    long months = (local.tm_year + 1900 - 2018) * 12 + (local.tm_mon + 1) - 3;
    Value v = parsed(parse_lsb_release_section, read_data("amazon_release.txt"));
    EXPECT_EQ(v.at("description").as_text(), "Amazon Linux AMI 2018.03");
    EXPECT_EQ(v.at("os_age_months").as_int(), months);
}

// Text that is no size comes back unchanged as text: a dash, abcK and the empty string. A comma
// works as a decimal point, so 1,5m is 1.5 * 1048576 = 1572864, and the unit letter may be in
// either case.
TEST(SizeConversion, Table) {
    struct Row {
        const char* text;
        // Scales a number without a unit by a power of two: 3 with shift 1 gives 6, and 15904.0
        // with shift 20 gives 16676552704, the same figure as in the MiB row for top.
        int shift;
        Value expected;
    } rows[] = {{"20G", 0, Value(21474836480LL)}, {"4.0K", 0, Value(4096)}, {"0", 0, Value(0)},
                {"-", 0, Value("-")},              {"1,5m", 0, Value(1572864)}, {"3", 1, Value(6)},
                {"15904.0", 20, Value(16676552704LL)}, {"abcK", 0, Value("abcK")}, {"", 0, Value("")}};
    for (const auto& r : rows) EXPECT_EQ(convert_size_to_bytes(r.text, r.shift), r.expected) << r.text;
}

// Leaves turn into the type they look like: YES and True become true, no becomes false, n/e in
// either case becomes null, 007 becomes 7 and --5 becomes -5. Text that is no complete number,
// such as 1.2.3 or a lone dot, stays text.
TEST(Normaliser, LeavesAndKeys) {
    // Containers follow their own rules. The key nested.map keeps its dot because its value is a
    // map, while the leaf key k.1 inside is renamed. A map within a list is normalised, but plain
    // texts in a list stay as they are, so "1" is not turned into a number.
    Value v = Map{{"a", "-12.5"}, {"b", "YES"}, {"c", "n/e"}, {"d", "1.2.3"}, {"Model Number", "x"},
                  {"e", "no"},    {"f", "007"}, {"g", "--5"}, {"h", "."},     {"i", "N/E"},
                  {"nested.map", Map{{"k.1", "1.50"}}}, {"list", Value(List{Value(Map{{"x y", "True"}})})},
                  {"plain", Value{Value("1"), Value("2")}}};
    type_check_basic_values(v);
    // Model Number is fifth in the input but comes last here: a renamed key moves to the end of
    // its map. As the comparison is by text, that order is part of what is checked.
    EXPECT_EQ(v.to_json(),
              R"({"a": -12.5, "b": true, "c": null, "d": "1.2.3", "e": false, "f": 7, "g": -5, "h": ".", )"
              R"("i": null, "nested.map": {"k_1": 1.5}, "list": [{"x_y": true}], "plain": ["1", "2"], "Model_Number": "x"})");
}

// Only the absence of an exception is checked, not what the parsers return. The text starts with
// bytes that are not valid UTF-8, so a parser must not assume that command output is well-formed
// text.
TEST(InvalidBytes, ParsersPassThemOver) {
    std::string garbage = "\xff\xfe\x00\x01 total used free\nMem: \xc3\x28 1 2";
    garbage[2] = '\0';
    EXPECT_NO_THROW(parse_hostname_section(garbage));
    EXPECT_NO_THROW(parse_df_section(garbage));
    EXPECT_NO_THROW(parse_ethtool_section(garbage));
    EXPECT_NO_THROW(parse_top_section(garbage));
    EXPECT_NO_THROW(parse_iostat_section(garbage));
}

}  // namespace sys_cmd_parser_test
}  // namespace zv
