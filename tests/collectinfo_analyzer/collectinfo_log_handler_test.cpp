// Opening bundles: what is read, what is analysed, the texts of every way an
// opening ends, the sidecar join, the collector version and the greeting.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/collectinfo_analyzer/collectinfo_handler/collectinfo_log_handler.h"
#include "lib/utils/terminal.h"
#include "tests/support/bundle_writer.h"
#include "tests/support/process.h"

namespace zv {
namespace collectinfo_log_handler_test {

namespace fs = std::filesystem;
using test::ArchiveFormat;
using test::ArchiveMember;
using test::BundleShape;

// The time of the one snapshot in a default BundleShape, and the key under which the getters
// return its data.
const char* kTs = "2024-03-01 10:15:02 UTC";

// The process id is appended with no separator. It is one directory for the whole process, so
// every handler open in it shares this path.
std::string extraction_dir() { return collectinfo_dir() + std::to_string(::getpid()); }

// Creates missing parent folders and replaces a file that already exists, which some tests rely on
// to rewrite one in place.
void write(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path) << text;
}

// The message a failed opening gives, after checking it left nothing behind.
std::string failure(const std::string& path) {
    try {
        CollectinfoLogHandler h(path);
        h.close();
        return "opened";
    } catch (const LogHandlerException& e) {
        // A constructor that throws never reaches close(), so the handler must remove its
        // extraction directory itself before the exception leaves.
        EXPECT_FALSE(fs::exists(extraction_dir())) << path;
        return e.what();
    }
}

TEST(CollectinfoLogHandler, OpeningFailuresSayWhy) {
    test::TempDir d;
    const std::string p = d.path();
    write(p + "/logs/a.log", "x");
    write(p + "/logs/b_summary.log", "x");
    write(p + "/logs/c_zvcollectinfo.log", "x");
    // The JSON stops in the middle of a node's name.
    write(p + "/truncated/20240301_101502_zvcinfo.json", "{\"2024-03-01 10:15:02 UTC\": {\"c\": {\"10.0.0.1:3000\"");
    // The date is valid but lacks the " UTC" ending, so the key is not accepted as a snapshot's
    // time.
    write(p + "/no_utc/1_zvcinfo.json", "{\"2024-01-01 10:00:00\": {\"c\": {\"n\": {\"zv_stat\": {}}}}}");
    // The form is right, but February has no 30th day.
    write(p + "/not_a_date/1_zvcinfo.json", "{\"2024-02-30 10:00:00 UTC\": {\"c\": {\"n\": {\"zv_stat\": {}}}}}");
    // The newest snapshot has a cluster without nodes, the older one has a node. The opening must
    // fail rather than quietly fall back to older data.
    write(p + "/empty_newest/1_zvcinfo.json",
          "{\"2024-01-01 10:00:00 UTC\": {\"c\": {\"n\": {\"zv_stat\": {}}}}, \"2024-01-02 10:00:00 UTC\": {\"c\": {}}}");
    // The next four files are valid JSON of the wrong shape, each with a list or a text where an
    // object belongs. They must end in the same message as a truncated file, not in a type error.
    write(p + "/list_clusters/1_zvcinfo.json", "{\"2024-01-01 10:00:00 UTC\": [1, 2]}");
    write(p + "/list_nodes/1_zvcinfo.json", "{\"2024-01-01 10:00:00 UTC\": {\"c\": [1]}}");
    write(p + "/text_nodes/1_zvcinfo.json", "{\"2024-01-01 10:00:00 UTC\": {\"c\": \"nodes\"}}");
    write(p + "/array/1_zvcinfo.json", "[1, 2]");
    fs::create_directories(p + "/empty");
    // A refused archive: given itself, it yields no file; in a folder, it is
    // the folder's one file.
    fs::create_directories(p + "/refused_dir");
    test::write_archive(p + "/refused_dir/bad.tgz", ArchiveFormat::TarGz, {ArchiveMember::file("../x", "{}")});
    test::write_archive(p + "/bad.tgz", ArchiveFormat::TarGz, {ArchiveMember::file("../x", "{}")});

    // The count covers the files found, none of which is a snapshot: 3 for the folder of logs, 1
    // for the folder holding the refused archive.
    auto no_data = [&](const std::string& dir, int n) {
        return "No Zorvan collectinfo data found in " + dir +
               ". A collectinfo bundle holds an zvcinfo.json written by `zvsh -e collectinfo`; this path holds " +
               std::to_string(n) + " other file(s).";
    };
    // Used when a file has a snapshot's name but gives no usable data. The files are listed by
    // bare name, as the message already gives the folder.
    auto unreadable = [&](const std::string& dir, const std::string& names) {
        return "Could not read a cluster snapshot from " + dir + ". Found " + names +
               ", but nothing in it parsed as collected cluster data: the file may be truncated, or written by a "
               "tool other than zvsh.";
    };
    struct Case {
        std::string path, message;
    };
    std::vector<Case> cases = {
        {"", "Collectinfo path not specified."},
        {p + "/missing", "Wrong Collectinfo path."},
        {p + "/empty", "No valid Zorvan collectinfo log available."},
        {p + "/logs", no_data(p + "/logs", 3)},
        {p + "/truncated", unreadable(p + "/truncated", "20240301_101502_zvcinfo.json")},
        {p + "/no_utc", unreadable(p + "/no_utc", "1_zvcinfo.json")},
        {p + "/not_a_date", unreadable(p + "/not_a_date", "1_zvcinfo.json")},
        {p + "/empty_newest", unreadable(p + "/empty_newest", "1_zvcinfo.json")},
        {p + "/list_clusters", unreadable(p + "/list_clusters", "1_zvcinfo.json")},
        {p + "/list_nodes", unreadable(p + "/list_nodes", "1_zvcinfo.json")},
        {p + "/text_nodes", unreadable(p + "/text_nodes", "1_zvcinfo.json")},
        {p + "/array", unreadable(p + "/array", "1_zvcinfo.json")},
        {p + "/bad.tgz", "No valid Zorvan collectinfo log available."},
        {p + "/refused_dir", no_data(p + "/refused_dir", 1)},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.path), c.message) << c.path;
}

