// The console's overview: the queue, what was done per hour, the workers
// and the actions on the whole library.
//
// `overview_body(overview, reembed, csrf)` is the page's body: one section
// that the page's script replaces every few seconds with a fresh
// `overview_live_html` (served at /live/overview), so the page stays live
// without a reload. The hourly plot is an SVG of bars drawn from the
// counts. Every stored text is escaped (ops::Html); `overview_live_html`
// gives the section's markup as sent. Pure functions.
#pragma once

#include <string>

#include "tools/common/html.hpp"
#include "tools/console/overview.hpp"
#include "tools/console/reembed_job.hpp"

namespace lorvane::console {

inline constexpr const char* k_live_overview_path = "/live/overview";

[[nodiscard]] std::string overview_live_html(const Overview& overview,
                                             const ReembedProgress& reembed,
                                             const std::string& csrf);
[[nodiscard]] ops::Html overview_body(const Overview& overview, const ReembedProgress& reembed,
                                      const std::string& csrf);

}  // namespace lorvane::console
