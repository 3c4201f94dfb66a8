/*
 * Runs the deferred calls in a command's result in order, depth first, overwriting each with its
 * outcome.
 */
#include "lib/utils/deferred.h"

namespace zv {

namespace {
void run_items(std::vector<CommandResult>& items) {
    for (auto& item : items) {
        if (item.is_deferred()) {
            Deferred call = item.release_deferred();
            // The outcome is stored as is: a deferred call or list it returns is not run.
            item = call();
        } else if (item.is_list()) {
            run_items(item.items());
        }
    }
}
}  // namespace

CommandResult run_deferred_calls(CommandResult result) {
    if (result.is_deferred()) result = CommandResult(std::vector<CommandResult>{std::move(result)});
    if (!result.is_list()) return result;
    run_items(result.items());
    return result;
}

}  // namespace zv
