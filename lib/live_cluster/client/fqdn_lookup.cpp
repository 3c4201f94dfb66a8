#include "lib/live_cluster/client/fqdn_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <asio/execution_context.hpp>
#include <asio/prefer.hpp>
#include <asio/post.hpp>
#include <asio/redirect_error.hpp>
#include <asio/steady_timer.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "lib/utils/logger.h"

namespace zv {

namespace {

Logger& log() { return get_logger("lib.live_cluster.client.node"); }

// The platform's reverse lookup of a numeric address (or the forward name
// of a host name); empty when none.
std::string platform_name(const std::string& address) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* res = nullptr;
    if (getaddrinfo(address.c_str(), nullptr, &hints, &res) != 0 || !res) return {};
    char host[NI_MAXHOST];
    std::string out;
    if (getnameinfo(res->ai_addr, res->ai_addrlen, host, sizeof host, nullptr, 0, NI_NAMEREQD) == 0) out = host;
    freeaddrinfo(res);
    return out;
}

using Job = std::function<void()>;

// A few threads, not one per node. A batch wakes the idle workers once; a
// worker is started only while jobs outnumber the idle ones, and each new
// worker starts the next one itself, so the event loop's thread starts at
// most one. An idle worker ends after a while. The pool is never destroyed,
// so a lookup still running at exit touches nothing that is gone.
class LookupPool {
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
            std::thread([this] { work(); }).detach();
        } catch (const std::system_error& e) {
            log().debug(std::string("fqdn lookup thread not started: ") + e.what());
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

LookupPool& lookup_pool() {
    static LookupPool* pool = new LookupPool;
    return *pool;
}

class LookupService;

// What a pool thread may reach of an event loop: its lookup service, for as
// long as the loop's context has not begun to shut down. The shutdown
// closes the gate before the context destroys its handlers, so an answer
// arriving after that is dropped instead of posted to a loop that is gone.
struct Gate {
    std::mutex mu;
    LookupService* service = nullptr;  // null once closed
};

// Per event loop: the lookups asked for in one turn of the loop go to the
// pool together, and each answer comes back as a handler posted to the
// loop, which wakes the one coroutine waiting for it.
class LookupService : public asio::execution_context::service {
public:
    static inline asio::execution_context::id id;

    explicit LookupService(asio::execution_context& context)
        : asio::execution_context::service(context), gate_(std::make_shared<Gate>()) {
        gate_->service = this;
    }

    const std::shared_ptr<Gate>& gate() const { return gate_; }

    // On the loop's thread.
    void queue(const asio::any_io_executor& ex, Job job) {
        // Untracked, so that an answer on its way does not count as work
        // that keeps the loop running.
        if (!executor_) executor_ = asio::prefer(ex, asio::execution::outstanding_work.untracked);
        pending_.push_back(std::move(job));
        if (pending_.size() > 1) return;  // the flush is already on its way
        asio::post(executor_, [this] { lookup_pool().submit(std::exchange(pending_, {})); });
    }

    // From a pool thread, under the gate's lock.
    template <class Handler>
    void answer(Handler handler) {
        asio::post(executor_, std::move(handler));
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

asio::awaitable<std::string> get_fully_qualified_domain_name(std::string address, std::chrono::milliseconds wait) {
    auto ex = co_await asio::this_coro::executor;
    LookupService& service = asio::use_service<LookupService>(asio::query(ex, asio::execution::context));
    // Touched on the loop's thread only: the pool thread merely holds it.
    struct Answer {
        std::optional<std::string> name;
        asio::steady_timer* waiter = nullptr;
    };
    auto answer = std::make_shared<Answer>();
    asio::steady_timer timer(ex, wait);
    answer->waiter = &timer;
    struct Leave {
        Answer& a;
        ~Leave() { a.waiter = nullptr; }
    } leave{*answer};
    service.queue(ex, [gate = service.gate(), answer, address] {
        std::string name = platform_name(address);
        std::lock_guard<std::mutex> lock(gate->mu);
        if (!gate->service) return;
        gate->service->answer([answer, name = std::move(name)]() mutable {
            answer->name = std::move(name);
            if (answer->waiter) answer->waiter->cancel();
        });
    });
    std::error_code ec;
    co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // Woken without an answer before the wait ran out: the caller was
    // cancelled, which must not pass for a lookup that found nothing.
    if (!answer->name && ec == asio::error::operation_aborted) throw std::system_error(ec);
    if (answer->name && !answer->name->empty()) co_return std::move(*answer->name);
    co_return address;
}

}  // namespace zv
