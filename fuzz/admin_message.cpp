// Security-administration replies: the query blocks, the login fields and
// the exchanges over any bytes a node might send back, read in pieces.
#include <exception>

#include "fuzz/fuzz_support.h"
#include "lib/utils/value.h"

namespace {

asio::awaitable<void> exchange(zv::ByteStream& stream, int which) {
    // The same request serves all three exchanges, since the fuzz stream drops writes and its
    // replies come from the input alone. Held here, it lives in the coroutine frame across the
    // awaits.
    zv::Bytes request = zv::admin::query_users();
    switch (which) {
        case 0: co_await zv::admin_exchange(stream, request); break;
        case 1: co_await zv::query_users_exchange(stream, request); break;
        default: co_await zv::query_roles_exchange(stream, request); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::span<const uint8_t> rest(data + 1, size - 1);
    // Each decoder has its own try block, so input refused by one still reaches the next.
    try {
        zv::Value users = zv::Value::empty_map();
        zv::decode_user_block(rest, users);
    } catch (const std::exception&) {
    }
    try {
        zv::Value roles = zv::Value::empty_map();
        zv::decode_role_block(rest, roles);
    } catch (const std::exception&) {
    }
    try {
        zv::parse_login_fields(rest, data[0], 1.7e9);
    } catch (const std::exception&) {
    }
    // The first byte steers the exchange: its low five bits give pieces of 1 to 32 bytes, its top
    // three the case. 0x43 means 4-byte pieces and case 2, the roles query.
    zv::fuzz::InputStream stream(zv::fuzz::text_of(rest.data(), rest.size()), (data[0] & 0x1f) + 1);
    zv::fuzz::run(exchange(stream, (data[0] >> 5) % 3));
    return 0;
}
