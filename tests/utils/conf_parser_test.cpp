/*
 * Checks how a server configuration text becomes a nested map of strings. One long sample is
 * written to a temporary file, read by path and compared as JSON with the full expected result;
 * the smaller tests mostly feed short texts through a string stream and compare the printed map.
 * Expected texts list keys in the order they first entered the map, so a change in insertion order
 * fails these tests just as a wrong value does. Values stay strings even after a size or time unit
 * has been converted.
 */
#include "lib/utils/conf_parser.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zv {
namespace {

// A node's file as an operator would write it: tabs, comments, contexts the
// reader skips, repeated contexts and keys, and every size and time unit.
constexpr const char* kServerConf = R"(
# Zorvan server configuration for a test node
service {
	user root   # who runs it
	group root
	paxos-single-replica-limit 1
	proto-fd-max 15000
	proto-fd-idle-ms 2m
	ticker-interval 10s
	dump-message-above-size 128k
	pidfile /var/run/zorvan/zvd.pid
	lonely
	feature-key-file /etc/zorvan/features.conf
}

logging {
	file /var/log/zorvan/zvd.log {
		context any info
	}
	console {
		context any warning   # nested { braces } in a comment count
	}
}

network {
	service {
		address any
		port 3000
		access-address 10.0.0.5
	}

	heartbeat {
		mode mesh
		port 3002
		mesh-seed-address-port 10.0.0.6 3002
		interval 150
		timeout 10
	}

	fabric {
		port 3001
		keepalive-time 1h
		channel-bulk-fds 2 4
	}

	info {
		port 3003
	}
}

security {
	log {
		report-authentication true
	}
}

service {
	proto-fd-max 20000
	migrate-fill-delay 1d
	dump-message-above-size 1M
}

xdr {
	enable-xdr true
	xdr-digestlog-path /opt/zorvan/digestlog 100G
	xdr-compression-threshold 1000
	xdr-info-timeout 10S
	xdr-max-ship-bandwidth 1T
	xdr-write-timeout 5   # plain number
	xdr-info-timeout 20s

	datacenter DC1 {
		dc-node-address-port 10.1.0.1 3000
		dc-node-address-port 10.1.0.2 3000
		dc-connections-idle-ms 3M
		dc-int-ext-ipmap 10.1.0.1 172.16.0.1
	}

	dc DC9 {
		dc-node-address-port 10.9.0.1 3000
	}

	datacenter DC2 {
		dc-node-address-port 10.2.0.1 3000
		tls-name remote
	}
}

namespace test {
	replication-factor 2
	memory-size 4G
	default-ttl 30d
	nsup-period 120
	max-ttl 12H
	high-water-memory-pct 60
	xdr-remote-datacenter DC1
	enable-xdr true
	set demo {
		set-disable-eviction true
	}
	storage-engine device {
		device /dev/sdb
		device /dev/sdc   # second disk
		write-block-size 128K
		max-write-cache 64m
		commit-min-size 1p
		data-in-memory false
	}
	default-ttl 0
	file_size 2g
}

namespace bar {
	memory-size 1.5G
	partition-tree-sprigs 256
	storage-engine memory
	xdr-remote-datacenter DC1
	xdr-remote-datacenter DC3
	index-type flash {
		mount /mnt/idx
	}
	defrag-sleep 1000
	tomb-raider-period 1D
	session-ttl 6M
	transaction-max-ms 1s
	hist-track-slice 10h
	sindex-gc-period -5m
	migrate-sleep +7s
}

namespace {
	memory-size 1G
}

namespace test {
	memory-size 1t
	storage-engine device {
		max-write-cache 2P
	}
}

mod-lua {
	user-path /opt/zorvan/usr/udf/lua
}
)";

