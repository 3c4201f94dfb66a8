// The host command outputs that collectinfo and summary read over SSH: each
// section's parser over any text, then the leaf typing over what it made.
#include "fuzz/fuzz_support.h"
#include "lib/live_cluster/client/host/sys_cmd_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = zv::fuzz::text_of(data, size);
    using Parser = zv::Value (*)(std::string_view);
    static constexpr Parser kParsers[] = {
        zv::parse_hostname_section, zv::parse_top_section,       zv::parse_lsb_release_section,
        zv::parse_meminfo_section,  zv::parse_interrupts_section, zv::parse_iostat_section,
        zv::parse_dmesg_section,    zv::parse_limits_section,     zv::parse_lscpu_section,
        zv::parse_sysctlall_section, zv::parse_iptables_section,  zv::parse_hdparm_section,
        zv::parse_df_section,       zv::parse_free_m_section,     zv::parse_uname_section,
        zv::parse_scheduler_section, zv::parse_environment_section, zv::parse_ethtool_section,
    };
    for (Parser parse : kParsers) {
        try {
            zv::Value v = parse(text);
            zv::type_check_basic_values(v);
        } catch (const std::exception&) {
        }
    }
    zv::convert_size_to_bytes(text);
    zv::convert_size_to_bytes(text, 20);
    return 0;
}
