// The info command families of the fake nodes: exact reply texts built from structured
// fixture data, on both sides of each server-version gate, set-commands read back, and
// the error replies and unknown-command form.
#include "tests/e2e/support/fake_cluster.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zv::test {
namespace zvfake_vocab_test {

// All ZvfakeVocab tests start from this data. The namespace test is filled in richly, while bar
// has just one statistic and so shows what a node reports when roster, racks, bins, histograms or
// checkpoint data are absent. Several expected replies follow the order of the entries here, so
// reordering or adding entries changes them.
const char* const FIXTURE = R"json({"nodes": [{
  "name": "n1", "node_id": "A1", "build": "8.2.0.0",
  "statistics": {"cluster_size": 1, "uptime": 10},
  "config": {
    "service": {"proto-fd-max": 15000, "cluster-name": "c1"},
    "network": {"heartbeat": {"mode": "mesh", "interval": 150}},
    "security": {"privilege-refresh-period": 300, "log": {"report-violation": true}},
    "logging": {"/var/log/zv.log": {"misc": "info", "fabric": "warning"}, "stderr": {"any": "critical"}}},
  "namespaces": {
    "test": {
      "statistics": {"objects": 5, "stop_writes": false},
      "config": {"replication-factor": 2, "storage-engine": {"data-size": 1024}},
      "sets": {"demo": {"statistics": {"objects": 3}, "config": {"disable-eviction": false}}},
      "bins": {"bin_names": 2, "bin_names_quota": 32768, "names": ["a", "b"]},
      "sindexes": {"idx_a": {"set": "demo", "bin": "a", "type": "numeric", "exp_b64": "kAE=",
                             "statistics": {"entries": 3}}},
      "histograms": {"ttl": {"width": 10, "buckets": [1, 2, 3]},
                     "objsz": {"width": 16, "buckets": [4, 5]},
                     "object-size": {"units": "bytes", "ranges": {"[0-16)": 4, "[16-32)": 7}}},
      "roster": {"roster": [], "pending_roster": ["A1"], "observed_nodes": ["A1"]},
      "racks": {"1": ["A1"]}, "roster_racks": {"1": ["A1", "B2"]}, "rack_id": "1"},
    "bar": {"statistics": {"objects": 0}}},
  "latency": {"{test}-read": {"start": "10:00:00", "rows": [["10:00:10", "100.0", "5.00", "1.00", "0.00"]]}},
  "latencies": {"{test}-read": {"unit": "usec", "ops": "10.0", "buckets": ["1.0", "0.5", "0.0"]},
                "benchmarks-fabric": {"ops": "0.0", "buckets": ["0.0"]}},
  "udfs": {"f1.lua": "return 1"},
  "jobs": [{"module": "query", "trid": "123", "status": "active"},
           {"module": "scan", "trid": "7", "status": "active"}],
  "masking": [{"ns": "test", "set": "demo", "bin": "a", "type": "string", "function": "redact"}],
  "user_agents": [{"user-agent": "dTE=", "count": 2}],
  "health_outliers": [{"id": "A1", "category": "node", "reason": "slow"}],
  "best_practices": ["a", "b"],
  "checkpoint": {"namespaces": {"test": {"files_total": 2}}, "files_per_poll": 1},
  "feature_key": {"feature-a": "true"},
  "xdr": {"config": {"src-id": 1}, "statistics": {"lag": 0},
          "dcs": {"east": {"config": {"auth-mode": "none"}, "statistics": {"in_queue": 4},
                           "nodes": ["127.0.0.9:3000"],
                           "namespaces": {"test": {"config": {"ship-only-specified-sets": false},
                                                   "statistics": {"lag": 1},
                                                   "filter": {"exp": "plain", "b64_exp": "cGxhaW4="}}}}}}
}]})json";

// One request on a node of one build: the expected value, or nullptr when the build does
// not have the request form (a reply without payload).
struct Case {
    // Set on the running node before the request is sent. Rows can move up and down between
    // builds, and the data keeps the changes made by earlier rows.
    const char* build;
    const char* request;
    // An empty text differs from nullptr: the node knows the request and answers with the request,
    // a tab and a newline, whereas nullptr expects no bytes of payload.
    const char* value;
};

class ZvfakeVocab : public ::testing::Test {
protected:
    void SetUp() override {
        ZV_REQUIRE_FAKE_NODES();
        // GoogleTest builds a new fixture object for each test, so changes made by set-commands
        // last for one test and the next one starts again from FIXTURE.
        cluster_.start(FIXTURE);
    }

    // Adds the final newline, so a caller can pass several commands separated by newlines but must
    // not end the last one.
    std::string ask(const std::string& request) const {
        return ask_info(cluster_.address("n1"), cluster_.port("n1"), request + "\n");
    }

