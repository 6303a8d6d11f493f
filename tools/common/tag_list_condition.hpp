// When an asset's tag list counts as empty, as SQL for the tools' queries.
//
// `empty_tag_list_sql(column)` is a condition on `column` (a `tags_json`
// column reference such as "ai.tags_json", fixed text from the caller) that
// holds when the column is null, the empty text, or a JSON array without
// items ("[]", "[ ]"): the store reads null and "" as no tags too. A text
// that is not JSON, or JSON of another kind, never counts as empty, and
// never makes the statement fail. Pure function.
#pragma once

#include <string>

namespace lorvane::ops {

[[nodiscard]] std::string empty_tag_list_sql(const std::string& column);

}  // namespace lorvane::ops
