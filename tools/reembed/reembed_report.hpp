// What lorvane-reembed prints when it ends.
//
// `reembed_text(counts, run)` gives, on standard output:
//   re-embedded 4980 of 5000 captions with model 'M' (384 values each) in 58.2 s (85.6 captions/s)
//   skipped 12 whose caption or status changed while this ran
//   could not embed 2 (the reasons are on standard error)
//   stopped by the interrupt: run again to embed the remaining 640
// (the last three only when they apply), or, with no candidates,
//   nothing to re-embed: every done asset with a caption has an embedding of model 'M'
//   nothing to re-embed: no done asset has a caption          (with --all)
// `failure_lines(counts, program)` gives one line per caption the model
// could not encode, for standard error:
//   lorvane-reembed: could not embed a-7: the model gave a vector with non-finite values
// Stored texts are shown with control characters escaped (printable). Pure functions.
#pragma once

#include <cstdint>
#include <string>

#include "tools/reembed/embedding_backfill.hpp"

namespace lorvane::ops {

struct ReembedRun {
  std::string model_name;
  std::int64_t dim = 0;
  BackfillScope scope = BackfillScope::missing;
  double seconds = 0.0;
};

[[nodiscard]] std::string reembed_text(const BackfillCounts& counts, const ReembedRun& run);
[[nodiscard]] std::string failure_lines(const BackfillCounts& counts, const std::string& program);

}  // namespace lorvane::ops