// Repeated keys follow two rules. In service and storage-engine they join with commas, so
// proto-fd-max gives "15000,20000"; directly in a namespace or in xdr the last one wins but keeps
// the first one's place, so default-ttl 30d followed by 0 gives "0" in third position. Times
// become seconds even for keys ending in -ms: proto-fd-idle-ms 2m is 120. A namespace's
// xdr-remote-datacenter is not kept there but listed under the datacenter it names, which is why
// DC3 exists with no datacenter block of its own, while the block opened with "dc DC9" leaves
// nothing.
constexpr const char* kExpected = R"(
{
  "service": {
    "user": "root",
    "group": "root",
    "paxos-single-replica-limit": "1",
    "proto-fd-max": "15000,20000",
    "proto-fd-idle-ms": "120",
    "ticker-interval": "10",
    "dump-message-above-size": "131072,1048576",
    "pidfile": "/var/run/zorvan/zvd.pid",
    "feature-key-file": "/etc/zorvan/features.conf",
    "migrate-fill-delay": "86400"
  },
  "network": {
    "heartbeat.mode": "mesh",
    "heartbeat.interval": "150",
    "heartbeat.timeout": "10",
    "fabric.keepalive-time": "3600",
    "fabric.channel-bulk-fds": "2:4"
  },
  "xdr": {
    "enable-xdr": "true",
    "xdr-digestlog-path": "/opt/zorvan/digestlog",
    "xdr-digestlog-size": "107374182400",
    "xdr-compression-threshold": "1000",
    "xdr-info-timeout": "20",
    "xdr-max-ship-bandwidth": "1099511627776",
    "xdr-write-timeout": "5"
  },
  "dc": {
    "DC1": {
      "dc-connections-idle-ms": "180",
      "DC_Name": "DC1",
      "dc-name": "DC1",
      "Nodes": "10.1.0.1+3000,10.1.0.2+3000",
      "nodes": "10.1.0.1+3000,10.1.0.2+3000",
      "int-ext-ipmap": "10.1.0.1+172.16.0.1",
      "namespaces": "test,bar"
    },
    "DC2": {
      "tls-name": "remote",
      "DC_Name": "DC2",
      "dc-name": "DC2",
      "Nodes": "10.2.0.1+3000",
      "nodes": "10.2.0.1+3000"
    },
    "DC3": {
      "namespaces": "bar"
    }
  },
  "namespace": {
    "test": {
      "service": {
        "replication-factor": "2",
        "memory-size": "1099511627776",
        "default-ttl": "0",
        "nsup-period": "120",
        "max-ttl": "43200",
        "high-water-memory-pct": "60",
        "enable-xdr": "true",
        "storage-engine.device": "/dev/sdb,/dev/sdc",
        "storage-engine.write-block-size": "131072",
        "storage-engine.max-write-cache": "67108864,2251799813685248",
        "storage-engine.commit-min-size": "1125899906842624",
        "storage-engine.data-in-memory": "false",
        "file_size": "2147483648"
      }
    },
    "bar": {
      "service": {
        "memory-size": "1.5G",
        "partition-tree-sprigs": "256",
        "storage-engine": "memory",
        "defrag-sleep": "1000",
        "tomb-raider-period": "86400",
        "session-ttl": "360",
        "transaction-max-ms": "1",
        "hist-track-slice": "36000",
        "sindex-gc-period": "-300",
        "migrate-sleep": "7"
      }
    }
  }
}
)";

