// Reader of the database server's brace-context configuration file: the
// service, network, XDR, datacenter and namespace settings as one map, sizes
// in bytes and times in seconds, without the settings that name addresses
// and ports (they differ per host and are reported from the live node).
#pragma once

#include <iosfwd>
#include <string>

#include "lib/utils/value.h"

namespace zv {

// {"service", "network", "xdr", "dc", "namespace"}, only the parts whose
// contexts occur, all leaf values texts. A file that cannot be opened gives
// an empty map.
Value parse_file(const std::string& file_path);

// The same over text already open.
Value parse_conf_stream(std::istream& in);

}  // namespace zv
