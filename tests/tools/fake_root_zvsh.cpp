// zvsh with a small scripted root in place of a real mode's, so the shell
// itself (prompt, history, completion, headers, cancellation) can be driven
// end to end without servers.
#include <asio.hpp>
#include <chrono>
#include <cstdio>

#include "lib/utils/errors.h"
#include "zvsh/shell.h"
#include "zvsh/startup.h"

namespace {

class ScriptedRoot : public zv::ShellRoot {
public:
    asio::awaitable<zv::CommandResult> execute(zv::Words words) override {
        std::string first = words.empty() ? "" : words[0];
        if (first == "sleep") {
            // Waits; cancelled by Ctrl-C like any network wait would be.
            // The line tells a test that the wait has begun.
            std::printf("sleeping\n");
            std::fflush(stdout);
            asio::steady_timer t(co_await asio::this_coro::executor, std::chrono::seconds(words.size() > 1 ? std::stoi(words[1]) : 30));
            co_await t.async_wait(asio::use_awaitable);
            std::printf("slept\n");
            co_return zv::CommandResult();
        }
        if (first == "fail") throw zv::ShellException("failed on purpose");
        if (first == "enable") co_return zv::CommandResult("ENABLE");
        if (first == "disable") co_return zv::CommandResult("DISABLE");
        if (first == "bye") co_return zv::CommandResult("EXIT");
        std::string line = "ran:";
        for (const auto& w : words) line += " [" + w + "]";
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        co_return zv::CommandResult();
    }
    std::vector<std::string> complete(zv::Words words) override {
        std::vector<std::string> out;
        std::vector<std::string> pool = words.size() <= 1 ? command_words() : sub_;
        const std::string& last = words.empty() ? std::string() : words.back();
        for (const auto& c : pool)
            if (c.compare(0, last.size(), last) == 0) out.push_back(c);
        return out;
    }
    std::vector<std::string> command_words() override { return {"bye", "disable", "enable", "fail", "help", "show", "sleep", "watch"}; }
    asio::awaitable<void> close() override {
        std::printf("root closed\n");
        std::fflush(stdout);
        co_return;
    }
    std::string greeting() override { return "Found 1 nodes\nOnline:  127.0.0.2:3000\n"; }

private:
    std::vector<std::string> sub_ = {"config", "statistics"};
};

}  // namespace

int main(int argc, char** argv) {
    zv::RootFactory factory = [](zv::ZorvanShell&) -> asio::awaitable<std::unique_ptr<zv::ShellRoot>> {
        co_return std::make_unique<ScriptedRoot>();
    };
    zv::register_root_factory("LIVE_CLUSTER", factory);
    return zv::run_zvsh(argc, argv);
}
