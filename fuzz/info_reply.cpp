// The info reply: its parsers over any payload, and the framing over any
// bytes a node might send back (header, size, payload), read in pieces.
#include <exception>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"

namespace {

asio::awaitable<void> exchange(zv::ByteStream& stream, bool many) {
    if (many) {
        std::vector<std::string> commands{"statistics", "node"};
        co_await zv::info(&stream, commands);
    } else {
        std::string_view command = "statistics";
        co_await zv::info(&stream, command);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view text = zv::fuzz::text_of(data, size);
    try {
        zv::parse_info_reply_map(text);
    } catch (const std::exception&) {
    }
    try {
        zv::parse_info_reply(text, "statistics");
    } catch (const std::exception&) {
    }
    if (size == 0) return 0;
    // The first byte picks how the bytes arrive and which request they answer.
    zv::fuzz::InputStream stream(text.substr(1), data[0] & 0x3f);
    zv::fuzz::run(exchange(stream, data[0] & 0x40));
    return 0;
}