    // Sends the rows in order to one node, so a row may depend on what earlier rows changed.
    // Moving, removing or inserting a row can alter the expected values further down.
    void run(const std::vector<Case>& cases) {
        for (const auto& c : cases) {
            // A failed assertion here leaves run() and skips its remaining rows, since they would
            // be asked of the wrong build.
            ASSERT_EQ(cluster_.control(std::string("build n1 ") + c.build), "ok");
            // The reply repeats the whole request, parameters included, in front of the tab. For
            // log/0 the expected text is log/0, a tab, misc:info;fabric:warning and a newline.
            std::string want = c.value ? std::string(c.request) + "\t" + c.value + "\n" : std::string();
            EXPECT_EQ(ask(c.request), want) << c.build << " " << c.request;
        }
    }

    FakeCluster cluster_;
};

// Missing things are reported in different ways: an unknown namespace gives type=unknown in the
// namespace command but error 20 in the sets command, and an unknown set gives error 2. A set line
// holds the statistics first and then the configuration of the set.
TEST_F(ZvfakeVocab, Statistics) {
    run({
        {"8.2.0.0", "statistics", "cluster_size=1;uptime=10"},
        {"8.2.0.0", "namespaces", "test;bar"},
        {"8.2.0.0", "namespace/test", "objects=5;stop_writes=false"},
        {"8.2.0.0", "namespace/nope", "type=unknown"},
        {"8.2.0.0", "sets", "ns=test:set=demo:objects=3:disable-eviction=false;"},
        {"8.2.0.0", "sets/test/demo", "ns=test:set=demo:objects=3:disable-eviction=false;"},
        {"8.2.0.0", "sets/test/nope", "ERROR:2:set not found"},
        {"8.2.0.0", "sets/nope/demo", "ERROR:20:namespace not found"},
        {"8.2.0.0", "health-outliers", "id=A1:category=node:reason=slow"},
        {"5.7.0.0", "best-practices", "failed_best_practices=a,b"},
        {"5.6.9.9", "best-practices", nullptr},
        {"6.4.0.2", "bins", "test:bin_names=2,bin_names_quota=32768,a,b;bar:;"},
        {"7.0.0.1", "bins", nullptr},
    });
}

// Nested objects are flattened into dotted names, so mode inside heartbeat becomes
// heartbeat.mode=mesh. Without a context the service section is returned. Log sinks are numbered
// by their position in the logging object, which makes /var/log/zv.log 0 and stderr 1, with 2 out
// of range.
TEST_F(ZvfakeVocab, Configuration) {
    run({
        {"8.2.0.0", "get-config:", "proto-fd-max=15000;cluster-name=c1"},
        {"8.2.0.0", "get-config:context=service", "proto-fd-max=15000;cluster-name=c1"},
        {"8.2.0.0", "get-config:context=network", "heartbeat.mode=mesh;heartbeat.interval=150"},
        {"8.2.0.0", "get-config:context=security", "privilege-refresh-period=300;log.report-violation=true"},
        {"8.2.0.0", "get-config:context=nope", "ERROR:4:invalid context"},
        {"7.2.0.0", "get-config:context=namespace;namespace=test", "replication-factor=2;storage-engine.data-size=1024"},
        {"7.2.0.0", "get-config:context=namespace;id=test", "ERROR:4:invalid parameter"},
        {"7.1.0.0", "get-config:context=namespace;id=test", "replication-factor=2;storage-engine.data-size=1024"},
        {"7.1.0.0", "get-config:context=namespace;namespace=test", "ERROR:4:invalid parameter"},
        {"7.1.0.0", "get-config:context=namespace;id=nope", "ERROR:20:namespace not found"},
        {"8.2.0.0", "logs", "0:/var/log/zv.log;1:stderr"},
        {"8.2.0.0", "log/0", "misc:info;fabric:warning"},
        {"8.2.0.0", "log/1", "any:critical"},
        {"8.2.0.0", "log/2", "ERROR:4:log sink not found"},
    });
}

// Each accepted change has to show up in the matching get command, and dotted names address nested
// values. An unknown name such as no-such is refused and does not appear as a new entry.
TEST_F(ZvfakeVocab, SetConfigReadsBack) {
    run({
        {"8.2.0.0", "set-config:context=service;proto-fd-max=20000", "ok"},
        {"8.2.0.0", "get-config:context=service", "proto-fd-max=20000;cluster-name=c1"},
        {"8.2.0.0", "set-config:context=service;no-such=1", "ERROR:4:invalid parameter"},
        {"8.2.0.0", "set-config:context=network;heartbeat.interval=250", "ok"},
        {"8.2.0.0", "get-config:context=network", "heartbeat.mode=mesh;heartbeat.interval=250"},
        {"8.2.0.0", "set-config:context=security;log.report-violation=false", "ok"},
        {"8.2.0.0", "set-config:context=nope;x=1", "ERROR:4:invalid context"},
        {"7.1.0.0", "set-config:context=namespace;id=test;replication-factor=3", "ok"},
        {"7.1.0.0", "set-config:context=namespace;namespace=test;replication-factor=3", "ERROR:4:invalid parameter"},
        {"7.2.0.0", "set-config:context=namespace;id=test;replication-factor=3", "ERROR:4:invalid parameter"},
        {"7.2.0.0", "set-config:context=namespace;namespace=nope;replication-factor=3", "ERROR:20:namespace not found"},
        {"7.2.0.0", "set-config:context=namespace;namespace=test;storage-engine.data-size=2048", "ok"},
        {"7.2.0.0", "get-config:context=namespace;namespace=test", "replication-factor=3;storage-engine.data-size=2048"},
        {"7.2.0.0", "set-config:context=namespace;namespace=test;disable-eviction=true;set=demo", "ok"},
        {"7.2.0.0", "sets/test/demo", "ns=test:set=demo:objects=3:disable-eviction=true;"},
        {"8.2.0.0", "log-set:id=0;misc=debug", "ok"},
        {"8.2.0.0", "log/0", "misc:debug;fabric:warning"},
        {"8.2.0.0", "log-set:id=0;nope=debug", "ERROR:4:invalid parameter"},
        {"8.2.0.0", "log-set:id=7;misc=debug", "ERROR:4:log sink not found"},
    });
}

