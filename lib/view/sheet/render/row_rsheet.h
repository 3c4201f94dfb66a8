// The row style: one line per field and one column per record, suited to
// per-node key-value listings such as configurations and statistics.
// Subgroups are not supported in this style.
#pragma once

#include "lib/view/sheet/render/base_rsheet.h"

namespace zv::sheet {

class RFieldRow : public BaseRField {
public:
    using BaseRField::BaseRField;

    size_t title_width = 0;
    std::vector<size_t> aggregate_widths;

    std::string row_title(size_t width) const;
    void append_cell(std::string& out, size_t g, size_t i, size_t width) const;
    std::string aggregate_cell(size_t g) const;

protected:
    void do_prepare() override;
};

// Without subgroups: a sheet with one fails with "Row styles doesn't support
// tuple fields".
class RowRSheet : public RSheetOf<BaseRSheetCLI, RFieldRow> {
public:
    using RSheetOf::RSheetOf;

protected:
    std::optional<std::string> do_render() override;
    bool draws_produced_fields_lazily() const override { return true; }
};

}  // namespace zv::sheet
