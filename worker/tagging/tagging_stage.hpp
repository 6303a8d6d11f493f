// The tagging stage: object tags, box records and outlines for one asset.
//
// `run_tagging_stage` reads LORVANE_SEGMENT_TOP_N and LORVANE_TAGS_MODE from
// the settings source it is given (tagging_settings.hpp), asks the provider the object-list
// question (modes "query" and "hybrid"), takes the caption's words (modes "caption" and "hybrid"),
// normalises and de-duplicates the candidates (tag_rules.hpp), confirms them one by one with
// `detect` until top-N tags are kept or max(24, 3 x top-N) candidates have been tried, and then
// asks `segment` for an outline of each kept tag (detection_reader.hpp, segmentation_reader.hpp).
// It writes nothing; the result is stored later by `write_segment_rows` inside the worker's results
// transaction.
//
// With LORVANE_TAGS_UNCONFIRMED on, the stage asks the question (modes
// "query" and "hybrid") and keeps the first top-N of the answer's items,
// normalised and without repeats, as the tags: no detect or segment call is
// made, no tag has a record, and the caption's words give no tags.
//
// Failures: every failure of a provider call or of reading its response is
// absorbed silently (it costs a candidate, a tag or an outline); a segment
// ProviderError that says the operation is unavailable ("not available" or
// "not supported", failure_kinds.hpp) also stops the segment calls for the
// rest of this asset. The one failure that leaves the
// stage is a bad LORVANE_SEGMENT_TOP_N (SettingError), thrown before any
// provider call. `Interrupted` is never absorbed.
//
// The provider, the payloads and the settings source are borrowed for the
// call; nothing is kept between assets.
// One thread.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "worker/providers/provider.hpp"
#include "worker/store/connection.hpp"
#include "worker/tagging/tag_box_record.hpp"
#include "worker/tagging/tagging_settings.hpp"

namespace lorvane::tagging {

struct TaggingResult {
  // The confirmed tags in order of confirmation; at most top-N, no repeats.
  std::vector<std::string> kept_tags;
  // The record of every kept tag.
  std::map<std::string, TagBoxRecord> bbox_by_tag;
  // The SVG outline of every kept tag, nothing where none was made.
  std::map<std::string, std::optional<std::string>> segments;

  // The kept tags that have a record, in `kept_tags` order: those that get
  // a segment row (unconfirmed tags have none).
  [[nodiscard]] std::vector<std::string> tags_with_rows() const;
};

// Runs the stage for the image at `image_ref` (the job's storage path) with
// its `caption`, reading the settings from `source` first; every provider
// call receives the asset's `payloads`. Throws SettingError on a bad
// LORVANE_SEGMENT_TOP_N.
[[nodiscard]] TaggingResult run_tagging_stage(LorvaneProvider& provider,
                                              const std::string& image_ref,
                                              const std::string& caption, PayloadReuse& payloads,
                                              const SettingsSource& source);

// The same with settings already read; never throws but std::bad_alloc and
// `Interrupted`.
[[nodiscard]] TaggingResult run_tagging_stage(LorvaneProvider& provider,
                                              const std::string& image_ref,
                                              const std::string& caption, PayloadReuse& payloads,
                                              const TaggingSettings& settings);

// Writes one segment row per kept tag that has a record (tags_with_rows()),
// in `kept_tags` order, through
// `store::upsert_segment_row`: the tag's outline (null when absent) and its
// record as JSON text (null when it cannot be written). `con` is the pass's
// connection with the results transaction open; a database failure
// propagates unchanged.
void write_segment_rows(store::Connection& con, const std::string& asset_id,
                        const TaggingResult& result);

}  // namespace lorvane::tagging
