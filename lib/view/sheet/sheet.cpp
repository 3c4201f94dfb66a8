/*
 * Checks that the caller supplied the sources a sheet declares, chooses the style, and runs the
 * matching renderer once. The source check stands outside the try block and before a renderer is
 * built, so a mismatch reaches the caller as a declaration error.
 */
#include "lib/view/sheet/sheet.h"

#include <algorithm>

#include "lib/view/sheet/render/column_rsheet.h"
#include "lib/view/sheet/render/json_rsheet.h"
#include "lib/view/sheet/render/row_rsheet.h"

namespace zv::sheet {

namespace {

std::string names_text(const std::vector<std::string>& names, char open, char close) {
    // An empty list gives just the two brackets.
    std::string out(1, open);
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += quote_text(names[i]);
    }
    out += close;
    return out;
}

}  // namespace

std::optional<std::string> render(const Sheet& sheet, std::string_view title, const DataSources& data_source,
                                  RenderOptions options) {
    std::vector<std::string> given;
    for (const DataSource& s : data_source) given.push_back(s.name);
    // Checked in one direction only: a given source that the sheet does not declare passes without
    // complaint.
    for (const std::string& name : sheet.from_sources) {
        if (std::find(given.begin(), given.end(), name) == given.end())
            throw SheetDeclarationError("Mismatched sheet sources and data sources. Sheet: " +
                                        names_text(sheet.from_sources, '(', ')') +
                                        ", Data: " + names_text(given, '[', ']'));
    }
    // The JSON switch overrides the caller's style, which in turn overrides the sheet's default.
    // This is read before `options` is moved from below.
    SheetStyle style = get_style_json() ? SheetStyle::Json : options.style.value_or(sheet.default_style);
    std::string t(title);
    try {
        switch (style) {
            // The renderer is a temporary that lives for this one call. The title and options can
            // be moved in each case because only one case runs.
            case SheetStyle::Columns: return ColumnRSheet(sheet, std::move(t), data_source, std::move(options)).render();
            case SheetStyle::Rows: return RowRSheet(sheet, std::move(t), data_source, std::move(options)).render();
            case SheetStyle::Json: return JSONRSheet(sheet, std::move(t), data_source, std::move(options)).render();
        }
    } catch (const ValueTypeError& e) {
        // a raw value without a JSON form, or a value of a kind the sheet
        // cannot read where it needs it; any other failure passes unchanged
        throw SheetRenderError(e.what());
    }
    return std::nullopt;
}

}  // namespace zv::sheet
