/*
 * Reads every asset with its asset_ai fields in one query and turns the tags JSON into display
 * text. It then lays the rows out as space-aligned text columns measured in code points.
 * asset_rows opens its own connection for the read. format_asset_table works only on the rows it
 * is given.
 */
#include "tools/demo_host/asset_table.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>

#include "tools/demo_host/host_database.hpp"
#include "worker/common/json_reader.hpp"
#include "worker/common/text.hpp"

namespace lorvane::demo {

namespace {

// Must match the AssetRow fields that cells and the header line fill.
constexpr std::size_t k_columns = 5;

// ["cat","dog",3] gives "cat, dog, ?". A non-array value, or text that fails to parse, comes back
// unchanged.
std::string tags_text(const std::string& tags_json) {
  try {
    const JsonValue tags = parse_json(tags_json);
    if (!tags.is_array()) {
      return tags_json;
    }
    std::string text;
    for (const JsonValue& tag : tags.as_array()) {
      text += (text.empty() ? "" : ", ") + (tag.is_string() ? tag.as_string() : std::string("?"));
    }
    return text;
  } catch (const JsonParseError&) {
    return tags_json;
  }
}

// Counts code points, so names and captions beyond ASCII line up.
std::size_t display_width(const std::string& text) { return to_code_points(text).size(); }

std::string shortened(const std::string& text) {
  const std::u32string points = to_code_points(text);
  if (points.size() <= k_caption_chars) {
    return text;
  }
  // Cuts to k_caption_chars - 3 code points and adds "...". A 70-point caption thus becomes 57
  // points plus the dots, exactly k_caption_chars. Cutting on code points never splits a
  // multi-byte character.
  return from_code_points(std::u32string_view(points).substr(0, k_caption_chars - 3)) + "...";
}

std::array<std::string, k_columns> cells(const AssetRow& row) {
  return {row.id, row.status, row.name, row.tags, shortened(row.caption)};
}

}  // namespace

std::vector<AssetRow> asset_rows(const std::string& db_path) {
  const std::unique_ptr<SQLite::Database> db = open_host_database(db_path);
  // The LEFT JOIN keeps assets that have no asset_ai row. coalesce turns their missing status into
  // "-" and their other missing texts into empty ones.
  SQLite::Statement query(
      *db,
      "SELECT a.id, coalesce(ai.status, '-'), coalesce(a.original_name, ''), "
      "coalesce(ai.tags_json, ''), coalesce(ai.caption, '') "
      "FROM assets a LEFT JOIN asset_ai ai ON ai.asset_id = a.id ORDER BY a.id");
  std::vector<AssetRow> rows;
  while (query.executeStep()) {
    rows.push_back({query.getColumn(0).getString(), query.getColumn(1).getString(),
                    query.getColumn(2).getString(), tags_text(query.getColumn(3).getString()),
                    query.getColumn(4).getString()});
  }
  return rows;
}

std::string format_asset_table(const std::vector<AssetRow>& rows) {
  std::vector<std::array<std::string, k_columns>> lines = {
      {"id", "status", "name", "tags", "caption"}};
  for (const AssetRow& row : rows) {
    lines.push_back(cells(row));
  }
  std::array<std::size_t, k_columns> widths{};
  // The widths include the header line, so a column is never narrower than its title.
  for (const auto& line : lines) {
    for (std::size_t c = 0; c < k_columns; ++c) {
      widths[c] = std::max(widths[c], display_width(line[c]));
    }
  }
  std::string table;
  for (const auto& line : lines) {
    std::string text;
    for (std::size_t c = 0; c < k_columns; ++c) {
      text += line[c];
      if (c + 1 < k_columns) {
        // Each cell but the last is padded to its column's width plus two spaces. With ids "a1"
        // and "b22", the id column is 3 wide and "a1" gets 3 spaces.
        text += std::string(widths[c] - display_width(line[c]) + 2, ' ');
      }
    }
    // Trims the padding left behind when the final cells of a line are empty.
    while (!text.empty() && text.back() == ' ') {
      text.pop_back();
    }
    table += text + "\n";
  }
  return table;
}

}  // namespace lorvane::demo
