// `zvsh -e info`, `summary`, `features`, `health -s 0` and `show statistics
// namespace` on 1 and on 100 fake nodes, each answering every request 20 ms
// late, side by side with a raw-socket client that sends the same messages
// in the same trips (one socket per node, each node's next trip as soon as
// it has answered the last) and reads
// the replies whole without parsing them:
// the floor of any client on these nodes. The goals: info, summary and show
// statistics within 1.1x of the floor, features and health within 1.2x. The
// 100 nodes are served by several fake processes, so that one fake thread is
// not what is timed. Before timing, the messages zvsh sends to the seed in
// each trip and its number of sequential trips are checked against the
// floor's, so that it does not go stale.
//
// Then info and show statistics namespace once more on 100 nodes whose
// delays are uneven: every reply 5 ms late, but half the nodes answer their
// namespace list 40 ms late and the other half their namespaces' statistics.
// A client that made each node's next request wait for the slowest node's
// reply would wait 40 ms twice; the floor, whose nodes go at their own pace,
// waits 45 ms.
//
// The recorded messages are the seed's from zvfake's request log (its lines
// grouped by connection and trip) for a run of zvsh on this fixture. What is
// left out: health's system statistics (the nodes are not this host and SSH
// is off, so that step gathers nothing) and its pause after the snapshot
// (`-s 0`); and `collectinfo -s 0` altogether: its 90 and more trips run
// past the half second for which a node's replies are cached, and on 100
// nodes past the cluster's three-second refresh, so which requests go out
// again, and in which message, moves with the machine's speed from run to
// run, which a fixed recording cannot follow.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/support/fake_nodes.h"
#include "bench/support/raw_info_client.h"
#include "bench/support/timed_run.h"
#include "tests/support/private_network.h"

