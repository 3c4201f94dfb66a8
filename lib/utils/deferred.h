// What a command returns: a value, a deferred output call, or a sequence of
// them; commands gather all their data first and hand back deferred calls,
// which the framework runs in order once everything is in.
#pragma once

#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/utils/value.h"

namespace zv {

class CommandResult;
// A call without arguments that runs a saved function with saved arguments.
using Deferred = std::function<CommandResult()>;

class CommandResult {
public:
    enum class Kind { None, Value, Deferred, List };

    CommandResult() = default;
    CommandResult(Value v) : kind_(Kind::Value), value_(std::move(v)) {}
    CommandResult(const char* text) : CommandResult(Value(text)) {}
    CommandResult(std::string text) : CommandResult(Value(std::move(text))) {}
    CommandResult(Deferred call) : kind_(Kind::Deferred), call_(std::move(call)) {}
    CommandResult(std::vector<CommandResult> items) : kind_(Kind::List), items_(std::move(items)) {}
    static CommandResult list(std::vector<CommandResult> items) { return CommandResult(std::move(items)); }

    Kind kind() const { return kind_; }
    bool is_none() const { return kind_ == Kind::None; }
    bool is_value() const { return kind_ == Kind::Value; }
    bool is_deferred() const { return kind_ == Kind::Deferred; }
    bool is_list() const { return kind_ == Kind::List; }
    // True for a plain text value equal to `text` ("EXIT", "ENABLE", ...).
    bool is_text(std::string_view text) const {
        return kind_ == Kind::Value && value_.is_text() && value_.as_text() == text;
    }

    const Value& value() const { return value_; }
    const Deferred& deferred() const { return call_; }
    // The deferred call itself, moved out: what it captured (a whole reply,
    // say) is not copied to run it once.
    Deferred release_deferred() { return std::move(call_); }
    const std::vector<CommandResult>& items() const { return items_; }
    std::vector<CommandResult>& items() { return items_; }

private:
    Kind kind_ = Kind::None;
    Value value_;
    Deferred call_;
    std::vector<CommandResult> items_;
};

// Runs a command's result: a lone deferred call counts as a sequence of one;
// in a sequence each deferred call is replaced by what it returns, nested
// sequences are run likewise, other values stay. Anything else is returned
// unchanged.
CommandResult run_deferred_calls(CommandResult result);

// A deferred call of `f` with copies of `args`.
template <class F, class... A>
Deferred callable(F f, A... args) {
    return [f = std::move(f), ... args = std::move(args)]() mutable -> CommandResult {
        using R = std::invoke_result_t<F&, A&...>;
        if constexpr (std::is_void_v<R>) {
            std::invoke(f, args...);
            return CommandResult();
        } else {
            return CommandResult(std::invoke(f, args...));
        }
    };
}

// A deferred call that fails with the given error when run, so an error can
// stand where a deferred output call is expected.
template <class E>
Deferred raising(E error) {
    return [error = std::move(error)]() -> CommandResult { throw error; };
}

}  // namespace zv
