// The real zvsh in collectinfo analyzer mode over bundles the tests write,
// each run with a private HOME: opening texts, hostile and ordinary
// archives, single commands, and the interactive greeting under tmux.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "tests/support/bundle_writer.h"
#include "tests/support/process.h"
#include "tests/support/tmux.h"

namespace zv {
namespace analyzer_e2e_test {

namespace fs = std::filesystem;
using test::ArchiveFormat;
using test::ArchiveMember;
using test::TempDir;

// The snapshot key that bundles of the default shape carry. It names the same moment as the folder
// name collect_info_20240301_101502, and `list` prints it in front of the bundle's path, so
// expected output lines are built from it.
const std::string kTs = "2024-03-01 10:15:02 UTC";

// Starts zvsh in analyzer mode with the test's own arguments placed after the two fixed ones. HOME
// points at the test's temporary folder, so the extraction area and the history file land there
// and runs of different tests cannot see each other's leftovers. Output, errors and exit status
// come back separately.
test::RunResult analyzer(const TempDir& home, const std::vector<std::string>& args) {
    test::RunOptions o;
    o.env["HOME"] = home.path();
    std::vector<std::string> all = {"--no-config-file", "-c"};
    all.insert(all.end(), args.begin(), args.end());
    return test::run_zvsh(all, o);
}

// The folder that receives every extraction; it must be left empty.
bool extraction_area_empty(const TempDir& home) {
    std::string dir = home.path() + "/.zorvan/collectinfo";
    // A folder that was never created counts as empty, because some runs end before they need it.
    // The exists test has to come first: fs::is_empty throws on a missing path.
    return !fs::exists(dir) || fs::is_empty(dir);
}

// The folder name is fixed, so each parent can hold just one such bundle. The name also becomes
// the stem of the .tgz that archive_bundle_dir makes from it.
std::string bundle_dir(const std::string& parent) {
    std::string dir = parent + "/collect_info_20240301_101502";
    test::write_bundle_dir(dir, test::BundleShape{});
    return dir;
}

TEST(AnalyzerRun, ARenamedArchiveLists) {
    TempDir home, data;
    std::string tgz = test::archive_bundle_dir(bundle_dir(data.path()));
    // After the rename nothing in the file name says it is an archive, so the run can only succeed
    // by recognising the content.
    fs::rename(tgz, data.path() + "/bundle.dat");
    auto r = analyzer(home, {"-f", data.path() + "/bundle.dat", "-e", "list"});
    EXPECT_EQ(r.out, kTs + ": " + data.path() + "/bundle.dat\n") << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    // extraction_area_empty is also true when the folder was never made. This check shows that it
    // was made, so the next one really proves a cleanup.
    EXPECT_TRUE(fs::is_directory(home.path() + "/.zorvan/collectinfo"));
    EXPECT_TRUE(extraction_area_empty(home));
}

TEST(AnalyzerRun, OpeningTextsEndTheRun) {
    TempDir home, data;
    fs::create_directories(data.path() + "/empty");
    fs::create_directories(data.path() + "/logs");
    // The folder is not empty, but its single file is not a zvcinfo.json. That is what the
    // expected text counts as "1 other file(s)".
    std::ofstream(data.path() + "/logs/x_zvcollectinfo.log") << "zvsh version 1\n";
    fs::create_directories(data.path() + "/bad");
    // Valid JSON with a timestamp key but no cluster below it: the file is found by name, yet
    // yields no snapshot.
    std::ofstream(data.path() + "/bad/x_zvcinfo.json") << "{\"2024-01-01 10:00:00\": {}}";
    struct Case {
        std::string path, text;
    };
    // The first path is a single blank, which is a path given but not usable. Leaving out -f
    // altogether is a different case with its own text and status, tested after the loop.
    std::vector<Case> cases = {
        {" ", "Collectinfo path not specified."},
        {data.path() + "/missing", "Wrong Collectinfo path."},
        {data.path() + "/empty", "No valid Zorvan collectinfo log available."},
        {data.path() + "/logs", "No Zorvan collectinfo data found in " + data.path() +
                                    "/logs. A collectinfo bundle holds an zvcinfo.json written by `zvsh -e "
                                    "collectinfo`; this path holds 1 other file(s)."},
        {data.path() + "/bad", "Could not read a cluster snapshot from " + data.path() +
                                   "/bad. Found x_zvcinfo.json, but nothing in it parsed as collected cluster data: "
                                   "the file may be truncated, or written by a tool other than zvsh."},
    };
    for (const auto& c : cases) {
        auto r = analyzer(home, {"-f", c.path, "-e", "list"});
        EXPECT_NE(r.err.find("ERROR: " + c.text + "\n"), std::string::npos) << r.err;
        EXPECT_EQ(r.status, 1) << c.path;
        // A run that fails to open its input must not reach the command, so `list` prints nothing.
        EXPECT_EQ(r.out, "") << c.path;
        EXPECT_TRUE(extraction_area_empty(home)) << c.path;
    }

    // Without -f the status depends on the mode: 2 when a command was given with -e, 1 when the
    // interactive shell was asked for.
    auto no_path = analyzer(home, {"-e", "list"});
    EXPECT_NE(no_path.err.find("ERROR: You have not specified any collectinfo path. Usage: zvsh -c -f "
                               "<path/to/collectinfo.tgz>\n"),
              std::string::npos)
        << no_path.err;
    EXPECT_EQ(no_path.status, 2);
    auto interactive = analyzer(home, {});
    EXPECT_EQ(interactive.status, 1);

    // A file where the settings directory should be: the system's own error.
    TempDir blocked;
    // With a regular file at .zorvan, the collectinfo folder cannot be created beneath it and the
    // system answers ENOTDIR, which is errno 20 on Linux.
    std::ofstream(blocked.path() + "/.zorvan") << "not a directory";
    // The bundle itself is a good one, so the only thing that can fail here is the settings
    // directory.
    auto r = analyzer(blocked, {"-f", bundle_dir(data.path()), "-e", "list"});
    EXPECT_NE(r.err.find("ERROR: [Errno 20] Not a directory: '" + blocked.path() + "/.zorvan/collectinfo'\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.status, 1);
}

// One value past the limit is refused before it is parsed, naming its file;
// the setting raises the limit.
TEST(AnalyzerRun, AValueLongerThanTheLimitIsRefused) {
    TempDir home, data;
    test::BundleShape shape;
    // Adds one string of exactly 5000 bytes beside the clusters of the snapshot. The two runs
    // below set the limit just under and just at that length.
    shape.edit_snapshot = [](Value& d) { d[kTs]["padding"] = Value(std::string(5000, 'x')); };
    std::string dir = data.path() + "/collect_info_20240301_101502";
    test::write_bundle_dir(dir, shape);
    // The file name is rebuilt from the shape, because the error text must name the full path. The
    // assertion after it stops the test early if the rebuilt name does not match what was written.
    std::string file = dir + "/" + test::file_prefix(shape) + "zvcinfo.json";
    ASSERT_TRUE(fs::exists(file));
    // Calls run_zvsh directly, since analyzer() has no way to pass a second environment variable.
    auto run = [&](const std::string& limit) {
        test::RunOptions o;
        o.env["HOME"] = home.path();
        o.env["ZVSH_BUNDLE_VALUE_MAX_BYTES"] = limit;
        return test::run_zvsh({"--no-config-file", "-c", "-f", dir, "-e", "list"}, o);
    };
    // The pair of runs pins the boundary: 5000 bytes against a limit of 4999 is refused, while
    // 5000 against 5000 is accepted, so a value may be as long as the limit itself.
    auto refused = run("4999");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, "");
    EXPECT_NE(refused.err.find("ERROR: Cannot read " + file +
                               ": it holds a value of 5000 bytes, more than the 4999 bytes allowed "
                               "(ZVSH_BUNDLE_VALUE_MAX_BYTES sets another limit).\n"),
              std::string::npos)
        << refused.err;
    auto taken = run("5000");
    EXPECT_EQ(taken.status, 0) << taken.err;
    EXPECT_EQ(taken.out, kTs + ": " + dir + "\n");
}

TEST(AnalyzerRun, EveryArchiveFormatOpens) {
    TempDir home, data;
    std::string dir = bundle_dir(data.path());
    std::vector<ArchiveMember> members;
    // Reads the bundle's files once and packs the same members into each format. They are stored
    // by bare file name, so these archives hold no enclosing folder.
    for (const auto& e : fs::directory_iterator(dir))
        members.push_back(ArchiveMember::file(e.path().filename().string(), test::read_file(e.path().string())));
    struct Case {
        std::string name;
        ArchiveFormat format;
    };
    for (const auto& c : std::vector<Case>{{"b.tar.bz2", ArchiveFormat::TarBz2},
                                           {"b.tar.xz", ArchiveFormat::TarXz},
                                           {"b.zip", ArchiveFormat::Zip},
                                           {"b.tar", ArchiveFormat::Tar}}) {
        std::string path = data.path() + "/" + c.name;
        test::write_archive(path, c.format, members);
        auto r = analyzer(home, {"-f", path, "-e", "list"});
        EXPECT_EQ(r.out, kTs + ": " + path + "\n") << c.name << "\n" << r.err;
    }
    // An archive made by the system's own tar, with the files inside a folder entry, unlike the
    // flat ones above. The cd keeps the member names relative. It is an assertion because the next
    // run needs the file.
    ASSERT_EQ(test::run_program("/bin/sh", {"-c", "cd " + data.path() + " && tar -czf sys.tgz collect_info_20240301_101502"})
                  .status,
              0);
    auto r = analyzer(home, {"-f", data.path() + "/sys.tgz", "-e", "list"});
    EXPECT_EQ(r.out, kTs + ": " + data.path() + "/sys.tgz\n") << r.err;
    // All five runs share one HOME, so a single check at the end covers what any of them might
    // have left behind.
    EXPECT_TRUE(extraction_area_empty(home));
}

TEST(AnalyzerRun, ARefusedArchiveWarnsAndTheRestLoads) {
    TempDir home, data;
    std::string dir = bundle_dir(data.path());
    // The archive lies inside the bundle folder, next to good data. Its only member is a symbolic
    // link with an absolute target, which must be refused rather than unpacked.
    test::write_archive(dir + "/evil.tgz", ArchiveFormat::TarGz, {ArchiveMember::symlink("passwd", "/etc/passwd")});
    auto r = analyzer(home, {"-f", dir, "-e", "list"});
    EXPECT_NE(r.err.find("WARNING: Could not extract " + dir + "/evil.tgz: 'passwd' is a link to an absolute path"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, kTs + ": " + dir + "\n");
    // A refused inner archive is a warning only: the snapshot beside it still loads and the status
    // stays 0.
    EXPECT_EQ(r.status, 0);
}

TEST(AnalyzerRun, AnInputHoldingItsOwnExtractionDirectory) {
    // The input is HOME itself, so the extraction directory lands inside
    // what is being walked; the passes still end.
    TempDir home;
    std::string tgz = test::archive_bundle_dir(bundle_dir(home.path()));
    // With the plain folder gone, the .tgz is the only source of the snapshot, so the listing
    // proves that the archive was unpacked and read.
    fs::remove_all(home.path() + "/collect_info_20240301_101502");
    auto r = analyzer(home, {"-f", home.path(), "-e", "list"});
    EXPECT_EQ(r.out, kTs + ": " + home.path() + "\n") << r.err;
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(extraction_area_empty(home));
}

TEST(AnalyzerRun, ADeadProcessesExtractionDirectoryIsRemoved) {
    // The shell's process id is the one zvsh keeps across exec: a folder left
    // under that id holds a newer snapshot, which must not be read.
    TempDir home, data;
    std::string dir = bundle_dir(data.path());
    // `$$` is the shell's process id, and exec replaces the shell without changing it. The planted
    // snapshot is dated 2025-01-01, later than the bundle's own, so it would show in the listing
    // if it were read. Single quotes keep the shell from touching the JSON.
    std::string script = "d=\"$HOME/.zorvan/collectinfo/$$/old.tgz-extracted\"; mkdir -p \"$d\"; "
                         "echo '{\"2025-01-01 00:00:00 UTC\": {\"c\": {\"10.9.9.9:3000\": {\"zv_stat\": {}}}}}' > "
                         "\"$d/x_zvcinfo.json\"; exec " ZVSH_BINARY " --no-config-file -c -f " +
                         dir + " -e list";
    test::RunOptions o;
    o.env["HOME"] = home.path();
    auto r = test::run_program("/bin/sh", {"-c", script}, o);
    // The whole output is compared, so an extra line from the planted snapshot would fail the
    // test.
    EXPECT_EQ(r.out, kTs + ": " + dir + "\n") << r.err;
    EXPECT_TRUE(extraction_area_empty(home));
}

TEST(AnalyzerRun, HelpAndPager) {
    TempDir home, data;
    std::string dir = bundle_dir(data.path());
    auto help = analyzer(home, {"-f", dir, "-e", "help"});
    EXPECT_NE(help.out.find("Zorvan Admin."), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("list"), std::string::npos);
    EXPECT_NE(help.out.find("Turn terminal pager on or off"), std::string::npos);
    EXPECT_EQ(help.out.find("Displays the documentation"), std::string::npos);  // help hides itself

    // Several commands in one -e, separated by semicolons. Finding the `list` line shows that the
    // pager commands before it did not stop the sequence.
    auto pager = analyzer(home, {"-f", dir, "-e", "pager on; pager scroll; pager off; list"});
    EXPECT_NE(pager.out.find(kTs + ": " + dir), std::string::npos) << pager.err;
    EXPECT_EQ(pager.status, 0);
    // An unknown word after `pager` gives the pager's own help on standard output, the error on
    // standard error, and status 2.
    auto bad = analyzer(home, {"-f", dir, "-e", "pager sideways"});
    EXPECT_NE(bad.out.find("on          Enables output paging. Similar to linux 'less'"), std::string::npos);
    EXPECT_NE(bad.err.find("ERROR: sideways: command not found."), std::string::npos) << bad.err;
    EXPECT_EQ(bad.status, 2);
}

TEST(AnalyzerRun, InteractiveGreetingAndExit) {
    TempDir home, data;
    std::string tgz = test::archive_bundle_dir(bundle_dir(data.path()));
    {
        // HOME is set inside the command line that tmux runs. The pane is wide so that the
        // greeting's lines, which are matched whole, do not wrap.
        test::TmuxSession t("zvsh-analyzer", "HOME='" + home.path() + "' " ZVSH_BINARY " --no-config-file -c -f " + tgz,
                            160, 40);
        ASSERT_TRUE(t.ok());
        // The prompt comes after the greeting, so once it shows, the screen captured next holds
        // the complete greeting.
        ASSERT_TRUE(t.wait_for("Collectinfo-analyzer>")) << t.screen();
        std::string s = t.screen();
        EXPECT_NE(s.find("Zorvan Collectinfo Shell, version "), std::string::npos) << s;
        EXPECT_NE(s.find(" 1: collect_info_20240301_101502.tgz (" + kTs + ")\n"), std::string::npos) << s;
        // The pane shows each tab as blanks up to the next stop.
        EXPECT_NE(s.find("        Found 3 nodes\n"), std::string::npos) << s;
        EXPECT_NE(s.find("        Online:  10.0.0.1:3000, 10.0.0.2:3000, 10.0.0.3:3000\n"), std::string::npos);
        EXPECT_NE(s.find("        Collected by:  zvsh 9.2.1\n"), std::string::npos);
        EXPECT_FALSE(extraction_area_empty(home));  // the bundle is unpacked while the shell runs
        // Quoted text is typed as it stands, while bare words such as Tab and Enter are key names.
        // The completed word must appear before Enter is sent, or the command could run half
        // typed.
        t.keys("'li' Tab");
        ASSERT_TRUE(t.wait_for("Collectinfo-analyzer> list")) << t.screen();
        t.keys("Enter");
        ASSERT_TRUE(t.wait_for(kTs + ": " + tgz)) << t.screen();
        // No Tab this time: the shell has to accept the shortened word as `exit`.
        t.keys("'exi' Enter");
        ASSERT_TRUE(t.gone()) << t.screen();
    }
    // Checked only after the session has ended, since the unpacked bundle stays in place for as
    // long as the shell runs.
    EXPECT_TRUE(extraction_area_empty(home));
    EXPECT_TRUE(fs::exists(home.path() + "/.zorvan/admin_collectinfo_analyzer_history"));
}

// ---------------------------------------------------------------- the diagnostics banner

// This build's version, as `-V` prints it.
std::string binary_version() {
    auto r = test::run_zvsh({"-V"});
    size_t at = r.out.find("Version ");
    // Takes the text between "Version " (8 characters) and the end of that line. For "Version
    // 9.2.1" at position 0 the newline is at 13, and 13 - 0 - 8 leaves the 5 characters "9.2.1".
    // Without the word the result is empty.
    return at == std::string::npos ? "" : r.out.substr(at + 8, r.out.find('\n', at) - at - 8);
}

// A bundle taken a minute ago by this very build, with its host files, so
// that the version match is all it reports; `edit` spoils it.
std::string fresh_bundle(const std::string& parent, std::function<void(Value&)> edit = nullptr) {
    std::time_t t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()) - 60;
    char ts[32];
    // gmtime matches the UTC suffix written into the text. The result is 23 characters plus the
    // terminator, so 32 bytes are enough.
    std::strftime(ts, sizeof ts, "%Y-%m-%d %H:%M:%S UTC", std::gmtime(&t));
    test::BundleShape shape;
    // The key depends on the clock, so tests using this bundle match ": " and the path instead of
    // a whole `list` line.
    shape.timestamps = {ts};
    shape.zvsh_version = binary_version();
    shape.config_file = true;
    shape.edit_snapshot = std::move(edit);
    std::string dir = parent + "/collect_info_fresh";
    test::write_bundle_dir(dir, shape);
    return dir;
}

// Returns a reference into `data`, so what a caller assigns through it changes the snapshot
// itself. It walks timestamp, then cluster, and stops at the first cluster found, which spares the
// edits from knowing the clock-based key.
Value& first_cluster(Value& data) {
    for (auto& [ts, clusters] : data.as_map())
        for (auto& [name, nodes] : clusters.as_map()) return nodes;
    throw std::logic_error("no cluster");
}

TEST(AnalyzerRun, ABundleWithoutServerDataFailsASingleCommand) {
    TempDir home, data;
    std::string dir = fresh_bundle(data.path(), [](Value& d) {
        // Each node stays in the cluster but keeps only its address under zv_stat. The nodes are
        // therefore still counted, giving "its 3 nodes", while none has server data.
        for (auto& [key, node] : first_cluster(d).as_map())
            node["zv_stat"] = Value(Map{{Value("meta_data"), Value(Map{{Value("ip"), key}})}});
    });
    auto r = analyzer(home, {"-f", dir, "-e", "list"});
    const std::string title = "Bundle contains no Zorvan data for any of its 3 nodes";
    // The finding is expected twice: once in the banner with its counts, and once more as the
    // closing error that goes with status 2.
    EXPECT_NE(r.err.find("\nCollectinfo Bundle Diagnostics (1 error, 1 info)\n ERROR: " + title + "\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(" INFO: Collected by zvsh " + binary_version() + "\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ERROR: " + title + ". No command can report anything from this bundle.\n"), std::string::npos)
        << r.err;
    // Standard error is captured here, not shown on a terminal, so it must hold no escape
    // character. The interactive test below expects the colours.
    EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
    EXPECT_NE(r.out.find(": " + dir + "\n"), std::string::npos);  // the command itself still runs
    EXPECT_EQ(r.status, 2);

    // A healthy bundle prints the version finding and leaves the status alone.
    TempDir other;
    // A separate parent is needed because fresh_bundle always uses the same folder name and would
    // otherwise write into the spoiled bundle.
    auto ok = analyzer(home, {"-f", fresh_bundle(other.path()), "-e", "list"});
    EXPECT_NE(ok.err.find("\nCollectinfo Bundle Diagnostics (1 info)\n INFO: Collected by zvsh "), std::string::npos)
        << ok.err;
    EXPECT_EQ(ok.status, 0);
}

TEST(AnalyzerRun, TheBannerFollowsTheInteractiveGreeting) {
    TempDir home, clean_parent, bad_parent;
    const std::string version = binary_version();
    std::string clean = fresh_bundle(clean_parent.path());
    std::string bad = fresh_bundle(bad_parent.path(), [](Value& d) {
        // Only node 0 and only the namespace "test" are changed, which is where "test (1 of 3
        // nodes)" in the expected banner comes from.
        first_cluster(d)[test::node_key(0)]["zv_stat"]["statistics"]["namespace"]["test"]["service"]["stop_writes"] =
            "true";
    });
    {
        test::TmuxSession t("zvsh-banner-clean", "HOME='" + home.path() + "' " ZVSH_BINARY " --no-config-file -c -f " +
                                                     clean, 200, 40);
        ASSERT_TRUE(t.ok());
        ASSERT_TRUE(t.wait_for("Collectinfo-analyzer>")) << t.screen();
        std::string s = t.screen();
        // Nothing but the version match: the greeting ends with its own line.
        EXPECT_NE(s.find("Collected by:  zvsh " + version + "\n\nCollectinfo-analyzer>"), std::string::npos) << s;
        EXPECT_EQ(s.find("Collectinfo Bundle Diagnostics"), std::string::npos) << s;
        t.keys("'exit' Enter");
        ASSERT_TRUE(t.gone());
    }
    {
        test::TmuxSession t("zvsh-banner-bad", "HOME='" + home.path() + "' " ZVSH_BINARY " --no-config-file -c -f " + bad,
                            200, 40);
        ASSERT_TRUE(t.ok());
        ASSERT_TRUE(t.wait_for("Collectinfo-analyzer>")) << t.screen();
        std::string s = t.screen();
        // The interactive banner leaves out the version finding, so its heading counts "1 error"
        // alone, where a single command would add "1 info". The greeting has already named the
        // version.
        EXPECT_NE(s.find("Collected by:  zvsh " + version +
                         "\n\nCollectinfo Bundle Diagnostics (1 error)\n"
                         " ERROR: This cluster was in stop-writes when the bundle was collected\n"
                         "   Namespaces in stop-writes: test (1 of 3 nodes).\n"),
                  std::string::npos)
            << s;
        EXPECT_EQ(s.find("INFO: Collected by"), std::string::npos) << s;
        // Captures the pane again with its styling kept: code 1 is bold, expected on the heading,
        // and 91 is bright red, expected on the error line.
        std::string styled = t.screen(true);
        EXPECT_NE(styled.find("\x1b[1mCollectinfo Bundle Diagnostics (1 error)"), std::string::npos) << styled;
        EXPECT_NE(styled.find("\x1b[91mERROR: This cluster was in stop-writes"), std::string::npos) << styled;
        t.keys("'exit' Enter");
        ASSERT_TRUE(t.gone());
    }
}

}  // namespace analyzer_e2e_test
}  // namespace zv
