#include "tools/common/tag_list_condition.hpp"

namespace lorvane::ops {

std::string empty_tag_list_sql(const std::string& column) {
  // CASE keeps json_type and json_array_length away from text that is not
  // JSON, on which they would fail the statement. An empty array's text has
  // no quotation mark, so a list of tags is passed over without parsing it
  // (half the time of a pass over a million done rows).
  return "(" + column + " IS NULL OR " + column + " = '' OR (instr(" + column +
         ", '\"') = 0 AND CASE WHEN json_valid(" + column + ") THEN json_type(" + column +
         ") = 'array' AND json_array_length(" + column + ") = 0 ELSE 0 END))";
}

std::string holds_tag_sql(const std::string& column, const std::string& tag,
                          const std::string& lowered) {
  // json_each fails on text that is not JSON; such a list holds no tag.
  return "EXISTS (SELECT 1 FROM json_each(CASE WHEN json_valid(" + column +
         ") THEN CASE WHEN json_type(" + column + ") = 'array' THEN " + column +
         " ELSE '[]' END ELSE '[]' END) WHERE value IN (" + tag + ", " + lowered + "))";
}

}  // namespace lorvane::ops
