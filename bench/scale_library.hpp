// A library of a given size in the host's example layout
// (tests/support/host_schema.sql), for the benchmarks that measure how the
// worker and the operator tools scale: `count` assets, half of them waiting
// ("pending", the oldest first in id order), the rest done with a caption
// and tags (one in a thousand failed, one in thirteen done without tags),
// one in 97 a video and one in 101 in the trash, and one FTS5
// `asset_search` row per asset. With ScaleIndex::none the queue's index of
// the example layout is dropped. The worker's own tables are made as the
// worker makes them (store::connect). Writes the file at `path` anew (an
// existing one is removed first); throws SQLite::Exception on failure.
// Some 20 s at a million assets on a 2-core machine.
#pragma once

#include <cstdint>
#include <string>

namespace lorvane::bench {

enum class ScaleIndex { none, queue };

void build_scale_library(const std::string& path, std::int64_t count, ScaleIndex index);

}  // namespace lorvane::bench
