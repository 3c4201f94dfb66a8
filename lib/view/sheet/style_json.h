// The process-wide JSON switch: while it is on every sheet renders as a JSON
// document. Kept apart from the sheet model so that start-up and collectinfo
// can flip it without pulling in the whole vocabulary.
#pragma once

namespace zv::sheet {

void set_style_json(bool on = true);
bool get_style_json();

}  // namespace zv::sheet
