// What the fuzz targets share: the input as text, a byte stream that hands
// the input out as a peer would (in pieces, then end of input), a private
// scratch directory, and a coroutine run to its end on one event loop.
// Every target catches the errors the code reports on purpose; what it may
// not do is crash, leak or misbehave under the sanitizers.
#pragma once

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>
#include <string>
#include <string_view>

#include "lib/live_cluster/client/wire/info.h"

namespace zv::fuzz {

inline std::string_view text_of(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Reads give at most `piece` bytes, so headers and payloads also arrive
// split; writes are dropped.
class InputStream : public ByteStream {
public:
    InputStream(std::string_view input, size_t piece) : input_(input), piece_(piece ? piece : 1) {}
    asio::awaitable<size_t> read_some(std::span<uint8_t> buffer) override {
        size_t n = std::min({buffer.size(), piece_, input_.size() - at_});
        std::copy_n(input_.data() + at_, n, buffer.data());
        at_ += n;
        co_return n;
    }
    asio::awaitable<void> write_all(std::span<const uint8_t>) override { co_return; }

private:
    std::string_view input_;
    size_t piece_;
    size_t at_ = 0;
};

// Runs the coroutine to its end; its exception (an error the code reports)
// is dropped.
inline void run(asio::awaitable<void> aw) {
    static asio::io_context io;
    asio::co_spawn(io, std::move(aw), [](std::exception_ptr) {});
    io.restart();
    io.run();
}

// A directory of this process under the system's temporary directory,
// made on first use; the process's working directory moves there, so the
// relative names a target writes stay inside it.
const std::string& scratch_directory();

}  // namespace zv::fuzz
