// Whether a tool that changes the database only shows what it would change
// (`--dry-run`): its transaction then rolls back.
#pragma once

namespace lorvane::ops {

enum class DryRun { no, yes };

}  // namespace lorvane::ops