TEST_F(ZvfakeVocab, LatencyFormatsByBuild) {
    // The back and duration parameters leave the older reply unchanged. In the newer one,
    // benchmarks-fabric has no unit in the fixture and is reported in msec. Asking for a histogram
    // without data gives an empty value, not an error.
    run({
        {"5.0.0.0", "latency:", "{test}-read:10:00:00-GMT,ops/sec,>1ms,>8ms,>64ms;10:00:10,100.0,5.00,1.00,0.00"},
        {"5.0.0.0", "latency:back=10;duration=20;", "{test}-read:10:00:00-GMT,ops/sec,>1ms,>8ms,>64ms;10:00:10,100.0,5.00,1.00,0.00"},
        {"5.0.0.0", "latencies:", nullptr},
        {"5.1.0.0", "latency:", nullptr},
        {"5.1.0.0", "latencies:", "{test}-read:usec,10.0,1.0,0.5,0.0;benchmarks-fabric:msec,0.0,0.0"},
        {"5.1.0.0", "latencies:hist={test}-read", "{test}-read:usec,10.0,1.0,0.5,0.0"},
        {"5.1.0.0", "latencies:hist={test}-benchmarks-read", ""},
    });
}

// content-len counts the encoded text, not the decoded module: the 12 characters of the base64
// text stand for 8 bytes of source.
TEST_F(ZvfakeVocab, ModulesPutGetRemove) {
    // "cmV0dXJuIDI=" is "return 2".
    run({
        {"8.2.0.0", "udf-list", "filename=f1.lua,hash=e0e1f9fabfc9d4800c877a703b823ac0578ff8db,type=LUA;"},
        {"8.2.0.0", "udf-get:filename=f1.lua", "type=LUA;content=cmV0dXJuIDE="},
        {"8.2.0.0", "udf-get:filename=nope.lua", "error=not_found"},
        {"8.2.0.0", "udf-put:filename=f2.lua;udf-type=LUA;content-len=12;content=cmV0dXJuIDI=", "ok"},
        {"8.2.0.0", "udf-put:filename=f3.lua;udf-type=LUA;content-len=3;content=cmV0dXJuIDI=", "error=invalid_content_len"},
        {"8.2.0.0", "udf-put:filename=f3.lua;udf-type=LUA;content-len=4;content=c!==", "error=invalid_base64_content"},
        {"8.2.0.0", "udf-get:filename=f2.lua", "type=LUA;content=cmV0dXJuIDI="},
        {"8.2.0.0", "udf-remove:filename=f1.lua;", "ok"},
        {"8.2.0.0", "udf-remove:filename=f1.lua;", "error=not_found"},
        {"8.2.0.0", "udf-remove:filename=f2.lua;", "ok"},
        // No modules is a valid, empty answer.
        {"8.2.0.0", "udf-list", ""},
    });
}

// roster-set changes the pending roster alone, and recluster then copies it to the roster, so the
// two requests must come in this order. The observed nodes stay A1 throughout, and an empty roster
// is written as null.
TEST_F(ZvfakeVocab, RosterRacksAndStability) {
    // A namespace without roster data, such as bar, counts as not strongly consistent and is left
    // out of the general roster reply. It still appears in rack-ids, with rack 0. The size given
    // to cluster-stable must match the cluster, so 1 passes and 2 fails.
    run({
        {"8.2.0.0", "roster:", "ns=test:roster=null:pending_roster=A1:observed_nodes=A1"},
        {"8.2.0.0", "roster:namespace=test", "roster=null:pending_roster=A1:observed_nodes=A1"},
        {"8.2.0.0", "roster:namespace=bar", "ERROR:4:namespace is not strong-consistency"},
        {"8.2.0.0", "roster:namespace=nope", "ERROR:20:namespace not found"},
        {"8.2.0.0", "roster-set:namespace=test;nodes=A1,B2", "ok"},
        {"8.2.0.0", "roster:namespace=test", "roster=null:pending_roster=A1,B2:observed_nodes=A1"},
        {"8.2.0.0", "recluster:", "ok"},
        {"8.2.0.0", "roster:namespace=test", "roster=A1,B2:pending_roster=A1,B2:observed_nodes=A1"},
        {"8.2.0.0", "racks:", "ns=test:roster_rack_1=A1,B2:rack_1=A1"},
        {"8.2.0.0", "rack-ids", "test:1;bar:0"},
        {"8.2.0.0", "cluster-stable:", "1A2B3C4D5E6F"},
        {"8.2.0.0", "cluster-stable:size=1;namespace=test;ignore_migrations=true", "1A2B3C4D5E6F"},
        {"8.2.0.0", "cluster-stable:size=2", "ERROR::cluster-size-mismatch"},
        {"8.2.0.0", "cluster-stable:namespace=nope", "ERROR::unknown-namespace"},
    });
}

