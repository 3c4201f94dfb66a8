// Host statistics reshaped for the rules and the offline commands, family by
// family, from the parsers' own output shapes.
#include <gtest/gtest.h>

#include "lib/utils/json_reader.h"
#include "lib/utils/sys_data.h"

namespace zv {
namespace sys_data_test {

// Every row is parsed, reshaped for its command and compared as JSON text with its expected
// output. That output passes through the same parser and writer, so the spacing inside the raw
// strings does not count.
TEST(RestructureSysData, Families) {
    struct Case {
        const char* cmd;
        const char* in;
        const char* out;
    };
    // For iostat the last sample alone survives: the device named "old" is gone, and sda becomes
    // the key of its own record. Both interrupts share type edge and number 27, so they meet under
    // one text key "27", split by device name. The two tmpfs records of df fold into one entry
    // with size 1 and used 0. The scheduler row drops the device field once it is the key, whereas
    // iostat keeps it.
    std::vector<Case> cases = {
        {"free-m", R"({"n1": {"mem": {"total": 1}, "swap": {"total": 0}}, "n2": {"mem": {"total": 2}}})",
         R"({"MEM": {"n1": {"total": 1}, "n2": {"total": 2}}, "SWAP": {"n1": {"total": 0}}})"},
        {"top", R"({"n1": {"uptime": {"seconds": 5}}})", R"({"UPTIME": {"n1": {"seconds": 5}}})"},
        {"iostat",
         R"({"n1": {"iostats": [{"device_stat": [{"Device": "old"}]},
                                {"avg-cpu": {"%idle": 97.5}, "device_stat": [{"Device": "sda", "r/s": 0.4}]}]}})",
         R"({"AVG-CPU": {"n1": {"%idle": 97.5}}, "DEVICE_STAT": {"n1": {"sda": {"Device": "sda", "r/s": 0.4}}}})"},
        {"interrupts",
         R"({"n1": {"device_interrupts": [
              {"device_name": "eth0-0", "interrupt_id": 27, "interrupt_type": "edge", "interrupts": {"CPU0": 1}},
              {"device_name": "eth0-1", "interrupt_id": 27, "interrupt_type": "edge", "interrupts": {"CPU0": 2}}]},
             "n2": {"other": 1}})",
         R"({"DEVICE_INTERRUPTS": {"n1": {"edge": {"27": {"eth0-0": {"CPU0": 1}, "eth0-1": {"CPU0": 2}}}}}, )"
         R"("OTHER": {"n2": 1}})"},
        {"df",
         R"({"n1": {"Filesystems": [{"name": "tmpfs", "size": 1}, {"name": "/dev/vda", "size": 9},
                                    {"name": "tmpfs", "used": 0}]}})",
         R"({"n1": {"Filesystems": {"tmpfs": {"name": "tmpfs", "size": 1, "used": 0}, )"
         R"("/dev/vda": {"name": "/dev/vda", "size": 9}}}})"},
        {"scheduler", R"({"n1": {"scheduler_stat": [{"device": "sda", "scheduler": "bfq"}]}})",
         R"({"n1": {"scheduler_stat": {"sda": {"scheduler": "bfq"}}}})"},
        {"meminfo", R"({"n1": {"MemTotal": 5}})", R"({"n1": {"MemTotal": 5}})"},
        {"lsb", R"({"n1": {"description": "Debian"}})", R"({"n1": {"description": "Debian"}})"},
        // A node of another form ends the reshaping; the nodes before it stay reshaped.
        {"df", R"({"n1": {"Filesystems": [{"name": "a"}]}, "n2": {"Filesystems": 7}, "n3": {"Filesystems": []}})",
         R"({"n1": {"Filesystems": {"a": {"name": "a"}}}, "n2": {"Filesystems": 7}, "n3": {"Filesystems": []}})"},
        {"free-m", "{}", "{}"},
    };
    for (const auto& c : cases) {
        Value in = parse_json(c.in);
        // Taken before the call, since only an untouched copy can show a change made to the input
        // in place.
        const Value copy = in;
        Value once = restructure_sys_data(in, c.cmd);
        EXPECT_EQ(once.to_json(), parse_json(c.out).to_json()) << c.cmd << " " << c.in;
        EXPECT_EQ(in, copy) << c.cmd;  // the caller's map is left alone
        // A second run from the same input would differ if the first had moved parts out of it.
        EXPECT_EQ(restructure_sys_data(in, c.cmd), once) << c.cmd;  // the same result twice
    }
}

}  // namespace sys_data_test
}  // namespace zv
