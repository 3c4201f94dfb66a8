// The JSON style: the prepared rendering written as one document (title,
// groups of records and aggregates, optional description), each entry with
// its raw value, display text and the name of the formatter that applies.
// Scripts read it in place of the tables, so its shape is binding.
#pragma once

#include "lib/view/sheet/render/base_rsheet.h"

namespace zv::sheet {

class RFieldJSON : public BaseRField {
public:
    using BaseRField::BaseRField;
};

class RSubgroupJSON : public BaseRSubgroup {
public:
    using BaseRSubgroup::BaseRSubgroup;
};

class JSONRSheet : public BaseRSheet {
public:
    using BaseRSheet::BaseRSheet;

protected:
    std::optional<std::string> do_render() override;
    std::unique_ptr<BaseRField> do_create_field(const Field& field, std::vector<std::vector<Entry>> groups,
                                                std::string parent_key) override;
    std::unique_ptr<BaseRSubgroup> do_create_tuple_field(const Subgroup& subgroup, size_t n_groups) override;
};

}  // namespace zv::sheet
