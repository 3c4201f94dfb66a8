#include "lib/utils/helper_threads.h"

#include <asio/execution_context.hpp>
#include <asio/post.hpp>
#include <asio/prefer.hpp>
#include <asio/query.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "lib/utils/logger.h"
#include "lib/utils/threads.h"

namespace zv {

namespace {

using Job = std::function<void()>;

// A few threads, not one per job. A batch wakes the idle workers once; a
// worker is started only while jobs outnumber the idle ones, and each new
// worker starts the next one itself, so the event loop's thread starts at
// most one. An idle worker ends after a while. The pool is never destroyed,
// so a job still running at exit touches nothing that is gone.
class HelperPool {
public:
    void submit(std::vector<Job> batch) {
        bool spawn = false;
        {
            std::lock_guard<std::mutex> lock(mu_);
            for (auto& job : batch) jobs_.push_back(std::move(job));
            spawn = claim_worker();
        }
        if (batch.size() == 1)
            ready_.notify_one();
        else
            ready_.notify_all();
        if (spawn) start_worker();
    }

private:
    static constexpr int max_threads = 8;

    // Under the lock: whether one more worker is wanted (and counted).
    bool claim_worker() {
        if (jobs_.size() <= static_cast<size_t>(idle_) || threads_ >= max_threads) return false;
        ++threads_;
        return true;
    }

    void start_worker() {
        try {
            start_detached_thread([this] { work(); });
        } catch (const std::system_error& e) {
            get_logger("lib.utils.helper_threads").debug(std::string("helper thread not started: ") + e.what());
            std::lock_guard<std::mutex> lock(mu_);
            --threads_;
        }
    }

    void work() {
        std::unique_lock<std::mutex> lock(mu_);
        for (;;) {
            ++idle_;
            bool got = ready_.wait_for(lock, std::chrono::seconds(2), [this] { return !jobs_.empty(); });
            --idle_;
            if (!got) {
                --threads_;
                return;
            }
            Job job = std::move(jobs_.front());
            jobs_.pop_front();
            bool spawn = claim_worker();
            lock.unlock();
            if (spawn) start_worker();
            job();
            job = nullptr;
            lock.lock();
        }
    }

    std::mutex mu_;
    std::condition_variable ready_;
    std::deque<Job> jobs_;
    int threads_ = 0;
    int idle_ = 0;
};

HelperPool& helper_pool() {
    static HelperPool* pool = new HelperPool;
    return *pool;
}

class HelperService;

// What a helper thread may reach of an event loop: its service, for as long
// as the loop's context has not begun to shut down. The shutdown closes the
// gate before the context destroys its handlers, so a reply arriving after
// that is dropped instead of posted to a loop that is gone.
struct Gate {
    std::mutex mu;
    HelperService* service = nullptr;  // null once closed
};

// Per event loop: the jobs queued in one turn of the loop, and the way back.
class HelperService : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;

    explicit HelperService(asio::execution_context& context)
        : asio::execution_context::service(context), gate_(std::make_shared<Gate>()) {
        gate_->service = this;
    }

    // On the loop's thread.
    void queue(const asio::any_io_executor& ex, std::function<void(const LoopReply&)> job) {
        // Untracked, so that a reply on its way does not count as work that
        // keeps the loop running.
        if (!executor_) executor_ = asio::prefer(ex, asio::execution::outstanding_work.untracked);
        pending_.push_back([gate = gate_, job = std::move(job)] {
            job([&gate](std::function<void()> handler) {
                std::lock_guard<std::mutex> lock(gate->mu);
                if (!gate->service) return false;
                asio::post(gate->service->executor_, std::move(handler));
                return true;
            });
        });
        if (pending_.size() > 1) return;  // the flush is already on its way
        asio::post(executor_, [this] { helper_pool().submit(std::exchange(pending_, {})); });
    }

private:
    void shutdown() override {
        std::lock_guard<std::mutex> lock(gate_->mu);
        gate_->service = nullptr;
    }

    std::shared_ptr<Gate> gate_;
    asio::any_io_executor executor_;
    std::vector<Job> pending_;
};

}  // namespace

void run_off_loop(const asio::any_io_executor& ex, std::function<void(const LoopReply&)> job) {
    asio::use_service<HelperService>(asio::query(ex, asio::execution::context)).queue(ex, std::move(job));
}

void run_on_helper(std::function<void()> job) {
    std::vector<Job> one;
    one.push_back(std::move(job));
    helper_pool().submit(std::move(one));
}

}  // namespace zv
