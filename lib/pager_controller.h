// pager on|off|scroll: the process-wide pager mode of the output object. One
// controller serves the live root and the collectinfo analyzer's root alike.
#pragma once

#include "lib/base_controller.h"

namespace zv {

class PagerController : public CommandController {
public:
    PagerController();

private:
    CommandResult do_on(Words words);
    CommandResult do_off(Words words);
    CommandResult do_scroll(Words words);
};

}  // namespace zv