// Both forms are built from the same buckets. hist-dump writes the bucket count, the width and the
// values, so ttl becomes 3,10,1,2,3. The histogram command writes the total width instead: 3
// buckets of 10 give hist-width=30, and 2 of 16 give 32.
TEST_F(ZvfakeVocab, HistogramFormatsByBuild) {
    run({
        {"4.1.0.0", "hist-dump:ns=test;hist=ttl", "test:ttl=3,10,1,2,3;"},
        {"4.1.0.0", "hist-dump:ns=test;hist=objsz", "test:objsz=2,16,4,5;"},
        {"4.1.0.0", "hist-dump:ns=bar;hist=ttl", ""},
        {"4.1.0.0", "hist-dump:ns=nope;hist=ttl", "ERROR:20:namespace not found"},
        {"4.1.0.0", "histogram:namespace=test;type=ttl", nullptr},
        {"4.2.0.0", "hist-dump:ns=test;hist=ttl", nullptr},
        {"4.2.0.0", "histogram:namespace=test;type=ttl", "units=seconds:hist-width=30:bucket-width=10:buckets=1,2,3"},
        {"4.2.0.0", "histogram:namespace=test;type=object-size-linear", "units=bytes:hist-width=32:bucket-width=16:buckets=4,5"},
        {"4.2.0.0", "histogram:namespace=test;type=object-size", "units=bytes:[0-16)=4:[16-32)=7"},
        {"4.2.0.0", "histogram:namespace=test;type=nope", "ERROR:4:invalid histogram type"},
        {"4.2.0.0", "histogram:ns=test;type=ttl", "ERROR:4:invalid parameter"},
    });
}

// A truncation is recorded as the statistic truncate_lut, with the value now when no lut is given.
// It therefore stands behind objects and before the configuration in a set line. Undoing it writes
// 0 and does not remove the entry.
TEST_F(ZvfakeVocab, TruncateQuiesceRevive) {
    run({
        {"4.5.1.5", "truncate-namespace:namespace=test", "ok"},
        {"4.5.1.5", "namespace/test", "objects=5;stop_writes=false;truncate_lut=now"},
        {"4.5.1.3", "truncate-namespace:namespace=test", nullptr},
        {"4.5.1.3", "truncate:namespace=test;lut=123", "ok"},
        {"4.5.1.3", "truncate:namespace=test;set=demo;lut=123", "ok"},
        {"4.5.1.3", "sets/test/demo", "ns=test:set=demo:objects=3:truncate_lut=123:disable-eviction=false;"},
        {"4.5.1.3", "truncate-undo:namespace=test;set=demo", "ok"},
        {"4.5.1.3", "sets/test/demo", "ns=test:set=demo:objects=3:truncate_lut=0:disable-eviction=false;"},
        {"8.2.0.0", "truncate-namespace-undo:namespace=test", "ok"},
        {"8.2.0.0", "truncate:namespace=test;set=nope", "ERROR:2:set not found"},
        {"8.2.0.0", "truncate:namespace=test;lut=soon", "ERROR:4:invalid parameter"},
        {"8.2.0.0", "quiesce:", "ok"},
        {"8.2.0.0", "namespace/bar", "objects=0;pending_quiesce=true"},
        {"8.2.0.0", "quiesce-undo:", "ok"},
        {"8.2.0.0", "namespace/bar", "objects=0;pending_quiesce=false"},
        {"8.2.0.0", "revive:namespace=test", "ok"},
        {"8.2.0.0", "revive:namespace=nope", "ERROR:20:namespace not found"},
    });
}

TEST_F(ZvfakeVocab, JobsByBuild) {
    // The requests a build lacks must also have no effect. Query 123 can still be killed after the
    // unanswered query-abort and query-abort-all, and scan 7 is still listed after the unanswered
    // scan-abort-all.
    run({
        {"6.2.0.0", "jobs:module=query", "trid=123:status=active;"},
        {"6.2.0.0", "query-show", nullptr},
        {"6.2.0.0", "query-abort:trid=123", nullptr},
        {"5.9.0.0", "query-abort-all:", nullptr},
        {"6.0.0.0", "scan-abort-all:", nullptr},
        {"6.2.0.0", "jobs:module=query;cmd=kill-job;trid=123", "OK"},
        {"6.2.0.0", "jobs:module=query;cmd=kill-job;trid=123", "ERROR:2:not found"},
        {"6.2.0.0", "jobs:module=query", ""},
        {"6.3.0.0", "jobs:module=scan", nullptr},
        {"6.3.0.0", "scan-show", "trid=7:status=active;"},
        {"6.4.0.0", "scan-show", nullptr},
        {"6.4.0.0", "scan-abort:trid=7", "OK"},
        {"6.4.0.0", "scan-abort:trid=7", "ERROR:2:not found"},
        {"6.4.0.0", "query-show", ""},
    });
}

