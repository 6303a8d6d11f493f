// The console's pages of assets: the browsable grid, one asset at full
// size, and the search's results, each asset as a figure drawn as the
// gallery draws it (gallery_page.hpp's overlay, the outlines written anew
// from their numbers) over a reduced copy served by /thumb.
//
// A card is one asset with its image size (for the overlay and the layout)
// and, in a search, its score. Every stored text is escaped (ops::Html);
// ids reach URLs percent-encoded. Pure functions.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/common/html.hpp"
#include "tools/gallery/gallery_assets.hpp"
#include "tools/gallery/image_info.hpp"
#include "tools/search/library_search.hpp"
#include "worker/store/failure_records.hpp"

namespace lorvane::console {

inline constexpr std::int64_t k_assets_per_page = 60;
inline constexpr std::int64_t k_thumbnail_side = 360;

struct AssetCard {
  ops::GalleryAsset asset;
  std::optional<ops::ImageSize> size;
  std::optional<std::string> score;  // as lorvane-search shows it
  // The worker's failure records of the asset, newest first (one asset's
  // page only; the grid leaves them out).
  std::vector<store::FailureRecord> failures;
};

struct AssetFilterForm {
  std::string project;
  std::string tag;
  std::string status;  // "" any
  bool without_tags = false;
  // Re-analysis: a model label the assets should not have, and a time they
  // were last changed before (`before` as written, `before_time` as read by
  // time_argument.hpp).
  std::string model_not;
  std::string before;
  std::optional<std::string> before_time;
  std::int64_t page = 0;
};

// The filter as the gallery's reader takes it, a page from `form.page`.
// With status "done" and a model label or a time, and no tag condition, the
// assets page offers to re-queue every asset it counts (lorvane-requeue's
// --model-not and --done-before, through the re-queue confirmation).
[[nodiscard]] ops::GalleryFilter gallery_filter(const AssetFilterForm& form);

[[nodiscard]] ops::Html assets_body(const std::vector<AssetCard>& cards, std::int64_t total,
                                    const AssetFilterForm& form, const std::string& csrf);
[[nodiscard]] ops::Html asset_detail_body(const AssetCard& card, const std::string& csrf);
[[nodiscard]] ops::Html search_body(const std::string& query,
                                    const std::optional<ops::SearchOutcome>& outcome,
                                    const std::vector<AssetCard>& cards, const std::string& csrf);

}  // namespace lorvane::console
