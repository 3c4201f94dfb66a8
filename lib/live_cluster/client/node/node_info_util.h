// Small helpers the node's info command families share: error-reply
// checks, the build gate, and the refusal of user values that would
// split one info command into two.
#pragma once

#include <asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/live_cluster/client/node/node.h"
#include "lib/utils/value.h"

namespace zv::node_info {

// A reply beginning with "ERROR" or "error" (exactly these spellings).
bool is_error_reply(std::string_view text);
// The reply as text (a non-text value in its text form).
std::string reply_text(const Value& reply);
// The reply text; ZVInfoResponseError(message, reply) for an error reply.
std::string checked_text(const Value& reply, const std::string& message);
// The same check on a text reply (a value of another kind passes), given
// back as it is: a large reply is not copied.
const Value& checked_reply(const Value& reply, const std::string& message);
// Throws ZVInfoError when `value` holds a line feed or another control
// character: sent as is it would end the command and start another.
void refuse_control_chars(std::string_view what, std::string_view value);
// Raises the failure an error value carries (its cause, or ZVInfoError
// with its text), so that the caller's own guard reports it.
[[noreturn]] void raise_error(const Value& error);
// Whether `build` is at or above `version` (an unreadable build counts as below).
bool at_least(const std::string& build, std::string_view version);

// A "latency:" reply as {histogram: {namespace: {"columns", "values",
// "total"}}}, optionally only the namespaces named.
Value parse_latency(const std::string& text, const std::optional<std::vector<std::string>>& ns_set);
// A "latencies:" reply in `buckets` columns `step` powers of two apart.
Value parse_latencies(const std::string& text, int buckets, int step,
                      const std::optional<std::vector<std::string>>& ns_set);

}  // namespace zv::node_info
