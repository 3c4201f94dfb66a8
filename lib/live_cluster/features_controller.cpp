/*
 * Awaits the feature map of the selected nodes, marks the gathering as done, and then prints the
 * map through the configuration table view. The constructor has to register the with and like
 * modifiers first, since the node selection and view options are taken from them.
 */
#include "lib/live_cluster/features_controller.h"

#include "lib/help_rows.h"
#include "lib/live_cluster/live_cluster_like.h"
#include "lib/view/core_view.h"
#include "lib/view/show_options.h"
#include "lib/utils/constants.h"
#include "lib/view/show_view.h"

namespace zv {

FeaturesController::FeaturesController() : getter_(shared_cluster()) {
    modifiers = {"with", "like"};
    set_help(help_rows::features().plus(" [with node1 [node2 [...]]]",
                                        {ModifierHelp("with", std::string(ModifierHelpText::WITH))}));
}

asio::awaitable<CommandResult> FeaturesController::_do_default(Words) {
    Value features = co_await getter_.get_features(nodes());
    data_gathered();
    ViewOptions o = show_view_options(mods, ShowFlags{});
    auto cluster = live_cluster_like();
    ShowView::show_config("Features", features, *cluster, o);
    co_return CommandResult();
}

}  // namespace zv