namespace {

constexpr int kDelayMs = 20;
constexpr int kFakeProcesses = 4;
constexpr int kSharedPort = 3000;
constexpr int kUnevenPort = 3001;

// The 100 nodes with uneven delays described above.
nlohmann::json uneven_fixture() {
    nlohmann::json fixture = zvbench::info_summary_fixture(100, 5, kUnevenPort);
    for (size_t i = 0; i < fixture["nodes"].size(); ++i)
        fixture["nodes"][i]["faults"] = {{{"request", "*"}, {"kind", "delay"}, {"arg", 5}},
                                         {{"request", i % 2 ? "namespaces" : "namespace/*"}, {"kind", "delay"}, {"arg", 40}}};
    return fixture;
}

using zvbench::kAgent;
using zvbench::kDiscovery;

// The second gather asks for what the first named: the namespaces bar and
// test and the XDR data center east of the fixture below.
const char* const kPerNamespace = "node\nnamespace/bar\nnamespace/test\nget-stats:context=xdr;dc=east\n";
const char* const kPerNamespaceConfig =
    "node\nget-config:context=namespace;namespace=bar\nget-config:context=namespace;namespace=test\n"
    "namespace/bar\nnamespace/test\nget-stats:context=xdr;dc=east\n";

struct Command {
    const char* name;
    const char* goal;
    double goal_ratio;
    zvbench::RawTrips trips;
};

const std::vector<Command>& commands() {
    static const std::vector<Command> all = {
        {"info", "within 1.1x", 1.1,
         {kDiscovery, kAgent,
          {"node\nstatistics\ncluster-name\nrelease\nnamespaces\nrack-ids\nget-config:context=xdr\n", kPerNamespace}}},
        {"summary", "within 1.1x", 1.1,
         {kDiscovery, kAgent,
          {"node\nbuild\ncluster-name\nrelease\nfeature-key\nstatistics\nnamespaces\nget-config:context=xdr\n"
           "get-config:context=service\nget-config:context=security\n",
           kPerNamespaceConfig}}},
        {"features", "within 1.2x", 1.2,
         {kDiscovery, kAgent,
          {"node\nstatistics\nnamespaces\nget-config:context=xdr\nget-config:context=service\n"
           "get-config:context=security\n",
           kPerNamespaceConfig}}},
        // The built-in rules' input.
        {"health -s 0", "within 1.2x", 1.2,
         {kDiscovery, kAgent,
          {"node\nstatistics\nnamespaces\nsets\nget-config:context=xdr\nsindex-list:v=v2\nget-config:context=service\n"
           "get-config:context=security\nget-config:context=network\nroster:\nracks:\nbuild\nedition\nnode\n"
           "service-clear-std\npeers-clear-std\nudf-list\nhealth-outliers\n",
           "node\nget-config:context=namespace;namespace=bar\nget-config:context=namespace;namespace=test\n"
           "namespace/bar\nnamespace/test\nget-config:context=xdr;dc=east\nget-stats:context=xdr;dc=east\n"
           "sindex-list:v=v2;b64=true\n"}}},
        {"show statistics namespace", "within 1.1x", 1.1, zvbench::show_statistics_trips()},
    };
    return all;
}

const Command* find_command(const std::string& name) {
    for (const auto& c : commands())
        if (name == c.name) return &c;
    return nullptr;
}

std::vector<std::string> zvsh_argv(const std::pair<std::string, int>& seed, const char* command) {
    return {ZVSH_BINARY, "--no-config-file", "-h", seed.first + ":" + std::to_string(seed.second), "-e", command};
}

// The raw client as a program of its own ("--raw <command> address:port ..."),
// so that its times include a process start as zvsh's do.
std::vector<std::string> raw_argv(const std::vector<std::pair<std::string, int>>& nodes, const char* command) {
    std::vector<std::string> argv{"/proc/self/exe", "--raw", command};
    for (const auto& [address, port] : nodes) argv.push_back(address + ":" + std::to_string(port));
    return argv;
}

int run_raw(int argc, char** argv) {
    const Command* command = argc > 2 ? find_command(argv[2]) : nullptr;
    if (!command) return 2;
    std::vector<std::pair<std::string, int>> nodes;
    for (int i = 3; i < argc; ++i) {
        std::string a = argv[i];
        size_t colon = a.rfind(':');
        nodes.emplace_back(a.substr(0, colon), std::atoi(a.c_str() + colon + 1));
    }
    return zvbench::raw_replay(nodes, command->trips) ? 0 : 1;
}

// The user agent's value names zvsh's version; only the rest must match.
std::string masked(const std::string& request) {
    const std::string agent = "user-agent-set:value=";
    return request.rfind(agent, 0) == 0 ? agent + "..." : request;
}

// The seed's messages from log line `from` on, in the order they came, each
// its requests joined by line feeds (a message's lines are logged together,
// under one connection and trip).
std::vector<std::string> seed_messages(const zvbench::FakeNodes& fake, size_t from) {
    std::ifstream in(fake.log_path());
    std::vector<std::string> out;
    long long conn = -1, trip = -1;
    size_t i = 0;
    for (std::string line; std::getline(in, line); ++i) {
        if (i < from || line.empty()) continue;
        auto entry = nlohmann::json::parse(line);
        if (entry.value("node", "") != "n1") continue;
        long long c = entry.value("conn", -1LL), t = entry.value("trip", -1LL);
        if (out.empty() || c != conn || t != trip) out.emplace_back();
        conn = c;
        trip = t;
        out.back() += masked(entry.value("request", "")) + "\n";
    }
    return out;
}

// The recorded message of each trip, masked as the seed's are.
std::vector<std::string> recorded_trips(const zvbench::RawTrips& trips) {
    std::vector<std::string> all{trips.discovery, trips.agent};
    all.insert(all.end(), trips.gathers.begin(), trips.gathers.end());
    std::vector<std::string> out;
    for (const auto& m : all) {
        std::string each;
        for (size_t at = 0, end; (end = m.find('\n', at)) != std::string::npos; at = end + 1)
            each += masked(m.substr(at, end - at)) + "\n";
        out.push_back(each);
    }
    return out;
}

std::string one_line(std::string message) {
    std::replace(message.begin(), message.end(), '\n', ' ');
    return message;
}

// Whether the seed got the recorded messages, trip by trip; says where it
// did not.
bool seed_got_recorded(const std::vector<std::string>& got, const std::vector<std::string>& want) {
    for (size_t trip = 0; trip < want.size(); ++trip) {
        std::string g = trip < got.size() ? one_line(got[trip]) : "(nothing)";
        if (g == one_line(want[trip])) continue;
        std::printf("  the floor is stale: trip %zu to the seed sent \"%s\", recorded \"%s\"\n", trip + 1, g.c_str(),
                    one_line(want[trip]).c_str());
        return false;
    }
    if (got.size() == want.size()) return true;
    std::printf("  the floor is stale: the seed got \"%s\" after the recorded trips\n", one_line(got[want.size()]).c_str());
    return false;
}

// One run of each (which also warms the caches); false, saying why, when the
// seed did not get the recorded messages from zvsh or the floor took another
// number of sequential trips.
bool replays_zvsh(const zvbench::FakeNodes& fake, const Command& command, bool* zvsh_ok, bool* raw_ok) {
    size_t from = fake.logged();
    zvbench::run_ms(zvsh_argv(fake.nodes[0], command.name), zvsh_ok);
    std::vector<std::string> got = seed_messages(fake, from);
    long long zvsh_trips = fake.round_trips(from);
    from = fake.logged();
    zvbench::run_ms(raw_argv(fake.nodes, command.name), raw_ok);
    long long raw_trips = fake.round_trips(from);
    if (!seed_got_recorded(got, recorded_trips(command.trips))) return false;
    if (zvsh_trips == raw_trips) return true;
    // Each fake process counts the trips of its own nodes only: on several,
    // a client whose sends of one trip spread over more than a reply's delay
    // shows trips more without sending another message.
    bool one_process = fake.nodes.size() == 1;
    std::printf("  %s: zvsh took %lld sequential trips, the raw client %lld\n",
                one_process ? "the floor is stale" : "note", zvsh_trips, raw_trips);
    return !one_process;
}

// Times zvsh and the floor on `fake`; false when a run of either fails.
bool compare(const zvbench::FakeNodes& fake, const Command& command, int runs) {
    bool zvsh_ok = true, raw_ok = true;
    bool recorded = replays_zvsh(fake, command, &zvsh_ok, &raw_ok);
    const auto [zvsh_ms, raw_ms] = zvbench::medians_in_turns(
        zvsh_argv(fake.nodes[0], command.name), raw_argv(fake.nodes, command.name), runs, &zvsh_ok, &raw_ok);
    std::string label = std::string("zvsh -e ") + command.name;
    zvbench::report(label.c_str(), zvsh_ms, "raw client, the same trips", raw_ms, command.goal);
    if (!zvsh_ok) std::printf("  (a zvsh run ended with a non-zero status)\n");
    if (!raw_ok) std::printf("  (a raw client run failed: a node unreachable or a reply over 5 s late)\n");
    return recorded && zvsh_ok && raw_ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "--raw") return run_raw(argc, argv);
    int runs = argc > 1 ? std::atoi(argv[1]) : 9;
    zv::test::enter_private_network();
    zvbench::FakeNodes one, many;
    one.start(zvbench::info_summary_fixture(1, kDelayMs), "floor-one");
    many.start(zvbench::info_summary_fixture(100, kDelayMs, kSharedPort), "floor-many", kFakeProcesses);
    bool ok = true;
    std::printf("every reply %d ms late (median of %d runs each, in turns; 100 nodes from %d fake processes)\n",
                kDelayMs, runs, kFakeProcesses);
    for (const auto& command : commands())
        for (const zvbench::FakeNodes* fake : {&one, &many}) {
            std::printf("%s, %zu node%s\n", command.name, fake->nodes.size(), fake->nodes.size() == 1 ? "" : "s");
            ok = compare(*fake, command, runs) && ok;
        }
    zvbench::FakeNodes uneven;
    uneven.start(uneven_fixture(), "floor-uneven", kFakeProcesses);
    for (const char* name : {"info", "show statistics namespace"}) {
        std::printf("%s, 100 nodes, uneven delays\n", name);
        ok = compare(uneven, *find_command(name), runs) && ok;
    }
    return ok ? 0 : 1;
}