// The count covers one kind of job. The fixture holds one scan and one query, so stopping the
// scans reports 1 and leaves the query to be counted by the second command.
TEST_F(ZvfakeVocab, AbortAllCountsTheJobs) {
    run({
        {"5.9.0.0", "scan-abort-all:", "OK - number of scans killed: 1"},
        {"5.9.0.0", "jobs:module=scan", ""},
        {"6.0.0.0", "query-abort-all:", "OK - number of queries killed: 1"},
        {"6.0.0.0", "jobs:module=query", ""},
    });
}

// The separators are the reverse of most replies here: fields within a rule are divided by
// semicolons and the rules by colons. Optional parameters such as p1 and p2 follow the function.
TEST_F(ZvfakeVocab, MaskingRules) {
    run({
        {"8.1.0.0", "masking-show:", nullptr},
        {"8.1.0.0", "masking:namespace=test;set=demo;bin=b;type=string;function=f1", nullptr},
        {"8.1.1.0", "masking-show:", "ns=test;set=demo;bin=a;type=string;function=redact"},
        {"8.1.1.0", "masking:namespace=test;set=demo;bin=b;type=string;function=f1;p1=0;p2=x", "ok"},
        {"8.1.1.0", "masking-show:ns=test;set=demo;",
         "ns=test;set=demo;bin=a;type=string;function=redact:ns=test;set=demo;bin=b;type=string;function=f1;p1=0;p2=x"},
        {"8.1.1.0", "masking-show:ns=bar;", ""},
        {"8.1.1.0", "masking:namespace=test;set=demo;bin=a;type=string;function=remove", "ok"},
        {"8.1.1.0", "masking:namespace=test;set=demo;bin=a;type=string;function=remove", "ERROR:4:rule not found"},
        {"8.1.1.0", "masking:namespace=nope;set=demo;bin=a;type=string;function=f1", "ERROR:20:namespace not found"},
        {"8.1.1.0", "masking-show:", "ns=test;set=demo;bin=b;type=string;function=f1;p1=0;p2=x"},
    });
}

// While a save is running, each status request first moves the copy on by files_per_poll, here 1,
// in each namespace. The first poll gives test 1 of 2 and bar 1 of 1, and the second completes
// test. The node parks only when both are done, so an extra status row would shift the later ones.
TEST_F(ZvfakeVocab, CheckpointSaveCopiesThenParks) {
    // Both timeouts just outside 1 to 3600 are refused. The accepted 60 seconds appear as
    // park_ms=60000 once the node is parked, and the value does not count down between polls. A
    // second save during the copy reports progress without advancing it. The fixture gives bar no
    // file count, so its total is 1.
    run({
        {"8.1.0.0", "checkpoint-status", nullptr},
        {"8.1.0.0", "checkpoint-save", nullptr},
        {"8.2.0.0", "checkpoint-status", "test:state=idle:files_completed=0:files_total=2;bar:state=idle:files_completed=0:files_total=1;is_parked=false:park_ms=0"},
        {"8.2.0.0", "checkpoint-save:timeout=0", "ERROR:4:invalid timeout"},
        {"8.2.0.0", "checkpoint-save:timeout=3601", "ERROR:4:invalid timeout"},
        {"8.2.0.0", "checkpoint-save:timeout=60", "ok"},
        // Copying: the node still answers, and a second save says how far it got.
        {"8.2.0.0", "build", "8.2.0.0"},
        {"8.2.0.0", "checkpoint-save", "test:state=copying:files_completed=0:files_total=2;bar:state=copying:files_completed=0:files_total=1;is_parked=false:park_ms=0"},
        {"8.2.0.0", "checkpoint-status", "test:state=copying:files_completed=1:files_total=2;bar:state=done:files_completed=1:files_total=1;is_parked=false:park_ms=0"},
        {"8.2.0.0", "checkpoint-status", "test:state=done:files_completed=2:files_total=2;bar:state=done:files_completed=1:files_total=1;is_parked=true:park_ms=60000"},
        // Parked: everything but the status is refused, a save too.
        {"8.2.0.0", "build", "ERROR:9:checkpoint-save in progress"},
        {"8.2.0.0", "checkpoint-save", "ERROR:9:checkpoint-save in progress"},
        {"8.2.0.0", "checkpoint-status", "test:state=done:files_completed=2:files_total=2;bar:state=done:files_completed=1:files_total=1;is_parked=true:park_ms=60000"},
    });
}

