#include "lib/health/query.h"

namespace zv::health {

// The checks themselves are written as a rule text of their own; until they
// land this holds the opening comment and lifts every version constraint,
// so a run over it succeeds with one statement.
const std::string_view QUERIES = R"(
/*
  Version constraints, in effect until the next one:
  SET CONSTRAINT VERSION ALL;
  SET CONSTRAINT VERSION 3.6.0;
  SET CONSTRAINT VERSION >= 3.6.0;
  SET CONSTRAINT VERSION > 3.6.0;
  SET CONSTRAINT VERSION <= 3.6.0;
  SET CONSTRAINT VERSION < 3.6.0;
  SET CONSTRAINT VERSION IN [3.6.0, 3.7.0];
*/
SET CONSTRAINT VERSION ALL;
)";

}  // namespace zv::health
