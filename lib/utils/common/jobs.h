// The job options of the show jobs commands and the job filter they share,
// live and offline: which scan, query and index-builder jobs a command keeps,
// by namespace, set and `--where <field>=<pattern>` clauses.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/utils/types.h"
#include "lib/utils/value.h"

namespace zv {

struct JobsMods {
    bool flip = false;
    // The `--where` clauses in the order typed; none when there are none.
    std::optional<std::vector<std::string>> where;
};

// Takes `-flip` (else `--flip`) and every `-where`/`--where <clause>` out of
// the words and out of each named group of `mods`. A clause without a value,
// or without "=", raises ShellException.
JobsMods parse_jobs_mods(Words& line, const std::vector<std::string>& modifiers, ModifierMap& mods);

// The server key a `--where` field names: its alias when it has one, else
// the field itself, trimmed and lower-cased.
std::string job_field_key(std::string_view field);

// Filters {node: {transaction id: job}} in place and returns it: for_mods[0]
// matches "ns", for_mods[1] "set", and every where clause its field; all must
// match. Nodes whose value is not a map are left alone. A field the jobs do
// not have (while some job exists) or a pattern that does not compile raises
// ShellException.
Value& filter_jobs(Value& jobs_data, const std::vector<std::string>& for_mods = {},
                   const std::optional<std::vector<std::string>>& where = std::nullopt);

}  // namespace zv
