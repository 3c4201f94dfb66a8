// A few helper threads shared by the whole process, for the blocking calls
// that the event loop must not wait on: the platform's name lookups and the
// start of a local program.
#pragma once

#include <asio/any_io_executor.hpp>

#include <functional>

namespace zv {

// Posts `handler` to the loop that queued the job; false, with the handler
// dropped, once that loop's context has begun to shut down.
using LoopReply = std::function<bool(std::function<void()> handler)>;

// On the loop's thread of `ex`: `job` runs on a helper thread with the way
// back to that loop. The jobs queued in one turn of the loop go to the
// threads together. A reply on its way does not keep the loop running: a
// caller that waits for one keeps the loop busy itself (a timer, say).
void run_off_loop(const asio::any_io_executor& ex, std::function<void(const LoopReply&)> job);

}  // namespace zv
