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

class JSONRSheet : public RSheetOf<BaseRSheet, RFieldJSON, RSubgroupJSON> {
public:
    using RSheetOf::RSheetOf;

protected:
    std::optional<std::string> do_render() override;
};

}  // namespace zv::sheet
