// The sheets of the remaining show tables (mappings, the partition map,
// users and roles, modules, indexes, masking rules, the roster, best
// practices, jobs, racks, killed jobs and user agents) and the value
// functions only they use. Declared apart from the core sheets so that each
// family of outputs keeps its declarations together.
#pragma once

#include <string>

#include "lib/utils/value.h"
#include "lib/view/sheet/sheet.h"

namespace zv::templates {

// An empty list or no value is a missing entry (throws NoEntryException).
Value turn_empty_to_none(const Value& v);
// The map's entry under `key`; a missing entry when absent or not a map.
Value extract_value_from_dict(const Value& map, const std::string& key);
// A list holding exactly the text "null" (an unset roster) becomes empty.
Value roster_null_to_empty_list_converter(const sheet::EntryData& e);
// An error object is an error entry; an empty list or none gives "ok";
// else the names joined by ", ".
Value ok_or_list(const Value& reply);
// The converter of a dynamic job field, chosen by its key.
sheet::Converter jobs_converter_selector(const std::string& key);

const sheet::Sheet& show_mapping_to_ip_sheet();
const sheet::Sheet& show_mapping_to_id_sheet();
const sheet::Sheet& show_pmap_sheet();
const sheet::Sheet& show_users();
const sheet::Sheet& show_users_stats();
const sheet::Sheet& show_roles();
const sheet::Sheet& show_udfs();
const sheet::Sheet& show_sindex();
const sheet::Sheet& show_masking_rules();
const sheet::Sheet& show_roster();
const sheet::Sheet& show_best_practices();
const sheet::Sheet& show_jobs();
const sheet::Sheet& show_racks();
const sheet::Sheet& kill_jobs();
const sheet::Sheet& user_agents_sheet();

}  // namespace zv::templates
