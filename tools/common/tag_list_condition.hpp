// When an asset's tag list counts as empty, as SQL for the tools' queries.
//
// `empty_tag_list_sql(column)` is a condition on `column` (a `tags_json`
// column reference such as "ai.tags_json", fixed text from the caller) that
// holds when the column is null, the empty text, or a JSON array without
// items ("[]", "[ ]"): the store reads null and "" as no tags too. A text
// that is not JSON, or JSON of another kind, never counts as empty, and
// never makes the statement fail.
//
// `holds_tag_sql(column, tag, lowered)` is a condition on `column` that holds
// when the column is a JSON array with an item equal to the parameter `tag`
// or to the parameter `lowered` (markers such as "?3" or ":tag", bound by the
// caller to the tag as given and lower-cased, as the worker stores tags).
// A list that is not a JSON array holds no tag, and never makes the
// statement fail. Pure functions.
#pragma once

#include <string>

namespace lorvane::ops {

[[nodiscard]] std::string empty_tag_list_sql(const std::string& column);
[[nodiscard]] std::string holds_tag_sql(const std::string& column, const std::string& tag,
                                        const std::string& lowered);

}  // namespace lorvane::ops
