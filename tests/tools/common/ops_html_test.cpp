// Html: text becomes markup only escaped, in element content and in
// attribute values alike; markup written in the code stays as written.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "tools/common/html.hpp"

namespace lorvane::test {
namespace {

using ops::Html;

// No way from a text to markup but the escaping ones.
static_assert(!std::is_constructible_v<Html, std::string>);
// A string view cannot become markup either, so it reaches Html only through the operators that
// escape their text.
static_assert(!std::is_constructible_v<Html, std::string_view>);
// A char pointer is refused as well, while the literals below are accepted; only a literal array
// can be taken as markup.
static_assert(!std::is_constructible_v<Html, const char*>);
// Markup never turns back into a plain string on its own; the tests read its text through str().
static_assert(!std::is_convertible_v<Html, std::string>);

// Holds every character the escape rewrites: both quote kinds, both angle brackets and the
// ampersand; k_escaped is its expected form, character for character.
const std::string k_hostile = "\"><script>x</script>'&";
const std::string k_escaped = "&quot;&gt;&lt;script&gt;x&lt;/script&gt;&#39;&amp;";

TEST(OpsHtml, TextIsEscapedInElementsAndAttributesAndLiteralsStayMarkup) {
  // Held in a pointer rather than an array, so it cannot reach the literal-only constructor and is
  // appended as text.
  const char* const pointer = "<b>";
  const std::string_view view = "a<b";
  struct Case {
    const char* what;
    // Built by the expression under test; markup is the exact text str() must return for it.
    Html made;
    std::string markup;
  };
  const Case cases[] = {
      {"literal", Html("<p class=\"x\">"), "<p class=\"x\">"},
      {"element text", Html("<p>") + k_hostile + "</p>", "<p>" + k_escaped + "</p>"},
      {"double-quoted attribute", "<input value=\"" + Html::text(k_hostile) + "\">",
       "<input value=\"" + k_escaped + "\">"},
      {"single-quoted attribute", "<a title='" + Html::text("it's") + "'>", "<a title='it&#39;s'>"},
      {"text first", k_hostile + Html("<br>"), k_escaped + "<br>"},
      {"a pointer is text", Html() + pointer, "&lt;b&gt;"},
      {"a view is text", Html("<i>") + view, "<i>a&lt;b"},
      {"escaped text is text again", Html::text("&amp;"), "&amp;amp;"},
      {"the program's own constant", Html::trusted("<style>a>b{}</style>"), "<style>a>b{}</style>"},
      {"joined", Html("<ul>") + (Html("<li>") + std::string("1 < 2") + "</li>") + Html("</ul>"),
       "<ul><li>1 &lt; 2</li></ul>"},
      {"nothing", Html(), ""},
  };
  for (const Case& c : cases) {
    // what names the failing case, since every case shares one loop.
    EXPECT_EQ(c.made.str(), c.markup) << c.what;
  }
}

TEST(OpsHtml, AppendingEscapesTextAndKeepsMarkup) {
  // Copy-initialised from a literal, so it is kept as markup, just like the constructor.
  Html out = "<p>";
  out += std::string("Tom & Jerry");
  out += "<br>";
  // A view is escaped when appended, even though the literal appended before it is not.
  out += std::string_view("<i>");
  out += Html::text(k_hostile);
  out += Html("</p>");
  EXPECT_EQ(out.str(), "<p>Tom &amp; Jerry<br>&lt;i&gt;" + k_escaped + "</p>");
  EXPECT_FALSE(out.empty());
  EXPECT_TRUE(Html().empty());
  // Escaped empty text is as empty as a default-built Html.
  EXPECT_TRUE(Html::text("").empty());
}

}  // namespace
}  // namespace lorvane::test