TEST_F(ZvfakeVocab, SecondaryIndexes) {
    run({
        {"8.1.0.0", "sindex-list:", "ns=test:indexname=idx_a:set=demo:bin=a:type=numeric:indextype=default:context=null:exp=null:state=RW;"},
        {"8.1.0.0", "sindex-list:v=v2", "ERROR:4:invalid parameter"},
        {"8.2.0.0", "sindex-list:v=v2", "ns=test:indexname=idx_a:set=demo:bin=a:type=integer:indextype=default:context=null:exp=null:state=RW;"},
        {"8.2.0.0", "sindex-list:v=v2;b64=true", "ns=test:indexname=idx_a:set=demo:bin=a:type=integer:indextype=default:context=null:exp=kAE=:state=RW;"},
        {"8.2.0.0", "sindex-stat:namespace=test;indexname=idx_a", "entries=3"},
        {"8.2.0.0", "sindex-stat:namespace=test;indexname=nope", "ERROR:201:index not found"},
        {"8.2.0.0", "sindex-stat:namespace=nope;indexname=idx_a", "ERROR:20:namespace not found"},
        {"7.1.0.0", "sindex-create:indexname=i2;ns=test;set=demo;indexdata=b,numeric", "OK"},
        {"7.1.0.0", "sindex-create:indexname=i2;ns=test;set=demo;indexdata=b,numeric", "ERROR:200:index already exists"},
        {"7.1.0.0", "sindex-create:indexname=i3;namespace=test;indexdata=b,numeric", "ERROR:4:invalid parameter"},
        {"8.0.0.0", "sindex-create:indexname=i3;ns=test;bin=b;type=numeric", "ERROR:4:invalid parameter"},
        {"8.1.0.0", "sindex-create:indexname=i3;namespace=test;set=demo;bin=b;type=integer", "ERROR:4:invalid type"},
        {"8.2.0.0", "sindex-create:indexname=i3;namespace=test;set=demo;bin=b;type=integer", "OK"},
        {"8.1.1.0", "sindex-create:indexname=i4;indextype=set;namespace=test;set=demo;", "ERROR:4:invalid parameter"},
        {"8.1.2.0", "sindex-create:indexname=i4;indextype=set;namespace=test;set=demo;", "OK"},
        {"8.1.2.0", "sindex-list:",
         "ns=test:indexname=idx_a:set=demo:bin=a:type=numeric:indextype=default:context=null:exp=null:state=RW;"
         "ns=test:indexname=i2:set=demo:bin=b:type=numeric:indextype=default:context=null:exp=null:state=RW;"
         "ns=test:indexname=i3:set=demo:bin=b:type=numeric:indextype=default:context=null:exp=null:state=RW;"
         "ns=test:indexname=i4:set=demo:bin=null:type=null:indextype=set:context=null:exp=null:state=RW;"},
        {"7.1.0.0", "sindex-delete:ns=test;set=;indexname=i2", "OK"},
        {"8.2.0.0", "sindex-delete:namespace=test;indexname=i2", "ERROR:201:index not found"},
        {"8.2.0.0", "sindex-delete:ns=test;indexname=i3", "ERROR:4:invalid parameter"},
    });
}

TEST_F(ZvfakeVocab, IndexCreationGates) {
    // The closing list proves that each index was made once and that i8 was not made at all. Parts
    // not given at creation read null, such as the set of i5 and the bin of i7, which is built on
    // an expression.
    run({
        {"6.4.0.0", "sindex-create:indexname=i5;ns=test;indexdata=b,blob", "ERROR:4:invalid type"},
        {"7.0.0.0", "sindex-create:indexname=i5;ns=test;indexdata=b,blob", "OK"},
        {"6.0.0.0", "sindex-create:indexname=i6;ns=test;context=kQE=;indexdata=b,string", "ERROR:4:invalid parameter"},
        {"6.1.0.0", "sindex-create:indexname=i6;ns=test;context=kQE=;indexdata=b,string", "OK"},
        {"8.0.0.0", "sindex-create:indexname=i7;namespace=test;exp=kAE=;type=string", "ERROR:4:invalid parameter"},
        {"8.1.0.0", "sindex-create:indexname=i7;namespace=test;exp=kAE=;type=string", "OK"},
        {"8.1.0.0", "sindex-create:indexname=i8;namespace=nope;bin=b;type=string", "ERROR:20:namespace not found"},
        {"8.2.0.0", "sindex-list:v=v2;b64=true",
         "ns=test:indexname=idx_a:set=demo:bin=a:type=integer:indextype=default:context=null:exp=kAE=:state=RW;"
         "ns=test:indexname=i5:set=null:bin=b:type=blob:indextype=default:context=null:exp=null:state=RW;"
         "ns=test:indexname=i6:set=null:bin=b:type=string:indextype=default:context=kQE=:exp=null:state=RW;"
         "ns=test:indexname=i7:set=null:bin=null:type=string:indextype=default:context=null:exp=kAE=:state=RW;"},
    });
}

