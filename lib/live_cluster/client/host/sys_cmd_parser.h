// Turns the text output of the host commands (hostname, top, meminfo, df, ...)
// into the maps that collectinfo stores and the health rules read, one plain
// stateless function per command family plus one shared value normaliser.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

#include "lib/utils/value.h"

namespace zv {

// Raised by a parser on the few malformed inputs it does not pass over
// (a non-integer uptime or meminfo value, a short limits/uname/free line...).
class SysCmdParseError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

Value parse_hostname_section(std::string_view text);
Value parse_top_section(std::string_view text);
Value parse_lsb_release_section(std::string_view text);
Value parse_meminfo_section(std::string_view text);
Value parse_interrupts_section(std::string_view text);
Value parse_iostat_section(std::string_view text);
Value parse_dmesg_section(std::string_view text);
Value parse_limits_section(std::string_view text);
Value parse_lscpu_section(std::string_view text);
Value parse_sysctlall_section(std::string_view text);
Value parse_iptables_section(std::string_view text);
Value parse_hdparm_section(std::string_view text);
Value parse_df_section(std::string_view text);
Value parse_free_m_section(std::string_view text);
Value parse_uname_section(std::string_view text);
Value parse_scheduler_section(std::string_view text);
Value parse_environment_section(std::string_view text);
Value parse_ethtool_section(std::string_view text);

// Number-like and boolean-like leaf texts become numbers and booleans,
// "N/E" becomes null, and leaf keys with "." or " " get "_" instead.
// Changes `map` in place; a value that is not a map is left alone.
void type_check_basic_values(Value& map);

// A size text such as "20G", "4.0K" or "1,5m" in bytes; without a unit
// letter the number is scaled by 2^shift. Text that is not a number comes
// back unchanged.
Value convert_size_to_bytes(std::string_view text, int shift = 0);

}  // namespace zv
