/*
 * Table tests for the helpers that build a display name: turning a caption into a slug, picking an
 * extension from the stored path and then the original name, cutting the digest to a prefix,
 * joining the three parts, and finding the project root two directories above the stored file.
 * Each test walks a table of input and expected output and names the failing input in its message.
 */
#include <gtest/gtest.h>

#include "worker/enrich/display_name_alias.hpp"
#include "worker/enrich/display_name_parts.hpp"

namespace lorvane::enrich {
namespace {

// The input is optional so that slug and digest rows can check absent text; the extension and root
// tests dereference it, so their rows must hold a value.
struct TextCase {
  std::optional<std::string> input;
  std::string expected;
};

TEST(DisplayNameParts, SlugKeepsAsciiLettersAndDigits) {
  // With 63 letters, a63 + " tail" becomes 63 a's, a hyphen and "tail"; the cut to 64 characters
  // then keeps the trailing hyphen, because stripping hyphens ran before the cut.
  const std::string a63(63, 'a');
  const TextCase cases[] = {
      {"A dog on a red sofa.", "a-dog-on-a-red-sofa"},
      {std::nullopt, ""},
      {"", ""},
      {" \t\n ", ""},
      {"!!! ???", ""},
      {"  Hello,   World!! ", "hello-world"},
      {"--a--b--", "a-b"},
      {"Photo_2024 01", "photo-2024-01"},
      {"caf\xc3\xa9 au lait", "caf-au-lait"},  // é splits the word
      {"\xe2\x84\xaa"
       "elvin",
       "kelvin"},                        // the Kelvin sign is k
      {"\xc3\x86\xc3\x98\xc3\x85", ""},  // ÆØÅ: no ASCII at all
      {"\xc2\xa0"
       "dog\xe3\x80\x80",
       "dog"},  // Unicode spaces trimmed
      {"dog\xe3\x80\x80"
       "cat",
       "dog-cat"},
      {"../../etc/passwd", "etc-passwd"},
      {std::string(100, 'x'), std::string(64, 'x')},
      {a63 + "a", a63 + "a"},
      {a63 + " tail", a63 + "-"},  // cut after the strip
  };
  for (const auto& c : cases) {
    EXPECT_EQ(slugify_filename_base(c.input), c.expected) << c.input.value_or("<null>");
  }
}

TEST(DisplayNameParts, ExtensionOfLastComponent) {
  const TextCase cases[] = {
      {"/srv/p/files/photo.jpg", ".jpg"},
      {"x.JPG", ".JPG"},
      {"x.tar.gz", ".gz"},
      {"x.", "."},
      {".hidden", ""},
      {"..jpg", ""},
      {"a..jpg", ".jpg"},
      {"/p/.b.c", ".c"},
      {"dir.d/file", ""},
      {"noext", ""},
      {"", ""},
      {"a/b/", ""},
      {"../..", ""},
  };
  for (const auto& c : cases) {
    store::Job job;
    // Only the stored path is set, so each row checks the extension taken from it alone.
    job.storage_path = *c.input;
    EXPECT_EQ(pick_extension(job), c.expected) << *c.input;
  }
}

TEST(DisplayNameParts, ExtensionFromStoredFileThenOriginalName) {
  store::Job job;
  EXPECT_EQ(pick_extension(job), "");
  job.original_name = "Holiday.JPEG";
  EXPECT_EQ(pick_extension(job), ".JPEG");
  job.storage_path = "/srv/p/files/abc";
  EXPECT_EQ(pick_extension(job), ".JPEG");
  job.storage_path = "/srv/p/files/abc.png";
  EXPECT_EQ(pick_extension(job), ".png");
  // ".png" counts as a name with no extension, and the original name ends in "..", which has none
  // either, so both sources give nothing.
  job.storage_path = "/srv/p/files/.png";
  job.original_name = "../../evil/..";
  EXPECT_EQ(pick_extension(job), "");
}

TEST(DisplayNameParts, DigestPrefixAndName) {
  const TextCase digests[] = {
      {"1a2b3c4d5e6f7788", "1a2b3c4d"},
      {"ABCDEF1234", "ABCDEF12"},
      {"abc", "abc"},
      {"", ""},
      {std::nullopt, ""},
      {"\xc3\x84"
       "BCDEFGHIJ",
       "\xc3\x84"
       "BCDEFGH"},  // eight characters, nine bytes
  };
  for (const auto& c : digests) {
    EXPECT_EQ(digest_prefix(c.input), c.expected) << c.input.value_or("<null>");
  }
  // An empty prefix drops the "--" separator too, while an empty extension just adds nothing.
  EXPECT_EQ(compose_display_name("a-dog", "1a2b3c4d", ".jpg"), "a-dog--1a2b3c4d.jpg");
  EXPECT_EQ(compose_display_name("a-dog", "", ".jpg"), "a-dog.jpg");
  EXPECT_EQ(compose_display_name("a-dog", "1a2b3c4d", ""), "a-dog--1a2b3c4d");
}

TEST(DisplayNameParts, ProjectRootIsTwoDirectoriesUp) {
  const TextCase cases[] = {
      {"/srv/p1/files/photo.jpg", "/srv/p1"},
      {"projects/p1/files/photo.jpg", "projects/p1"},
      {"files/photo.jpg", ""},
      {"photo.jpg", ""},
      {"", ""},
      {"/photo.jpg", "/"},
      {"/files/photo.jpg", "/"},
      {"a//b//c.jpg", "a"},
  };
  // Doubled slashes are not extra directories: "a//b//c.jpg" gives "a", while a path with too few
  // parents gives "" when relative or "/" when absolute.
  for (const auto& c : cases) {
    EXPECT_EQ(project_root(*c.input), c.expected) << *c.input;
  }
}

}  // namespace
}  // namespace lorvane::enrich