// Objects of texts are kept compactly: what a getter serves is what the
// file says, repeated keys, mixed members and values read across the
// reader's blocks included.
TEST(CollectinfoLogHandler, DataFilesServeWhatTheySay) {
    const std::string pad(300000, 'p');  // past the first block read
    // Long enough for one value to be spread over several reads.
    const std::string long_text(70000, 'x');
    struct Case {
        std::string service, served;
    };
    // In the second row the repeated key takes its last value but keeps its first position, so 'a'
    // is 3 and still comes before 'b'. In the third, the number and the null keep their types
    // beside the texts. In the fourth, the escapes are part of the file and come back as escapes.
    std::vector<Case> cases = {
        {R"({"a": "1", "b": "2"})", R"({"a": "1", "b": "2"})"},
        {R"({"a": "1", "b": "2", "a": "3"})", R"({"a": "3", "b": "2"})"},
        {R"({"a": "1", "b": 2, "c": null, "d": "4"})", R"({"a": "1", "b": 2, "c": null, "d": "4"})"},
        {R"({"a": "1", "n": {"x": "y"}, "e": "\u00e9\n"})", R"({"a": "1", "n": {"x": "y"}, "e": "\u00e9\n"})"},
        {R"({})", R"({})"},
        {R"({"a": "1", "long": ")" + long_text + R"("})", R"({"a": "1", "long": ")" + long_text + R"("})"},
    };
    for (const auto& c : cases) {
        test::TempDir d;
        // Nests the service object as time, cluster, node, zv_stat, statistics, service. The
        // padding stands before it, so the reader is already past its first block when the object
        // begins.
        write(d.path() + "/1_zvcinfo.json", std::string("{\"") + kTs + R"(": {"c": {"10.0.0.1:3000": {"zv_stat": {)" +
                                                R"("pad": ")" + pad + R"(", "statistics": {"service": )" + c.service +
                                                "}}}}}}");
        CollectinfoLogHandler h(d.path());
        // The getter's result is keyed by time and then by node; the cluster level 'c' does not
        // appear.
        EXPECT_EQ(h.info_statistics("service")[kTs][Value("10.0.0.1:3000")].to_json(), c.served) << c.service;
        h.close();
    }
}

// The limit on one value holds wherever the value is, also past a syntax
// error that would otherwise end the reading first.
TEST(CollectinfoLogHandler, AValuePastTheLimitIsRefusedAnywhere) {
    test::TempDir d;
    const std::string file = d.path() + "/1_zvcinfo.json";
    const std::string pad(300000, 'p');
    // Set before the first handler opens, and removed after the loop so that later tests in this
    // process run with the default limit.
    setenv("ZVSH_BUNDLE_VALUE_MAX_BYTES", "1000", 1);
    // The long run of bytes is in turn a text value, a value after the syntax error '2 3', a key,
    // and a bare word that never ends. Each is reported as 300000 bytes, so quotes are not counted
    // and a key is held to the same limit as a value.
    for (const std::string& text : {"{\"a\": \"" + pad + "\"}", "{\"a\": [1, 2 3], \"b\": \"" + pad + "\"}",
                                    "{\"" + pad + "\": 1}", "{\"a\": " + pad}) {
        write(file, text);
        EXPECT_EQ(failure(d.path()), "Cannot read " + file + ": it holds a value of 300000 bytes, more than the 1000 "
                                     "bytes allowed (ZVSH_BUNDLE_VALUE_MAX_BYTES sets another limit).")
            << text.substr(0, 20);
    }
    unsetenv("ZVSH_BUNDLE_VALUE_MAX_BYTES");
}

TEST(CollectinfoLogHandler, ArchivesDirectoriesAndSnapshotFilesOpen) {
    test::TempDir d;
    BundleShape shape;
    shape.statistics = 2500;  // a snapshot file past 1 MiB, zipped in place
    std::string dir = d.path() + "/collect_info_20240301_101502";
    test::write_bundle_dir(dir, shape);
    std::string tgz = test::archive_bundle_dir(dir);
    // Archiving leaves the folder in place with its snapshot zipped, so the same folder can serve
    // as the second input below.
    ASSERT_TRUE(fs::exists(dir + "/20240301_101502_zvcinfo.json.zip"));
    fs::rename(tgz, d.path() + "/bundle.dat");  // known by content, not by name

    // The two inputs give the same snapshot by different routes: the archive is unpacked first and
    // the zip inside it in a later pass, while the folder is read where it is and only its zip is
    // unpacked.
    for (const std::string& path : {d.path() + "/bundle.dat", dir}) {
        CollectinfoLogHandler h(path, "9.2.1");
        ASSERT_EQ(h.selected_cinfo_logs().size(), 1u) << path;
        EXPECT_EQ(h.selected_cinfo_logs().begin()->first, kTs);
        // The snapshot is labelled with the path the user gave, not with the extracted file it was
        // read from.
        EXPECT_EQ(h.selected_cinfo_logs().begin()->second->cinfo_file(), path);
        EXPECT_EQ(h.get_cinfo_log_at(kTs)->get_node_names().size(), 3u);
        // The zip was extracted: in the second pass from the archive, in
        // the first from the folder.
        std::string zip = (path == dir ? "/" : "/" + std::string(COLLECTINFO_INTERNAL_DIR) + "/") +
                          "20240301_101502_zvcinfo.json.zip-extracted/20240301_101502_zvcinfo.json";
        bool nested = false;
        // The list may hold other files of the bundle too, so it is searched for the one path
        // instead of being compared whole.
        for (const auto& f : h.cinfo_log().files) nested = nested || f == extraction_dir() + zip;
        EXPECT_TRUE(nested) << path << "\n" << ::testing::PrintToString(h.cinfo_log().files);
        EXPECT_EQ(h.collector_zvsh_version(), "9.2.1");
        h.close();
        EXPECT_FALSE(fs::exists(extraction_dir()));
        EXPECT_TRUE(h.info_statistics("service").empty());  // everything empty once closed
        h.close();  // closing again does nothing
    }

    test::TempDir single;
    // Returns the path of the snapshot file. The default bundle puts a sidecar next to it, yet the
    // list of files must hold the snapshot alone: giving a file does not draw in its neighbours.
    std::string file = test::write_bundle_dir(single.path(), BundleShape{});
    CollectinfoLogHandler h(file);
    EXPECT_EQ(h.cinfo_log().files, std::vector<std::string>{file});
    EXPECT_EQ(h.selected_cinfo_logs().size(), 1u);
    h.close();
}

// The folder names sort against the dates, a_new before b_old, so choosing by name order would
// show. The node counts differ as well, 2 against the default 3, which tells whose data was
// loaded.
TEST(CollectinfoLogHandler, TwoBundlesTheNewestIsAnalysed) {
    test::TempDir d;
    BundleShape old_run;
    old_run.timestamps = {"2024-01-01 08:00:00 UTC", "2024-01-01 08:00:10 UTC"};
    BundleShape new_run;
    new_run.timestamps = {"2024-02-01 08:00:00 UTC"};
    new_run.nodes = 2;
    test::write_bundle_dir(d.path() + "/b_old", old_run);
    test::write_bundle_dir(d.path() + "/a_new", new_run);
    CollectinfoLogHandler h(d.path());
    ASSERT_EQ(h.selected_cinfo_logs().size(), 1u);
    EXPECT_EQ(h.selected_cinfo_logs().begin()->first, "2024-02-01 08:00:00 UTC");
    // Counts the snapshots found in all bundles, two old and one new, although only one is
    // selected.
    EXPECT_EQ(h.bundle_snapshot_count(), 3u);
    EXPECT_EQ(h.get_cinfo_log_at("2024-02-01 08:00:00 UTC")->get_node_names().size(), 2u);
    EXPECT_EQ(h.get_cinfo_log_at("2024-01-01 08:00:00 UTC"), nullptr);  // older ones are never loaded
    EXPECT_EQ(h.joined_metadata().at(Value("snapshots"))[0].at(Value("timestamp")), Value("2024-02-01 08:00:00 UTC"));
    h.close();
}

TEST(CollectinfoLogHandler, ServerConfigurationJoinsItsNode) {
    test::TempDir d;
    BundleShape shape;
    shape.config_file = true;
    test::write_bundle_dir(d.path(), shape);
    CollectinfoLogHandler h(d.path());
    Value original = h.info_get_originalconfig("service");
    // The host section of the first node names its address, found in its key.
    EXPECT_EQ(original[kTs].to_json(), R"({"10.0.0.1:3000": {"proto-fd-max": "15000"}})");
    // The same file serves this getter, with one more level for the namespace's name.
    EXPECT_EQ(h.info_get_originalconfig("namespace")[kTs].to_json(),
              R"({"10.0.0.1:3000": {"test": {"replication-factor": "2"}}})");
    h.close();
}

// The sidecar's version wins over any in the logs. Without a sidecar the logs decide, but only if
// they agree: 9.2.1 and 1.0.0 together give an empty version, not a guess.
TEST(CollectinfoLogHandler, SidecarAndCollectorVersion) {
    struct Case {
        const char* what;
        BundleShape shape;
        std::string extra_log;  // another log recording a version
        std::string version;
        bool joined;
    };
    BundleShape plain;
    BundleShape no_version;
    // The sidecar is still written and joined here; it only records no version.
    no_version.zvsh_version = "";
    BundleShape logs_only;
    logs_only.sidecar = false;
    std::vector<Case> cases = {
        {"the sidecar's version", plain, "zvsh version 1.0.0\n", "9.2.1", true},
        {"the one version of the logs", logs_only, "", "9.2.1", false},
        {"two versions in the logs", logs_only, "zvsh version 1.0.0\n", "", false},
        {"none recorded", no_version, "", "", true},
    };
    for (const auto& c : cases) {
        test::TempDir d;
        test::write_bundle_dir(d.path(), c.shape);
        if (!c.extra_log.empty()) write(d.path() + "/old/20230101_000000_summary.log", c.extra_log);
        CollectinfoLogHandler h(d.path());
        EXPECT_EQ(h.collector_zvsh_version(), c.version) << c.what;
        EXPECT_EQ(h.joined_metadata().empty(), !c.joined) << c.what;
        // Seen and joined are separate facts: the first needs only a sidecar to be present, the
        // second one that describes the selected snapshot.
        EXPECT_EQ(h.bundle_meta_seen(), c.shape.sidecar) << c.what;
        h.close();
    }

    // A sidecar that describes another snapshot is seen, but not joined.
    test::TempDir d;
    BundleShape shape;
    test::write_bundle_dir(d.path(), shape);
    std::string meta = d.path() + "/20240301_101502_collectinfo_meta.json";
    std::string text = test::read_file(meta);
    // 38 is the length of the replaced text, 13 characters up to the value and 25 for the quoted
    // time. The new time is one second later, enough to match no snapshot. If the text were not
    // found, replace would throw and the test would fail.
    text.replace(text.find("\"timestamp\": \"2024-03-01 10:15:02 UTC\""), 38, "\"timestamp\": \"2024-03-01 10:15:03 UTC\"");
    write(meta, text);
    // It has no snapshots to join, but its format version is still the one reported.
    write(d.path() + "/newer_collectinfo_meta.json", "{\"meta_format_version\": 3, \"snapshots\": []}");
    // A sidecar that does not parse must not keep the bundle from opening.
    write(d.path() + "/broken_collectinfo_meta.json", "{");
    CollectinfoLogHandler h(d.path());
    EXPECT_TRUE(h.bundle_meta_seen());
    EXPECT_TRUE(h.joined_metadata().empty());
    EXPECT_EQ(h.bundle_meta_format_version(), 3);
    h.close();
}

TEST(CollectinfoLogHandler, Greeting) {
    // Switched on before both the expected and the actual text are made, so that both carry the
    // same colour codes.
    terminal::enable_color(true);
    test::TempDir d;
    BundleShape shape;
    shape.zvsh_version = "";
    test::write_bundle_dir(d.path() + "/b", shape);
    // The slash at the end leaves no last path component, so the bundle's name is empty and the
    // greeting has two spaces after "1:".
    CollectinfoLogHandler h(d.path() + "/b/");
    const std::string yellow_text = terminal::styled("unrecorded zvsh version - see warnings below",
                                                     terminal::Style::fg_yellow, terminal::Off::reset);
    // The intro, then the diagnostics banner (here: the unknown version).
    EXPECT_EQ(h.str(), std::string("\n 1:  (") + kTs +
                           ")\n\tFound 3 nodes\n\tOnline:  10.0.0.1:3000, 10.0.0.2:3000, 10.0.0.3:3000\n"
                           "\tCollected by:  " +
                           yellow_text + "\n" + h.diagnostics_banner());
    // The comparison above takes the banner from the handler itself and would hold for an empty
    // one, so its content is checked separately.
    EXPECT_NE(h.diagnostics_banner().find("WARNING: Collected by an unknown zvsh version"), std::string::npos);
    h.close();

    test::write_bundle_dir(d.path() + "/named", BundleShape{});
    // The same kind of path without the slash: the folder's name now stands before the time.
    CollectinfoLogHandler named(d.path() + "/named");
    EXPECT_NE(named.str().find("\n 1: named (" + std::string(kTs) + ")\n"), std::string::npos);
    EXPECT_NE(named.str().find("\tCollected by:  zvsh 9.2.1\n"), std::string::npos);
    named.close();
}

// The second handler must not clear the directory when it opens, since the first may still be
// using its files. Its copy gets the suffix "-1" for the same reason.
TEST(CollectinfoLogHandler, ExtractionDirectoryIsSharedWithinTheProcess) {
    test::TempDir d;
    std::string dir = d.path() + "/collect_info_20240301_101502";
    test::write_bundle_dir(dir, BundleShape{});
    std::string tgz = test::archive_bundle_dir(dir);
    CollectinfoLogHandler first(tgz);
    CollectinfoLogHandler second(tgz);  // finds what the first extracted, and extracts again beside it
    EXPECT_TRUE(fs::exists(extraction_dir() + "/collect_info_20240301_101502.tgz-extracted"));
    EXPECT_TRUE(fs::exists(extraction_dir() + "/collect_info_20240301_101502.tgz-extracted-1"));
    second.close();
    // The first close removes the whole directory, including what the other handler extracted.
    EXPECT_FALSE(fs::exists(extraction_dir()));
    // The directory is already gone here, so close() has to accept that there is nothing to
    // remove.
    first.close();
}

}  // namespace collectinfo_log_handler_test
}  // namespace zv
