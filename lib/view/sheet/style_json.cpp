#include "lib/view/sheet/style_json.h"

namespace zv::sheet {

namespace {
bool json_switch = false;  // only the event-loop thread reads and writes it
}

void set_style_json(bool on) { json_switch = on; }
bool get_style_json() { return json_switch; }

}  // namespace zv::sheet
