// The column style: one column per field, one line per record, an
// aggregate line after each group, subgroups under a common heading, and on
// request the title fields and headings repeated across wide and long tables.
#pragma once

#include "lib/view/sheet/render/base_rsheet.h"

namespace zv::sheet {

class RFieldColumn : public BaseRField {
public:
    using BaseRField::BaseRField;

    size_t width = 0;
    size_t most_bytes = 0;  // of any entry's text
    std::vector<std::string> title_lines;
    size_t n_title_lines = 0;

    void compute_title_lines();
    std::string heading_line(size_t k) const;
    void append_cell(std::string& out, size_t g, size_t i) const;
    char* write_cell(char* at, size_t g, size_t i) const { return write_plain_cell(at, g, i, width, alignment_); }
    std::string aggregate_cell(size_t g) const;

protected:
    void do_prepare() override;

private:
    FieldAlignment alignment() const;
    FieldAlignment alignment_ = FieldAlignment::Left;
};

class RSubgroupColumn : public BaseRSubgroup {
public:
    using BaseRSubgroup::BaseRSubgroup;

    size_t width = 0;
    std::vector<std::string> title_lines;
    size_t n_title_lines = 0;

    std::string heading_line(size_t k) const;
    void append_cell(std::string& out, size_t g, size_t i, std::string_view sep) const;
    char* write_cell(char* at, size_t g, size_t i, std::string_view sep) const;
    size_t most_bytes(size_t sep) const;
    std::string aggregate_cell(size_t g) const;

protected:
    void do_prepare() override;

private:
    RFieldColumn* member(size_t i) const { return static_cast<RFieldColumn*>(visible[i]); }
};

class ColumnRSheet : public RSheetOf<BaseRSheetCLI, RFieldColumn, RSubgroupColumn> {
public:
    using RSheetOf::RSheetOf;

protected:
    std::optional<std::string> do_render() override;
};

// Wraps a title at blanks for a width: words join the current line while
// the line stays shorter than the width.
std::vector<std::string> wrap_title(const std::string& title, const std::vector<std::string>& words, size_t width);

}  // namespace zv::sheet
