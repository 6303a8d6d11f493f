// The console's script and its own style rules, built into the program
// from tools/console/web (so the program needs no files beside it).
#pragma once

namespace lorvane::console {

[[nodiscard]] const char* console_script();
// The rules added to the gallery's style sheet.
[[nodiscard]] const char* console_style();

}  // namespace lorvane::console
