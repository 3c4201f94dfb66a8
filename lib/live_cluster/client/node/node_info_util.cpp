// Shared helpers of the node's info command families.
#include "lib/live_cluster/client/node/node_info_util.h"

#include "lib/live_cluster/client/types.h"
#include "lib/utils/constants.h"

namespace zv::node_info {

bool is_error_reply(std::string_view s) { return s.rfind("ERROR", 0) == 0 || s.rfind("error", 0) == 0; }

std::string reply_text(const Value& reply) { return reply.is_text() ? reply.as_text() : reply.str(); }

std::string checked_text(const Value& reply, const std::string& message) {
    std::string text = reply_text(reply);
    if (is_error_reply(text)) throw ZVInfoResponseError(message, text);
    return text;
}

// The result refers to the argument itself, so the reply must outlive it; do not keep the
// reference when passing a temporary.
const Value& checked_reply(const Value& reply, const std::string& message) {
    if (reply.is_text() && is_error_reply(reply.as_text())) throw ZVInfoResponseError(message, reply.as_text());
    return reply;
}

// The bytes are read as unsigned so that UTF-8 text passes: as a signed char, 0xC3 would be
// negative and fall below 0x20. The error names the label, not the refused value.
void refuse_control_chars(std::string_view what, std::string_view value) {
    for (unsigned char c : value)
        if (c < 0x20 || c == 0x7f)
            throw ZVInfoError("Refused to send info command",
                              std::string(what) + " holds a line feed or another control character");
}

bool at_least(const std::string& build, std::string_view version) {
    try {
        return version_at_least(build, version);
    } catch (const std::exception&) {
        return false;
    }
}

// Rethrowing the stored cause keeps its exception type, which a new ZVInfoError made from the text
// would lose.
void raise_error(const Value& error) {
    if (error.as_error().cause) std::rethrow_exception(error.as_error().cause);
    throw ZVInfoError(error.str());
}

}  // namespace zv::node_info
