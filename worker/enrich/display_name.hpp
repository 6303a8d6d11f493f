// (contract to be completed by the display-name module)
#pragma once

#include <string>

#include "worker/providers/provider.hpp"
#include "worker/store/asset_store.hpp"

namespace lorvane::enrich {

// The display-name step, inside the open results transaction.
void maybe_rename_asset(store::Connection& con, const store::Job& job, const std::string& caption,
                        LorvaneProvider& provider);

}  // namespace lorvane::enrich