// Owns one file on disk for the length of a test. Don't copy it: a copy would hold the same path,
// and whichever object died first would remove the file under the other.
class TempFile {
public:
    explicit TempFile(const std::string& text) {
        // mkstemp overwrites the X characters with the chosen name, so this must be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/zv_conf_parser_XXXXXX";
        const int fd = mkstemp(tmpl);
        if (fd < 0) throw std::runtime_error("mkstemp failed");
        // Only the unique name is needed from mkstemp; the text is written through a stream that
        // opens the path again.
        close(fd);
        path_ = tmpl;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // it before a test can read the file.
        std::ofstream(path_) << text;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

Value parse_text(const std::string& text) {
    std::istringstream in(text);
    return parse_conf_stream(in);
}

// The raw expected text starts and ends with a line break, so one is added on both sides of the
// JSON to match.
TEST(ConfParser, RealisticFileGivesTheWholeServerConfigurationMap) {
    TempFile file(kServerConf);
    EXPECT_EQ("\n" + parse_file(file.path()).to_json(2) + "\n", kExpected);
}

// A file that can't be opened raises nothing and looks the same to the caller as one without any
// known context.
TEST(ConfParser, MissingFileGivesAnEmptyMap) {
    Value v = parse_file("/nonexistent/zv_conf_parser/zvd.conf");
    EXPECT_TRUE(v.is_map());
    EXPECT_EQ(v.str(), "{}");
}

TEST(ConfParser, SizesAndTimesConvertOnlyWholeNumbersWithAUnit) {
    struct Case { std::string line; std::string value; };
    // The key decides what a unit means: m is 1048576 for memory-size but 60 seconds for
    // default-ttl, and a key of neither kind keeps "4G" as written. Case doesn't matter, and
    // leading zeros are dropped, so 007k is 7 * 1024 = 7168. Whatever isn't a whole number
    // followed by a known unit passes through unchanged. The row with twenty nines yields a
    // product far beyond 64 bits, so the multiplication must not be done in a machine integer.
    const std::vector<Case> cases = {
        {"memory-size 4G", "4294967296"},
        {"memory-size 4g", "4294967296"},
        {"memory-size 3K", "3072"},
        {"memory-size 3m", "3145728"},
        {"memory-size 2T", "2199023255552"},
        {"memory-size 1.5G", "1.5G"},
        {"memory-size 1000", "1000"},
        {"memory-size G", "G"},
        {"memory-size 4X", "4X"},
        {"memory-size 007k", "7168"},
        {"memory-size -0k", "0"},
        {"memory-size 99999999999999999999P", "112589990684262399998874100093157376"},
        {"memory-size 1_0K", "1_0K"},
        {"default-ttl 30d", "2592000"},
        {"default-ttl 2m", "120"},
        {"default-ttl 2M", "120"},
        {"default-ttl 3h", "10800"},
        {"default-ttl 5s", "5"},
        {"default-ttl 4G", "4G"},
        {"nsup-period 120", "120"},
        {"high-water-disk-pct 4G", "4G"},
    };
    for (const auto& c : cases) {
        // Each line is the only setting in its namespace, so entry 0 is its value whatever the key
        // is called.
        Value v = parse_text("namespace ns {\n" + c.line + "\n}\n");
        EXPECT_EQ(v["namespace"]["ns"]["service"].as_map().entry(0).second.str(), c.value) << c.line;
    }
}

// The service block holds only an address, a port and an access address, so it leaves no key
// behind, not even an empty one. Heartbeat settings are stored flat, with the block's name and a
// dot in front.
TEST(ConfParser, NetworkKeepsNoAddressesOrPorts) {
    Value v = parse_text(R"(network {
    service {
        address any
        port 3000
        access-address 10.0.0.1
    }
    heartbeat {
        mode mesh
        interval 150
    }
})");
    EXPECT_EQ(v.str(), "{'network': {'heartbeat.mode': 'mesh', 'heartbeat.interval': '150'}}");
}

TEST(ConfParser, SkippedContextsAndReadingAfterThem) {
    struct Case { std::string text; std::string expected; };
    // An xdr context brings an empty 'dc' map with it even when no datacenter is stored. In the
    // security row the depth runs 1 at the opener, 3 after "x { # {", then 2 and 1 at the two
    // closers; "service {" raises it to 2 and its closer only gets back to 1, so the text ends
    // while still skipping.
    const std::vector<Case> cases = {
        {"logging {\n file a {\n  context any info\n }\n}\nservice {\n a 1\n}\n", "{'service': {'a': '1'}}"},
        {"xdr {\n dc DC9 {\n  x 1\n }\n y 2\n}\n", "{'xdr': {'y': '2'}, 'dc': {}}"},
        {"xdr {\n datacenter {\n  x 1\n }\n}\n", "{'xdr': {}, 'dc': {}}"},
        // No name: the body is read at the top level, where only openers count.
        {"namespace {\n memory-size 1G\n}\nservice {\n a 1\n}\n", "{'namespace': {}, 'service': {'a': '1'}}"},
        // A setting with no value is not a setting.
        {"service {\n lonely\n a 1 # c\n}\n", "{'service': {'a': '1'}}"},
        // An opener inside a plain context is a setting; the first "}" ends it.
        {"service {\n odd word {\n  a 1\n }\n b 2\n}\n", "{'service': {'odd': 'word', 'a': '1'}}"},
        // Braces in a comment line do not count; after other text they do,
        // so this skipped context swallows the service context after it.
        {"security {\n # {\n x { # {\n }\n}\nservice {\n a 1\n}\n", "{}"},
        {"stray line\n}\n{\n", "{}"},
        {"service {\r\n a 1\r\n}\r\n", "{'service': {'a': '1'}}"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_text(c.text).str(), c.expected) << c.text;
}

// Here the namespaces come before the xdr context, the reverse of the long sample. DC1 is
// therefore created by the first reference, and the datacenter block must add to that entry
// without losing 'namespaces'. This also puts 'dc' ahead of 'xdr' in the printed map.
TEST(ConfParser, NamespacesNamingOneDatacenter) {
    Value v = parse_text(R"(namespace ns1 {
    xdr-remote-datacenter DC1
}
namespace ns2 {
    xdr-remote-datacenter DC1
}
xdr {
    datacenter DC1 {
        dc-node-address-port 10.0.0.1 3000
    }
}
)");
    EXPECT_EQ(v.str(),
              "{'namespace': {'ns1': {'service': {}}, 'ns2': {'service': {}}}, "
              "'dc': {'DC1': {'namespaces': 'ns1,ns2', 'DC_Name': 'DC1', 'dc-name': 'DC1', "
              "'Nodes': '10.0.0.1+3000', 'nodes': '10.0.0.1+3000'}}, 'xdr': {}}");
}

// A size key is split off only when a second word follows the path. Other xdr settings with
// several words keep them joined by spaces, unlike the fabric channel setting in the long sample,
// which uses a colon.
TEST(ConfParser, DigestlogPathWithoutSizeStaysWhole) {
    EXPECT_EQ(parse_text("xdr {\n xdr-digestlog-path /a/b\n xdr-x 1 2 3\n}\n").str(),
              "{'xdr': {'xdr-digestlog-path': '/a/b', 'xdr-x': '1 2 3'}, 'dc': {}}");
}

}  // namespace
}  // namespace zv
