// The demo host's view of its assets: one line per asset, columns aligned,
// with id, status, display name (`assets.original_name`), tags and caption
// (shortened to k_caption_chars characters with "..." when longer).
//
// `asset_rows(db_path)` reads the assets with their `asset_ai` rows (none
// for an asset without one), ordered by id; `format_asset_table(rows)` lays
// them out under a header line. Tags are the items of `tags_json` joined
// with ", " (a value that is not a JSON array of texts is shown as it is).
// Database failures throw SQLite::Exception with SQLite's message. Pure
// apart from the read; not thread-safe.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace lorvane::demo {

inline constexpr std::size_t k_caption_chars = 60;

struct AssetRow {
  std::string id;
  std::string status;
  std::string name;
  std::string tags;
  std::string caption;
};

[[nodiscard]] std::vector<AssetRow> asset_rows(const std::string& db_path);

[[nodiscard]] std::string format_asset_table(const std::vector<AssetRow>& rows);

}  // namespace lorvane::demo