TEST_F(ZvfakeVocab, UserAgentsCountWhatIsSet) {
    run({
        {"8.0.0.0", "user-agents", nullptr},
        {"8.0.0.0", "user-agent-set:value=dTI=", nullptr},
        {"8.1.0.0", "user-agents", "user-agent=dTE=:count=2;"},
        {"8.1.0.0", "user-agent-set:value=dTE=", "ok"},
        {"8.1.0.0", "user-agent-set:value=dTI=", "ok"},
        {"8.1.0.0", "user-agents", "user-agent=dTE=:count=3;user-agent=dTI=:count=1;"},
    });
}

TEST_F(ZvfakeVocab, XdrOlderLayout) {
    // The get-dc-config reply is put together from several places in the fixture: the name, the
    // nodes and the namespaces come first, then the configuration entries.
    run({
        {"4.9.0.1", "dcs", "east"},
        {"4.9.0.1", "dc/east", "in_queue=4"},
        {"4.9.0.1", "dc/west", "ERROR:4:DC not found"},
        {"4.9.0.1", "statistics/xdr", "lag=0"},
        {"4.9.0.1", "get-dc-config", "dc-name=east:nodes=127.0.0.9:3000:namespaces=test:auth-mode=none"},
        {"4.9.0.1", "get-config:context=xdr", "src-id=1"},
        {"4.9.0.1", "get-stats:context=xdr;dc=east", nullptr},
        {"4.9.0.1", "set-config:context=xdr;dc=west;action=create", "ERROR:4:invalid parameter"},
        {"4.9.0.1", "set-config:context=xdr;datacenter=west;action=create", "ok"},
        {"4.9.0.1", "dcs", "east;west"},
        {"5.0.0.0", "dcs", nullptr},
        {"5.0.0.0", "dc/east", nullptr},
        {"5.0.0.0", "statistics/xdr", nullptr},
        {"5.0.0.0", "get-dc-config", nullptr},
    });
}

// Here data centers are reached through the xdr context, narrowed by dc and then by namespace. The
// list of data centers leads the general reply, joined by commas, and a namespace must belong to
// the data center: bar exists on the node but gives error 20 under east.
TEST_F(ZvfakeVocab, XdrNewerLayout) {
    run({
        {"5.0.0.1", "get-config:context=xdr", "dcs=east;src-id=1"},
        {"5.0.0.1", "get-config:context=xdr;dc=east", "auth-mode=none;node-address-port=127.0.0.9:3000;namespaces=test"},
        {"5.0.0.1", "get-config:context=xdr;dc=east;namespace=test", "ship-only-specified-sets=false"},
        {"5.0.0.1", "get-config:context=xdr;dc=west", "ERROR:4:DC not found"},
        {"5.0.0.1", "get-stats:context=xdr;dc=east", "in_queue=4"},
        {"5.0.0.1", "get-stats:context=xdr;dc=east;namespace=test", "lag=1"},
        {"5.0.0.1", "get-stats:context=xdr;dc=east;namespace=bar", "ERROR:20:namespace not found"},
        {"5.2.0.0", "xdr-get-filter:dc=east", nullptr},
        {"5.3.0.0", "xdr-get-filter:dc=east", "namespace=test:exp=plain"},
        {"5.3.0.0", "xdr-get-filter:dc=east;b64=true", "namespace=test:exp=cGxhaW4="},
        {"5.3.0.0", "set-config:context=xdr;dc=east;action=create", "ERROR:4:DC already exists"},
        {"5.3.0.0", "set-config:context=xdr;dc=west;action=create", "ok"},
        {"5.3.0.0", "set-config:context=xdr;dc=west;namespace=bar;action=add;rewind=all", "ok"},
        {"5.3.0.0", "set-config:context=xdr;dc=west;namespace=test;action=add;rewind=ten", "ERROR:4:invalid parameter"},
        {"5.3.0.0", "set-config:context=xdr;dc=west;node-address-port=127.0.0.8:3000;action=add", "ok"},
        {"5.3.0.0", "get-config:context=xdr", "dcs=east,west;src-id=1"},
        {"5.3.0.0", "get-config:context=xdr;dc=west", "node-address-port=127.0.0.8:3000;namespaces=bar"},
        {"5.3.0.0", "set-config:context=xdr;dc=west;namespace=bar;action=remove", "ok"},
        {"5.3.0.0", "set-config:context=xdr;dc=west;action=delete", "ok"},
        {"5.3.0.0", "set-config:context=xdr;dc=west;action=delete", "ERROR:4:DC not found"},
        {"5.3.0.0", "set-config:context=xdr;src-id=2", "ok"},
        {"5.3.0.0", "set-config:context=xdr;auth-mode=basic;dc=east", "ok"},
        {"5.3.0.0", "set-config:context=xdr;ship-only-specified-sets=true;dc=east;namespace=test", "ok"},
        {"5.3.0.0", "get-config:context=xdr;dc=east;namespace=test", "ship-only-specified-sets=true"},
        {"5.3.0.0", "set-config:context=xdr;nope=1;dc=east", "ERROR:4:invalid parameter"},
        {"5.3.0.0", "set-config:context=xdr;src-id=2;namespace=test", "ERROR:4:invalid parameter"},
    });
}

