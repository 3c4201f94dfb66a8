// A small JSON Schema (draft 4) validator over Value, for the keywords our
// own schemas use: type, properties, patternProperties,
// additionalProperties, required, enum, items, $ref into definitions.
#pragma once

#include <string>

#include "lib/utils/value.h"

namespace zv {

// Returns the first violation as one line of text, or empty text when the
// document satisfies the schema.
std::string validate_json_schema(const Value& document, const Value& schema);

}  // namespace zv
