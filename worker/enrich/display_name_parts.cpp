/*
 * Builds the parts of an asset's display name from a job's text and joins them: a lower-case slug
 * of a title, the first eight characters of the digest, and an extension from the stored path or
 * else the original name. The anonymous helpers carry the character tests and the extension rule;
 * the exported functions only combine them.
 */
#include "worker/enrich/display_name_parts.hpp"

#include <string_view>

#include "worker/common/text.hpp"

namespace lorvane::enrich {

namespace {

bool is_slug_character(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

// Only the last "/"-component counts, and a dot is used only when some non-dot character comes
// before it. For "x.tar.gz" the dot is at 5 and the first non-dot at 0, giving ".gz". For "..jpg"
// the dot is at 1 and the first non-dot at 2, giving "".
std::string path_extension(std::string_view path) {
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) {
    return "";
  }
  const auto first_non_dot = name.find_first_not_of('.');
  if (first_non_dot == std::string_view::npos || first_non_dot > dot) {
    return "";
  }
  return std::string(name.substr(dot));
}

}  // namespace

std::string slugify_filename_base(const std::optional<std::string>& text) {
  // Every byte of a multi-byte UTF-8 character is 0x80 or above, so walking
  // bytes sees each such character as a run of "other" characters.
  const std::string lowered = to_lower(trim(text.value_or("")));
  std::string slug;
  // Collapses each run of other characters into one "-". For "Hello, World!" the slug grows to
  // "hello-world-"; the comma and the space make a single dash.
  bool after_other = false;
  for (char c : lowered) {
    if (is_slug_character(c)) {
      slug += c;
      after_other = false;
    } else if (!after_other) {
      slug += '-';
      after_other = true;
    }
  }
  // Dashes are stripped at both ends before the 64-character cut, so the cut alone can leave a
  // trailing "-". A text made only of other characters yields npos here and so "".
  const auto first = slug.find_first_not_of('-');
  if (first == std::string::npos) {
    return "";
  }
  const auto last = slug.find_last_not_of('-');
  return slug.substr(first, last - first + 1).substr(0, k_slug_max_length);
}

std::string pick_extension(const store::Job& job) {
  std::string ext = path_extension(job.storage_path.value_or(""));
  if (ext.empty()) {
    ext = path_extension(job.original_name.value_or(""));
  }
  return ext;
}

std::string digest_prefix(const std::optional<std::string>& sha256) {
  const std::string text = sha256.value_or("");
  std::size_t pos = 0;
  // Counts calls to decode_utf8, each moving pos on, rather than bytes. The loop stops after eight
  // calls or at the end of the text, and the substring then ends where the last call left pos.
  for (int count = 0; count < 8 && pos < text.size(); ++count) {
    (void)decode_utf8(text, pos);
  }
  return text.substr(0, pos);
}

std::string compose_display_name(const std::string& base, const std::string& sha8,
                                 const std::string& ext) {
  // An empty digest prefix drops the "--" separator too, so a title "a" with extension ".jpg"
  // gives "a.jpg".
  return sha8.empty() ? base + ext : base + "--" + sha8 + ext;
}

}  // namespace lorvane::enrich
