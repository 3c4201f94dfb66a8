// The sheet package: everything a sheet declaration and its caller need,
// and `render`, the one operation through which every sheet is drawn.
//
//   using namespace zv::sheet;
//   static const Sheet uptime_sheet(
//       {TitleField("Node", Projectors::String("node_names")),
//        Field("Uptime", Projectors::Number("stats", "uptime"), {.converter = Converters::time_seconds})},
//       {.from_source = {"node_names", "stats"}, .order_by = FieldSorter("Node")});
//   auto text = render(uptime_sheet, "Uptime" + suffix, {{"node_names", names}, {"stats", stats}},
//                      {.common = common});
//   if (text) print_result(*text);
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "lib/view/sheet/const.h"
#include "lib/view/sheet/declaration.h"
#include "lib/view/sheet/render/base_rsheet.h"
#include "lib/view/sheet/source.h"
#include "lib/view/sheet/style_json.h"

namespace zv::sheet {

// Draws `sheet` over `data_source` in the style asked for (JSON while the
// JSON switch is on). Returns the table text (ending with a line break),
// the JSON document (without one), or none when there is nothing to render.
// Sources the sheet declares but the caller did not give throw
// SheetDeclarationError; values that cannot be ordered or written as JSON
// throw SheetRenderError.
std::optional<std::string> render(const Sheet& sheet, std::string_view title, const DataSources& data_source,
                                  RenderOptions options = {});

}  // namespace zv::sheet
