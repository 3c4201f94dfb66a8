// Local system information: bundle paths, the host command table, the
// cloud probes against a loopback metadata fake, the archive and the whole
// sysinfo file with stub host commands.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <archive.h>
#include <archive_entry.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "lib/live_cluster/collectinfo/sysinfo.h"
#include "lib/utils/util.h"
#include "tests/collectinfo/metadata_fake.h"
#include "tests/support/process.h"

namespace zv::collectinfo {
namespace sysinfo_test {

namespace fs = std::filesystem;
using test::MetadataFake;

SysInfoSettings fake_settings(const std::string& base) {
    SysInfoSettings s;
    s.aws_base = s.gce_base = s.azure_base = base;
    s.interface_pause = std::chrono::milliseconds(1);
    return s;
}

TEST(CollectinfoPaths, NamesFromTimeAndPrefix) {
    const std::time_t t = 1709288102;  // 2024-03-01 10:15:02 UTC
    struct Case {
        const char* prefix;
        const char* dir;
    };
    const Case cases[] = {{"", "/tmp/collect_info_20240301_101502"},
                          {"run-", "/tmp/run-collect_info_20240301_101502"},
                          {"run", "/tmp/run_collect_info_20240301_101502"},
                          {"  run_ ", "/tmp/run_collect_info_20240301_101502"}};
    for (const auto& c : cases) {
        auto info = collectinfo_path_names(t, c.prefix);
        EXPECT_EQ(info.cf_dir, c.dir) << c.prefix;
        EXPECT_EQ(info.files_prefix, "20240301_101502_");
    }
    EXPECT_EQ(collectinfo_path_names(t, "run").log_dir, "/tmp/run_collect_logs_20240301_101502");
}

TEST(CollectinfoPaths, DirectoryIsPrivateAndNeverReused) {
    const std::time_t t = 946684800 + (::getpid() % 100000);
    const std::string prefix = "zvtest" + std::to_string(::getpid());
    auto info = get_collectinfo_path(t, prefix);
    struct stat st{};
    ASSERT_EQ(::stat(info.cf_dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_THROW(get_collectinfo_path(t, prefix), fs::filesystem_error);
    fs::remove_all(info.cf_dir);
}

TEST(CollectinfoSystemCommands, TableForPortAndUser) {
    auto rows = get_system_commands(4000);
    ASSERT_EQ(rows.size(), 45u);
    EXPECT_EQ(rows[0].command, "hostname -I");
    EXPECT_EQ(rows[0].alternatives, std::vector<std::string>{"hostname"});
    EXPECT_EQ(rows[39].command, "ss -ant state time-wait '( sport = :4000 or dport = :4000 )' | tail -n +2 | wc -l");
    EXPECT_EQ(rows[42].alternatives, std::vector<std::string>{"netstat -ant | grep 4000 | grep LISTEN | wc -l"});
    bool any_sudo = false;
    for (const auto& r : rows) any_sudo |= r.command.find("sudo ") != std::string::npos;
    EXPECT_EQ(any_sudo, ::getuid() != 0);
    if (::getuid() == 0) {
        EXPECT_EQ(rows[12].command,
                  "fdisk -l |grep Disk |grep dev | cut -d \" \" -f 2 | cut -d \":\" -f 1 | xargs hdparm -I 2>/dev/null");
    }
}

TEST(CollectinfoCloudProbes, AwsWalkSkipsCredentials) {
    MetadataFake fake({
        {"/latest/meta-data", {200, "ami-id\nplacement/\niam/\n"}},
        {"/latest/meta-data/ami-id", {200, "ami-0abc"}},
        {"/latest/meta-data/placement", {200, "availability-zone"}},
        {"/latest/meta-data/placement/availability-zone", {200, "zone-1a"}},
        {"/latest/meta-data/iam", {200, "security-credentials/\ninfo"}},
        {"/latest/meta-data/iam/security-credentials", {200, "SECRET-ROLE"}},
        {"/latest/meta-data/iam/info", {200, "profile-x"}},
    });
    std::string text = aws_probe(fake_settings(fake.base()));
    EXPECT_EQ(text, "['AWS']\nRequesting . . . " + fake.base() +
                        "/latest/meta-data\nSuccess! Resp: ami-id\nami-0abc\n\n"
                        "placement/availability-zone\nzone-1a\n\niam/info\nprofile-x\n\n");
    for (const auto& r : fake.requests()) EXPECT_EQ(r.find("credential"), std::string::npos) << r;
}

TEST(CollectinfoCloudProbes, FailuresStayInsideTheirSection) {
    MetadataFake fake({
        {"/latest/meta-data", {301, "", "Location: http://10.1.2.3/\r\n"}},
        {"/computeMetadata/v1/instance", {500, "no"}},
        {"/metadata/instance?api-version=2017-04-02", {204, ""}},
    });
    auto s = fake_settings(fake.base());
    std::string aws = aws_probe(s);
    EXPECT_NE(aws.find("\nFailed! Exception: "), std::string::npos) << aws;
    EXPECT_NE(aws.find("Redirects disabled for cloud magic urls\n"), std::string::npos) << aws;
    EXPECT_NE(aws.find("Checking [['lsb_release -a', 'ls /etc|grep release|xargs -I f cat /etc/f']] for Amazon"),
              std::string::npos);
    std::string gce = gce_probe(s);
    EXPECT_NE(gce.find("Failed! Exception: 500"), std::string::npos) << gce;
    EXPECT_TRUE(gce.ends_with("Could not determine if node is in GCE, check lsb_release, kernel name and dmesg manually"));
    EXPECT_EQ(azure_probe(s), "['Azure']\nRequesting . . . " + fake.base() +
                                  "/metadata/instance?api-version=2017-04-02\nFailed! Response Code: 204\n"
                                  "Could not determine if node is in Azure, check lsb_release, kernel name and dmesg "
                                  "manually");
    // Nobody listening: the request fails quickly and says so.
    std::string closed = azure_probe(fake_settings("http://127.0.0.2:9"));
    EXPECT_NE(closed.find("Failed! Exception: "), std::string::npos) << closed;
}

TEST(CollectinfoCloudProbes, GceSkipsTokensAndAzureIsSorted) {
    MetadataFake fake({
        {"/computeMetadata/v1/instance", {200, "hostname\nservice-accounts/\nattributes/\nzone\nidentity\n"}},
        {"/computeMetadata/v1/instance/hostname", {200, "h1"}},
        {"/computeMetadata/v1/instance/zone", {200, "z1"}},
        {"/computeMetadata/v1/instance/service-accounts/", {200, "default/"}},
        {"/metadata/instance?api-version=2017-04-02", {200, R"({"b": 1, "a": {"z": 2, "y": [1]}})"}},
    });
    auto s = fake_settings(fake.base());
    EXPECT_EQ(gce_probe(s), "['GCE']\nRequesting . . . " + fake.base() +
                                "/computeMetadata/v1/instance\nSuccess! Resp: hostname\nh1\n\nzone\nz1\n\n");
    for (const auto& r : fake.requests()) {
        EXPECT_NE(r.find("Metadata-Flavor: Google"), std::string::npos);
        EXPECT_EQ(r.find("service-accounts"), std::string::npos) << r;
        EXPECT_EQ(r.find("identity"), std::string::npos) << r;
    }
    std::string azure = azure_probe(s);
    EXPECT_NE(azure.find("Success! Resp: {\n    \"a\": {\n        \"y\": [\n            1\n        ],\n        \"z\": 2\n"
                         "    },\n    \"b\": 1\n}"),
              std::string::npos)
        << azure;
}

std::vector<std::string> archive_members(const std::string& path, const std::string& inner = "",
                                         std::string* inner_text = nullptr) {
    std::vector<std::string> names;
    struct archive* a = archive_read_new();
    archive_read_support_filter_all(a);
    archive_read_support_format_all(a);
    if (archive_read_open_filename(a, path.c_str(), 10240) != ARCHIVE_OK) return names;
    struct archive_entry* e;
    while (archive_read_next_header(a, &e) == ARCHIVE_OK) {
        names.push_back(archive_entry_pathname(e));
        if (inner_text && names.back() == inner) {
            char buf[4096];
            la_ssize_t n;
            while ((n = archive_read_data(a, buf, sizeof buf)) > 0) inner_text->append(buf, n);
        }
    }
    archive_read_free(a);
    return names;
}

TEST(CollectinfoArchive, LargeFilesZippedThenPacked) {
    test::TempDir tmp;
    const std::string dir = tmp.path() + "/collect_info_20240301_101502";
    fs::create_directories(dir + "/sub");
    std::string big(2 * 1024 * 1024, 'x');
    big.replace(0, 5, "start");
    std::ofstream(dir + "/20240301_101502_zvcinfo.json") << big;
    std::ofstream(dir + "/sub/edge.log") << std::string(1048575, 'y');
    std::ofstream(dir + "/already.gz") << std::string(1048576 * 2, 'z');

    auto [archive, ok] = archive_dir(dir);
    ASSERT_TRUE(ok);
    EXPECT_EQ(archive, dir + ".tgz");
    EXPECT_FALSE(fs::exists(dir + "/20240301_101502_zvcinfo.json"));
    EXPECT_TRUE(fs::exists(dir + "/sub/edge.log"));
    struct stat st{};
    ::stat(archive.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::string zipped;
    auto inner = archive_members(dir + "/20240301_101502_zvcinfo.json.zip", "20240301_101502_zvcinfo.json", &zipped);
    EXPECT_EQ(inner, std::vector<std::string>{"20240301_101502_zvcinfo.json"});
    EXPECT_EQ(zipped, big);

    std::string member = dir.substr(1);
    auto members = archive_members(archive);
    for (const char* name : {"/20240301_101502_zvcinfo.json.zip", "/sub/edge.log", "/already.gz"})
        EXPECT_NE(std::find(members.begin(), members.end(), member + name), members.end()) << name;
    // tar reads it the same way.
    auto [listing, err] = shell_command({"tar", "-tzf", archive});
    EXPECT_NE(listing.find(member + "/sub/edge.log"), std::string::npos) << listing << err;

    // A second run never overwrites the archive; empty or missing ones fail.
    EXPECT_FALSE(archive_dir(dir).second);
    fs::create_directories(tmp.path() + "/empty");
    EXPECT_FALSE(archive_dir(tmp.path() + "/empty").second);
    EXPECT_FALSE(fs::exists(tmp.path() + "/empty.tgz"));
    EXPECT_FALSE(archive_dir(tmp.path() + "/absent").second);
}

// Stub host commands first on the search path, so the sampling commands
// return at once and sudo never asks for a password.
class StubPath {
public:
    StubPath() {
        for (const char* name : {"iostat", "mpstat", "top", "sar", "lshw", "dmidecode"})
            make(name, std::string("echo stub ") + name);
        make("sudo", "echo 'sudo: stubbed out' >&2; exit 1");
        saved_ = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (dir_.path() + ":" + saved_).c_str(), 1);
    }
    ~StubPath() { ::setenv("PATH", saved_.c_str(), 1); }
    const std::string& dir() const { return dir_.path(); }

private:
    void make(const std::string& name, const std::string& body) {
        std::string path = dir_.write(name, "#!/bin/sh\n" + body + "\n");
        ::chmod(path.c_str(), 0755);
    }
    test::TempDir dir_;
    std::string saved_;
};

TEST(CollectinfoSysinfo, WholeFileWithHeader) {
    StubPath stubs;
    MetadataFake fake({{"/latest/meta-data", {404, ""}}});
    test::TempDir tmp;
    const std::string out = tmp.path() + "/x_sysinfo.log";
    auto failed = collect_sys_info(3000, "2024-03-01 10:15:02 UTC\n", out, fake_settings(fake.base()));
    std::string text = test::read_file(out);
    EXPECT_TRUE(text.starts_with("2024-03-01 10:15:02 UTC\n\n====ZVCOLLECTINFO====\nhostname -I\n")) << text.substr(0, 200);
    size_t separators = 0;
    for (size_t at = 0; (at = text.find("\n====ZVCOLLECTINFO====\n", at)) != std::string::npos; ++at) ++separators;
    EXPECT_EQ(separators, 45u + 8u);
    for (const char* title : {"['cpuinfo']", "['AWS']", "['GCE']", "['Azure']", "['lsof']", "['env_variables']",
                              "['ip -s link']"})
        EXPECT_NE(text.find(std::string("\n====ZVCOLLECTINFO====\n") + title), std::string::npos) << title;
    EXPECT_NE(text.find("stub iostat"), std::string::npos);
    if (::getuid() != 0) {
        EXPECT_NE(std::find(failed.begin(), failed.end(), "sudo lshw"), failed.end());
    }
}

// A collectinfo run that reaches no node archives the local system data
// alone, under the name a collection with nodes would have, and exits 1.
void expect_standalone_archive(const std::vector<std::string>& words, const std::string& name_start) {
    StubPath stubs;
    MetadataFake fake({});
    test::RunOptions opts;
    opts.env = {{"PATH", stubs.dir() + ":" + std::string(std::getenv("PATH"))},
                {"ZVSH_AWS_METADATA_URL", fake.base()},
                {"ZVSH_GCE_METADATA_URL", fake.base()},
                {"ZVSH_AZURE_METADATA_URL", fake.base()},
                {"ZVSH_COLLECTINFO_INTERFACE_PAUSE_MS", "1"}};
    opts.timeout_seconds = 90;
    std::vector<std::string> args = {"-h", "127.0.0.9:3999"};
    args.insert(args.end(), words.begin(), words.end());
    auto r = test::run_zvsh(args, opts);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("Collecting only System data. Not able to connect any cluster with"), std::string::npos)
        << r.err;
    const std::string marker = "Please provide file ";
    size_t at = r.err.find(marker);
    ASSERT_NE(at, std::string::npos) << r.out << r.err;
    std::string archive = r.err.substr(at + marker.size());
    archive = archive.substr(0, archive.find(" to Zorvan Support."));
    ASSERT_TRUE(archive.starts_with(name_start) && archive.ends_with(".tgz")) << archive;
    auto members = archive_members(archive);
    bool sysinfo = false;
    for (const auto& m : members) sysinfo |= m.ends_with("_sysinfo.log");
    EXPECT_TRUE(sysinfo);
    fs::remove_all(archive.substr(0, archive.size() - 4));
    fs::remove(archive);
}

TEST(CollectinfoSysinfo, StandaloneRunWithoutClusterArchivesAndExitsOne) {
    expect_standalone_archive({"-e", "collectinfo"}, "/tmp/collect_info_");
}

TEST(CollectinfoSysinfo, StandaloneRunTakesTheOutputPrefix) {
    const std::string prefix = "solo" + std::to_string(::getpid());
    expect_standalone_archive({"-e", "collectinfo --output-prefix '" + prefix + "'"}, "/tmp/" + prefix + "_collect_info_");
}

}  // namespace sysinfo_test
}  // namespace zv::collectinfo
