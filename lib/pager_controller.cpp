/*
 * Binds three command words to handlers that each set one mode through a static CoreView call and
 * return an empty result. The controller itself stores no mode, so the last command run wins,
 * whichever instance ran it.
 */
#include "lib/pager_controller.h"

#include "lib/view/core_view.h"

namespace zv {

PagerController::PagerController() {
    set_help(CommandHelp({"Turn terminal pager on or off"}));
    // Handlers are registered by member pointer, so another mode needs a method in the class as
    // well as an entry here.
    add_command("on", &PagerController::do_on,
                CommandHelp({"Displays output with vertical and horizontal paging for each output table same as linux "
                             "'less' command. Use arrow keys to scroll output and 'q' to end page for table. All "
                             "linux less commands can work in this pager option."},
                            {.short_msg = "Enables output paging. Similar to linux 'less'"}));
    add_command("off", &PagerController::do_off, CommandHelp({"Disables paging and prints output normally"}));
    add_command("scroll", &PagerController::do_scroll, CommandHelp({"Display output in scrolling mode"}));
}

// Words after the command are ignored, here and in the other two handlers.
CommandResult PagerController::do_on(Words) {
    CoreView::set_pager(CoreView::LESS);
    return {};
}

CommandResult PagerController::do_off(Words) {
    CoreView::set_pager(CoreView::NO_PAGER);
    return {};
}

CommandResult PagerController::do_scroll(Words) {
    CoreView::set_pager(CoreView::SCROLL);
    return {};
}

}  // namespace zv