TEST_F(ZvfakeVocab, IdentityByBuild) {
    run({
        {"8.1.0.0", "release", nullptr},
        {"8.1.0.0", "version", "Valorum build 8.1.0.0"},
        {"8.1.1.0", "release", "edition=Valorum;version=8.1.1.0"},
        {"10.0.0.0", "release", "edition=Valorum;version=10.0.0.0"},
        {"8.2.0.0", "feature-key", "feature-a=true"},
    });
}

TEST_F(ZvfakeVocab, SeveralFamiliesInOneRequest) {
    EXPECT_EQ(ask("namespaces\nlatency:\nrack-ids"), "namespaces\ttest;bar\nrack-ids\ttest:1;bar:0\n")
        << "a command the build lacks is left out of the reply";
    EXPECT_EQ(ask("latency:"), "") << "alone, it leaves a reply without payload";
}

TEST_F(ZvfakeVocab, FixtureRepliesStillWinOverTheData) {
    ASSERT_EQ(cluster_.control("set n1 statistics a=1"), "ok");
    EXPECT_EQ(ask("statistics"), "statistics\ta=1\n");
    // Removing the fixed reply does not bring the fixture data back: the command is then left
    // unanswered, as if the node did not have it.
    ASSERT_EQ(cluster_.control("unset n1 statistics"), "ok");
    EXPECT_EQ(ask("statistics"), "");
}

TEST(ZvfakeVocabSecurity, DataNeedsALogin) {
    ZV_REQUIRE_FAKE_NODES();
    // The users entry turns authentication on even when its list is empty, while FIXTURE has no
    // such entry and is answered without a login. Each refused command gets its own error line,
    // without the command name in front.
    FakeCluster fc(R"({"users": [], "nodes": [{"name": "n1", "namespaces": {"test": {}}}]})");
    EXPECT_EQ(ask_info(fc.address("n1"), fc.port("n1"), "namespaces\nsets\n"),
              "ERROR::not authenticated\nERROR::not authenticated\n");
}

// The same two partitions are written in three layouts. Values missing from the fixture get
// defaults: partition 0 is in state S with replica 0 and version 1. The working master is left
// blank if not given, hence the two colons in a row for partition 4096.
TEST(ZvfakeVocabPartitions, ThreeLayouts) {
    ZV_REQUIRE_FAKE_NODES();
    struct Layout {
        const char* header;
        const char* value;
    };
    // The layout none has the same rows as origin_target, just without the header line.
    const Layout layouts[] = {
        {"origin_target", "namespace:partition:state:replica:origin:target:version;test:0:S:0:0:0:1;test:4096:D:1:A2:0:1"},
        {"working_master",
         "namespace:partition:state:replica:n_dupl:working_master:emigrates:immigrates:version;"
         "test:0:S:0:0:A1:0:0:1;test:4096:D:1:0::0:0:1"},
        {"none", "test:0:S:0:0:0:1;test:4096:D:1:A2:0:1"},
    };
    for (const auto& l : layouts) {
        // The layout is part of the fixture, so each one needs a cluster of its own.
        FakeCluster fc;
        fc.start(std::string(R"({"nodes": [{"name": "n1", "partition_info": {"header": ")") + l.header +
                 R"(", "partitions": [{"ns": "test", "id": 0, "working_master": "A1"},
                 {"ns": "test", "id": 4096, "state": "D", "replica": 1, "origin": "A2"}]}}]})");
        EXPECT_EQ(ask_info(fc.address("n1"), fc.port("n1"), "partition-info\n"),
                  std::string("partition-info\t") + l.value + "\n")
            << l.header;
    }
}

TEST(ZvfakeVocabFixture, BadShapesAreRefused) {
    ZV_REQUIRE_FAKE_NODES();
    // Each fixture has one fault: a wrong JSON type, a job without trid, an unknown header name or
    // a partition without an id. The rest is well formed, so the refusal can be traced to that
    // fault.
    const char* bad[] = {
        R"({"nodes": [{"name": "n1", "statistics": [1]}]})",
        R"({"nodes": [{"name": "n1", "namespaces": {"test": {"sets": {"demo": 3}}}}]})",
        R"({"nodes": [{"name": "n1", "jobs": [{"module": "query"}]}]})",
        R"({"nodes": [{"name": "n1", "udfs": {"a.lua": 3}}]})",
        R"({"nodes": [{"name": "n1", "config": {"logging": {"stderr": "info"}}}]})",
        R"({"nodes": [{"name": "n1", "partition_info": {"header": "new"}}]})",
        R"({"nodes": [{"name": "n1", "partition_info": {"partitions": [{"ns": "test"}]}}]})",
    };
    for (const char* fixture : bad) {
        // Built outside the check, so only an exception from start() counts, and no fixture meets
        // a cluster that an earlier one has used.
        FakeCluster fc;
        EXPECT_THROW(fc.start(fixture), std::runtime_error) << fixture;
    }
}

}  // namespace zvfake_vocab_test
}  // namespace zv::test
