// A moment given on a tool's command line ("--since 09:35"), as the worker's
// UTC time form with microseconds (2024-05-01T09:35:00.000000Z).
//
// `parse_time_argument(text, now)` takes, white space around it ignored:
//   HH:MM or HH:MM:SS                 today (the day of `now`, local time)
//   YYYY-MM-DD                        midnight, local time
//   YYYY-MM-DD[T ]HH:MM[:SS[.frac]]   local time, unless followed by "Z" or
//                                     an offset "+HH:MM" / "-HH:MM" (or
//                                     "+HHMM"), which say the zone
// Local time is the machine's (TZ), as the journal shows it. Anything else,
// or a field out of range, is a UsageError naming `option` and the forms.
#pragma once

#include <string>

#include "worker/store/timestamps.hpp"

namespace lorvane::ops {

[[nodiscard]] std::string parse_time_argument(const std::string& option, const std::string& text,
                                              store::Microseconds now);

}  // namespace lorvane::ops
