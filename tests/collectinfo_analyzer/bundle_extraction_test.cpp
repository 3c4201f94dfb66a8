// Safe extraction: hostile archives are refused whole, with nothing written
// outside the destination and no staging directory left; ordinary bundles
// of every format, nested ones too, land inside.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "lib/collectinfo_analyzer/collectinfo_handler/bundle_extraction.h"
#include "tests/support/bundle_writer.h"
#include "tests/support/log_capture.h"
#include "tests/support/process.h"

namespace zv {
namespace bundle_extraction_test {

namespace fs = std::filesystem;
using test::ArchiveFormat;
using test::ArchiveMember;
using K = ArchiveMember::Kind;

// LogCapture is given this name, so it must match the logger the extractor writes to. With another
// name the checks for a warning would fail, and the check that no warning was logged would pass
// without testing anything.
const char* kLogger = "lib.collectinfo_analyzer.collectinfo_handler.bundle_extraction";

// Every path below `root`, relative to it, sorted.
std::vector<std::string> tree(const std::string& root) {
    std::vector<std::string> out;
    // With an error code the constructor does not throw: a root that is missing or cannot be
    // opened gives the end iterator, hence an empty list. The iterator does not follow directory
    // links, so a link is listed by its own name and nothing below it is.
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
        out.push_back(it->path().lexically_relative(root).string());
    // Directory order is unspecified, and callers compare the result with ==, so the expected
    // lists must be written in sorted order too.
    std::sort(out.begin(), out.end());
    return out;
}

// Matches the whole relative path; holds() further down matches the last component only.
bool contains(const std::vector<std::string>& v, const std::string& s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

// The room's folders sit one level below a private directory, so anything
// that climbs out of the destination shows up there.
struct Room {
    // Members are initialised in declaration order and each path is built from the one above it,
    // so base must stay first.
    test::TempDir base;
    std::string dir = base.path() + "/room";
    std::string in = dir + "/in";
    std::string dest = dir + "/dest";
    Room() {
        fs::create_directories(in);
        fs::create_directories(dest);
    }
    // The name and the format are independent: a ZIP may be written as "bundle.tgz". Returns the
    // full path, which the extractor's warnings repeat.
    std::string archive(const std::string& name, ArchiveFormat f, const std::vector<ArchiveMember>& m) const {
        std::string path = in + "/" + name;
        test::write_archive(path, f, m);
        return path;
    }
    // Nothing of the test escaped: the room holds only its two folders.
    bool nothing_outside() const {
        // The tree of base holds the room's own folder plus everything in it. With in,
        // in/bundle.tgz and dest that is 4 against 1 + 3; a file that climbed up to base makes it
        // 5 against 4.
        if (tree(base.path()).size() != 1 + tree(dir).size()) return false;
        // The count above cannot see an entry created directly in the room, since it raises both
        // sides by one. A member '../x' written relative to dest would land here.
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().filename() != "in" && e.path().filename() != "dest") return false;
        // The input folder holds the archives, so its contents cannot be checked as a whole. Only
        // the name the escaping members use is looked for.
        return !fs::exists(in + "/x");
    }
    // Searches whole relative paths, so a staging directory is found at any depth, and also
    // through the files inside it.
    bool no_staging_left() const {
        for (const auto& p : tree(dest))
            if (p.find(".extracting-") != std::string::npos) return false;
        return true;
    }
};

// One refused archive. The reason has to follow "Could not extract <path>: " in the log, so a
// refusal on other grounds fails the case.
struct HostileCase {
    const char* what;
    ArchiveFormat format;
    std::vector<ArchiveMember> members;
    const char* reason;  // the end of the warning
};

TEST(BundleExtraction, HostileArchivesAreRefusedWhole) {
    std::vector<ArchiveMember> nine;
    for (int i = 1; i <= 9; ++i) nine.push_back(ArchiveMember::file("ok" + std::to_string(i), "data"));
    // The bad member comes last on purpose: an extractor that wrote members straight to their
    // final place would already have left ok1 to ok9 behind.
    std::vector<ArchiveMember> bad_tenth = nine;
    bad_tenth.push_back(ArchiveMember::file("../x", "escaped"));

    // Two cases depend on what the members do together. Taken alone, 'q/..' comes back to the
    // destination, but once q links to '.', it means the destination's parent. And if the link 'd'
    // could replace the directory 'd', members below that name would go wherever the link points.
    std::vector<HostileCase> cases = {
        {"a parent escape", ArchiveFormat::TarGz, {ArchiveMember::file("../x", "escaped")},
         "'../x' would be extracted outside the destination"},
        {"a deeper parent escape", ArchiveFormat::Tar, {ArchiveMember::file("a/../../x", "escaped")},
         "'a/../../x' would be extracted outside the destination"},
        {"a link to /etc/passwd", ArchiveFormat::TarGz, {ArchiveMember::symlink("passwd", "/etc/passwd")},
         "'passwd' is a link to an absolute path"},
        {"a relative link out", ArchiveFormat::TarXz, {ArchiveMember::symlink("up", "../../x")},
         "'up' would link to '../../x', which is outside the destination"},
        {"a name through a link", ArchiveFormat::TarGz,
         {ArchiveMember::symlink("link", "."), ArchiveMember::file("link/../../x", "escaped")},
         "'link/../../x' would be extracted outside the destination"},
        {"a link that climbs once a later link exists", ArchiveFormat::TarGz,
         {ArchiveMember::symlink("e", "q/.."), ArchiveMember::symlink("q", ".")},
         "'e' would link to 'q/..', which is outside the destination"},
        {"a link replacing a directory", ArchiveFormat::TarGz,
         {ArchiveMember::dir("d"), ArchiveMember::symlink("d", ".")},
         "'d' would replace an entry of the same name"},
        {"a hard link out", ArchiveFormat::TarBz2, {ArchiveMember::hardlink("h", "../../etc/passwd")},
         "'h' would link to '../../etc/passwd', which is outside the destination"},
        {"a hard link to nothing extracted", ArchiveFormat::TarGz, {ArchiveMember::hardlink("h", "missing")},
         "'h' is a hard link to 'missing', which is no extracted file"},
        {"a device", ArchiveFormat::TarGz, {{"null", K::CharDevice}}, "'null' is a special file"},
        {"a FIFO", ArchiveFormat::Tar, {{"pipe", K::Fifo}}, "'pipe' is a special file"},
        {"a bad tenth member", ArchiveFormat::TarGz, bad_tenth, "'../x' would be extracted outside the destination"},
    };
    for (const auto& c : cases) {
        // A fresh room for each case, so that what one case leaves behind cannot fail or hide the
        // next.
        Room room;
        std::string path = room.archive("bundle.tgz", c.format, c.members);
        test::LogCapture log(kLogger);
        BundleExtractor extractor;
        EXPECT_FALSE(extractor.extract_archive(path, room.dest)) << c.what;
        EXPECT_TRUE(log.contains("Could not extract " + path + ": " + c.reason)) << c.what << "\n" << log.text();
        EXPECT_TRUE(log.contains("Extraction of " + path + " failed")) << c.what;
        // Staging directories are made below the destination, so an empty tree also shows that
        // none was left.
        EXPECT_EQ(tree(room.dest), std::vector<std::string>{}) << c.what;  // not even the first nine
        EXPECT_TRUE(room.nothing_outside()) << c.what;
    }
}

TEST(BundleExtraction, MembersThatLandInside) {
    // Each row states what a successful extraction leaves. The format matters as much as the name:
    // '../x' lands as 'x' from a ZIP, while the same name in a tar is refused in the test above.
    struct Case {
        const char* what;
        ArchiveFormat format;
        std::vector<ArchiveMember> members;
        std::vector<std::string> expected;  // below "bundle.tgz-extracted"
    };
    // In the last row the member order counts. 'sub/a' has to exist before the hard link 'h' to
    // it, and the link 's' before 's/b', which is written through it and so appears as 'sub/b'.
    // 'dangling' is accepted although its target never comes, because the target would lie inside.
    std::vector<Case> cases = {
        {"an absolute tar name", ArchiveFormat::TarGz, {ArchiveMember::file("/etc/x", "inside")}, {"etc", "etc/x"}},
        {"a ZIP parent escape", ArchiveFormat::Zip, {ArchiveMember::file("../x", "inside")}, {"x"}},
        {"a ZIP absolute name", ArchiveFormat::Zip, {ArchiveMember::file("/etc/x", "inside")}, {"etc", "etc/x"}},
        {"links that stay inside", ArchiveFormat::TarGz,
         {ArchiveMember::dir("sub"), ArchiveMember::file("sub/a", "a"), ArchiveMember::symlink("l", "sub/a"),
          ArchiveMember::symlink("dangling", "later/file"), ArchiveMember::hardlink("h", "sub/a"),
          ArchiveMember::symlink("s", "sub"), ArchiveMember::file("s/b", "through a link")},
         {"dangling", "h", "l", "s", "sub", "sub/a", "sub/b"}},
    };
    for (const auto& c : cases) {
        Room room;
        std::string path = room.archive("bundle.tgz", c.format, c.members);
        ASSERT_TRUE(BundleExtractor().extract_archive(path, room.dest)) << c.what;
        // The folder itself comes first, then its contents with the prefix added. The same prefix
        // on every entry keeps the sorted order, so {"etc", "etc/x"} can be compared with tree()
        // directly.
        std::vector<std::string> expected{"bundle.tgz-extracted"};
        for (const auto& e : c.expected) expected.push_back("bundle.tgz-extracted/" + e);
        EXPECT_EQ(tree(room.dest), expected) << c.what;
        EXPECT_TRUE(room.nothing_outside()) << c.what;
    }
}

TEST(BundleExtraction, PermissionsAreSanitised) {
    Room room;
    ArchiveMember setuid = ArchiveMember::file("tool", "#!/bin/sh\n");
    // Mode 04777 loses the setuid bit and the write bits of group and others, which leaves 0755.
    setuid.mode = 04777;
    ArchiveMember locked = ArchiveMember::file("locked", "data");
    // An owner without any access gets read and write back, so 0000 becomes 0600 and the extracted
    // file can be opened.
    locked.mode = 0000;
    ArchiveMember shared = ArchiveMember::file("shared", "data");
    // Dropping write for group and others turns 0677 into 0655; as the owner may not execute, the
    // remaining execute bits go too, giving 0644.
    shared.mode = 0677;
    std::string path = room.archive("p.tar", ArchiveFormat::Tar, {setuid, locked, shared});
    ASSERT_TRUE(BundleExtractor().extract_archive(path, room.dest));
    // The mask 07777 keeps the setuid, setgid and sticky bits in the result, otherwise a surviving
    // setuid bit would go unnoticed. If lstat fails, the zeroed struct gives mode 0, which matches
    // none of the expected values.
    auto mode = [&](const char* name) {
        struct stat st {};
        ::lstat((room.dest + "/p.tar-extracted/" + name).c_str(), &st);
        return st.st_mode & 07777;
    };
    EXPECT_EQ(mode("tool"), 0755u);
    EXPECT_EQ(mode("locked"), 0600u);
    EXPECT_EQ(mode("shared"), 0644u);  // no execute for others when the owner has none
}

TEST(BundleExtraction, LimitsRefuseTheArchive) {
    // Each row sets one limit and leaves the others at their defaults, so the reason in the log
    // shows which limit refused the archive.
    struct Case {
        const char* what;
        ExtractionLimits limits;
        std::vector<ArchiveMember> members;
        const char* reason;
    };
    ArchiveMember bomb{"zeros", K::File};
    // 64 MiB of zeros compress to very little, so the archive file itself is far below the 1 MiB
    // limit. It is the bytes written that must be counted, not the archive's size.
    bomb.zero_bytes = 64u << 20;
    std::vector<ArchiveMember> many;
    // Eleven members against a limit of ten. They are empty, so the byte limit cannot be what
    // stops them.
    for (int i = 0; i < 11; ++i) many.push_back(ArchiveMember::file("m" + std::to_string(i), ""));
    // A reserve of 2^62 bytes is more than a real file system has free, so the free space case is
    // refused on whatever machine runs the test.
    std::vector<Case> cases = {
        {"bytes", {.max_bytes = 1u << 20}, {bomb}, "extracting it would write more than 1048576 bytes for one bundle"},
        {"free space", {.free_space_reserve = uint64_t{1} << 62}, {ArchiveMember::file("f", "data")},
         "extracting it would leave less than 4611686018427387904 bytes free on the file system"},
        {"members", {.max_members = 10}, many, "it holds more than 10 members"},
    };
    for (const auto& c : cases) {
        Room room;
        std::string path = room.archive("big.tgz", ArchiveFormat::TarGz, c.members);
        test::LogCapture log(kLogger);
        EXPECT_FALSE(BundleExtractor(c.limits).extract_archive(path, room.dest)) << c.what;
        EXPECT_TRUE(log.contains("Could not extract " + path + ": " + c.reason)) << c.what << "\n" << log.text();
        EXPECT_EQ(tree(room.dest), std::vector<std::string>{}) << c.what;
    }
    // The byte budget is one opening's: two archives that fit alone do not both fit.
    Room room;
    std::string a = room.archive("a.tgz", ArchiveFormat::TarGz, {ArchiveMember::file("f", std::string(600, 'a'))});
    std::string b = room.archive("b.tgz", ArchiveFormat::TarGz, {ArchiveMember::file("f", std::string(600, 'b'))});
    // Each archive writes 600 bytes, under the limit of 1000. The extractor keeps its count
    // between calls, so the second would bring the total to 1200 and is refused.
    BundleExtractor one_opening({.max_bytes = 1000});
    EXPECT_TRUE(one_opening.extract_archive(a, room.dest));
    EXPECT_FALSE(one_opening.extract_archive(b, room.dest));
}

// A raised stop flag ends the opening as stopped, not as a refused archive:
// no warning, and the archive's staging directory is gone.
TEST(BundleExtraction, AStopEndsTheOpeningWithNothingLeft) {
    Room room;
    std::string path = room.archive("b.tgz", ArchiveFormat::TarGz,
                                    {ArchiveMember::file("a", "1"), ArchiveMember::file("b", "2")});
    // The flag is raised before the extraction begins, so the outcome does not depend on timing.
    // The extractor gets only its address, so the flag must outlive it.
    std::atomic<bool> stop{true};
    test::LogCapture log(kLogger);
    EXPECT_THROW(BundleExtractor({.stop = &stop}).extract_archive(path, room.dest), ExtractionStopped);
    // The entry point for whole inputs must pass the stop on too, where it would only log a
    // warning for a refused archive.
    EXPECT_THROW(BundleExtractor({.stop = &stop}).extract(path, room.dest), ExtractionStopped);
    EXPECT_EQ(tree(room.dest), std::vector<std::string>{});
    EXPECT_FALSE(log.contains("Could not extract")) << log.text();
    EXPECT_TRUE(room.nothing_outside());
}

// level1 holds level2 ... holds the data file at the deepest level.
std::string nested(const Room& room, int levels) {
    std::string inner = room.in + "/level" + std::to_string(levels) + ".tgz";
    test::write_archive(inner, ArchiveFormat::TarGz, {ArchiveMember::file("deep.json", "{}")});
    for (int l = levels - 1; l >= 1; --l) {
        std::string outer = room.in + "/level" + std::to_string(l) + (l % 2 ? ".tgz" : ".zip");
        test::write_archive(outer, l % 2 ? ArchiveFormat::TarGz : ArchiveFormat::Zip,
                            {ArchiveMember::file(fs::path(inner).filename().string(), test::read_file(inner))});
        // Once packed, the inner archive is deleted, so the input folder keeps only the outermost
        // one.
        fs::remove(inner);
        inner = outer;
    }
    return inner;
}

// Compares only the last path component, because a nested file lies below one "-extracted" folder
// per level.
bool holds(const std::vector<std::string>& files, const std::string& name) {
    return std::any_of(files.begin(), files.end(), [&](const auto& f) { return fs::path(f).filename() == name; });
}

// Each pass opens one level. Five passes reach deep.json in a five-level bundle; in a six-level
// one the fifth pass brings out level6.tgz, which stays packed. What was already extracted is
// kept, and the log says why it ends there.
TEST(BundleExtraction, NestingStopsAfterFivePasses) {
    {
        Room room;
        std::string top = nested(room, 5);
        BundleExtractor().extract(top, room.dest);
        EXPECT_TRUE(holds(tree(room.dest), "deep.json"));
    }
    Room room;
    std::string top = nested(room, 6);
    test::LogCapture log(kLogger);
    BundleExtractor().extract(top, room.dest);
    std::vector<std::string> files = tree(room.dest);
    EXPECT_FALSE(holds(files, "deep.json"));
    EXPECT_TRUE(holds(files, "level6.tgz"));
    EXPECT_TRUE(log.contains(": archives are nested more than 5 levels deep")) << log.text();
    EXPECT_TRUE(room.no_staging_left());
}

// A .tgz cut off anywhere, even inside its first header, is named as
// truncated, and nothing of it is kept.
TEST(BundleExtraction, ATruncatedArchiveIsSaidToBe) {
    // The payload must not compress. With plain zeros the whole archive could be shorter than the
    // 2000 bytes kept below, and that cut would cut nothing. The fixed start value gives the same
    // bytes on every run.
    std::string noise(200000, '\0');
    uint32_t x = 12345;
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 24);
    Room whole_room;
    const std::string whole =
        whole_room.archive("whole.tgz", ArchiveFormat::TarGz, {ArchiveMember::file("b_zvcinfo.json", noise)});
    const std::string bytes = test::read_file(whole);
    // The three cuts end inside the first tar header, early in the file's data and halfway through
    // the archive.
    for (size_t keep : {size_t{30}, size_t{2000}, bytes.size() / 2}) {
        Room room;
        const std::string path = room.in + "/cut.tgz";
        std::ofstream(path, std::ios::binary) << bytes.substr(0, keep);
        test::LogCapture log(kLogger);
        // extract() does not throw for a bad archive: it logs the reason and goes on, so the log
        // and the empty destination are what can be checked.
        BundleExtractor().extract(path, room.dest);
        EXPECT_TRUE(log.contains("Could not extract " + path + ": truncated archive")) << keep << "\n" << log.text();
        EXPECT_EQ(tree(room.dest), std::vector<std::string>{}) << keep;
    }
}

// A directory input is searched below its top level. Two archives of the same name from different
// folders must not share an output folder, so the second gets the suffix "-1"; a/ is taken before
// b/.
TEST(BundleExtraction, DirectoryInputsAndNames) {
    Room room;
    fs::create_directories(room.in + "/a");
    fs::create_directories(room.in + "/b");
    test::write_archive(room.in + "/a/bundle.tgz", ArchiveFormat::TarGz, {ArchiveMember::file("one", "1")});
    test::write_archive(room.in + "/b/bundle.tgz", ArchiveFormat::TarXz, {ArchiveMember::file("two", "2")});
    std::ofstream(room.in + "/notes.txt") << "not an archive";
    ASSERT_EQ(::mkfifo((room.in + "/pipe").c_str(), 0600), 0);  // never opened, so never hangs
    BundleExtractor().extract(room.in, room.dest);
    std::vector<std::string> files = tree(room.dest);
    EXPECT_TRUE(contains(files, "bundle.tgz-extracted/one")) << ::testing::PrintToString(files);
    EXPECT_TRUE(contains(files, "bundle.tgz-extracted-1/two"));

    Room plain;
    std::ofstream(plain.in + "/data.json") << "{}";
    // Neither 'made' nor 'here' exists yet, so the extractor has to create both levels.
    std::string fresh = plain.dest + "/made/here";
    BundleExtractor().extract(plain.in, fresh);
    EXPECT_TRUE(fs::is_directory(fresh));  // made even when nothing is extracted
    EXPECT_EQ(tree(fresh), std::vector<std::string>{});
    struct stat st {};
    ::stat(fresh.c_str(), &st);
    // The bundle's contents may be private, so the directory is open to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(BundleExtraction, ArchivesAreKnownByContent) {
    Room room;
    std::vector<ArchiveMember> one = {ArchiveMember::file("f", "data")};
    // The names give no hint of the format, or a wrong one such as "c.json" for a tar.xz, so only
    // the content can tell.
    for (auto [name, format] : std::vector<std::pair<std::string, ArchiveFormat>>{{"a.dat", ArchiveFormat::TarGz},
                                                                                   {"b", ArchiveFormat::TarBz2},
                                                                                   {"c.json", ArchiveFormat::TarXz},
                                                                                   {"d.log", ArchiveFormat::Zip},
                                                                                   {"e", ArchiveFormat::Tar}})
        EXPECT_TRUE(is_archive(room.archive(name, format, one))) << name;
    std::ofstream(room.in + "/text.json") << "{\"a\": 1}";
    EXPECT_FALSE(is_archive(room.in + "/text.json"));
    ASSERT_EQ(test::run_program("/bin/sh", {"-c", "echo hello | gzip > " + room.in + "/hello.gz"}).status, 0);
    EXPECT_FALSE(is_archive(room.in + "/hello.gz"));  // compressed, but not a tar
    ASSERT_EQ(::mkfifo((room.in + "/pipe").c_str(), 0600), 0);
    // Opening a FIFO that has no writer normally blocks, so an answer here also shows that
    // is_archive does not wait on one.
    EXPECT_FALSE(is_archive(room.in + "/pipe"));
    // A missing path is simply no archive, whereas a file that exists but cannot be read throws,
    // as checked at the end.
    EXPECT_FALSE(is_archive(room.in + "/missing"));
    // The system tar's own gzip archive.
    std::ofstream(room.in + "/payload.json") << "{}";
    // An archive not made by the test's own writer, so a mistake shared by that writer and the
    // reader would show.
    ASSERT_EQ(test::run_program("/bin/sh", {"-c", "cd " + room.in + " && tar -czf sys.tgz payload.json"}).status, 0);
    EXPECT_TRUE(is_archive(room.in + "/sys.tgz"));
    ASSERT_TRUE(BundleExtractor().extract_archive(room.in + "/sys.tgz", room.dest));
    EXPECT_TRUE(fs::exists(room.dest + "/sys.tgz-extracted/payload.json"));
    // Root may read a file of mode 0, so the error could not occur and the check is left out.
    if (::geteuid() != 0) {
        std::ofstream(room.in + "/locked") << "x";
        ::chmod((room.in + "/locked").c_str(), 0);
        EXPECT_THROW(is_archive(room.in + "/locked"), BundleFileSystemError);
    }
}

}  // namespace bundle_extraction_test
}  // namespace zv
