// The parts of an asset's display name {base}--{sha8}{ext}: the slug of a
// title, the first characters of the file's digest, and the stored file's
// extension. Pure functions of text; thread-safe; nothing fails.
//
// The slug holds only a-z, 0-9 and "-", so it can never name a directory or
// climb out of one. The digest and the extension are the host's text and are
// checked separately before they reach a path (display_name_alias.hpp).
#pragma once

#include <optional>
#include <string>

#include "worker/store/asset_store.hpp"

namespace lorvane::enrich {

inline constexpr std::size_t k_slug_max_length = 64;

// `text` trimmed and lower-cased; every ASCII letter or digit kept, every run
// of other characters (accented letters included) one "-"; "-" stripped at
// both ends; then cut to 64 characters, which may leave a trailing "-".
// Nothing or an empty text gives "".
[[nodiscard]] std::string slugify_filename_base(const std::optional<std::string>& text);

// The extension of `job.storage_path`, else of `job.original_name`, else "".
// A path's extension is taken from its last "/"-component: from its last "."
// to the end, when some character other than "." comes before that dot
// (".jpg" for "a/b.jpg", ".gz" for "x.tar.gz", "." for "x."); "" otherwise
// (".hidden", "..jpg", "dir.d/file").
[[nodiscard]] std::string pick_extension(const store::Job& job);

// The first 8 characters (code points) of `sha256`, fewer when it is
// shorter; "" for nothing.
[[nodiscard]] std::string digest_prefix(const std::optional<std::string>& sha256);

// {base}--{sha8}{ext}, or {base}{ext} when `sha8` is empty.
[[nodiscard]] std::string compose_display_name(const std::string& base, const std::string& sha8,
                                               const std::string& ext);

}  // namespace lorvane::enrich
