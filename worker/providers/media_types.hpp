// Media types of image files, guessed from the file name alone (never from
// the content).
//
// The extension is what follows the last "." of the name's last path
// component, matched without regard to ASCII letter case. A name without an
// extension, or whose extension has no registered image type, gets
// "image/png". Pure; never fails; thread-safe.
#pragma once

#include <string_view>

namespace lorvane {

// The registered media type of `file_name`'s extension, else "image/png".
// The returned view refers to static storage.
[[nodiscard]] std::string_view guess_media_type(std::string_view file_name);

}  // namespace lorvane
