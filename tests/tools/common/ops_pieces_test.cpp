// The pieces of the operator tools that decide what reaches the page, the
// full-text query and the ranking: stored outlines, box records, the FTS5
// query text, the search table's tokenizer, the choice of the best scores,
// and which log lines are the worker's.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>

#include "tests/support/host_db.hpp"
#include "tests/tools/ops_test_support.hpp"
#include "tools/common/html_text.hpp"
#include "tools/common/ops_error.hpp"
#include "tools/gallery/svg_outline.hpp"
#include "tools/gallery/tag_boxes.hpp"
#include "tools/search/search_table.hpp"
#include "tools/search/text_search.hpp"
#include "tools/search/vector_ranking.hpp"
#include "tools/status/failure_log.hpp"
#include "tools/status/prometheus_text.hpp"
#include "worker/common/text.hpp"

namespace lorvane::ops {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// One read_outline input with what it must yield: each path's d text in document order, and the
// viewBox as four numbers, or nothing when it is absent or refused.
struct OutlineCase {
  const char* svg;
  std::vector<std::string> paths;
  std::optional<std::array<double, 4>> view_box;
};

// Host statuses holding bytes that are no UTF-8 reach the metrics as U+FFFD,
// so the whole text stays UTF-8 (a strict scraper refuses it otherwise);
// statuses that then read alike are one sample; the format's own escapes
// stay as they are.
TEST(OpsPrometheus, LabelValuesAreAlwaysUtf8) {
  QueueStatus status;
  // Each status has its own count, so statuses that merge show as a sum: the two with one invalid
  // byte after "bad", counted 1 and 2, must read as one sample of 3.
  const std::pair<const char*, std::int64_t> counts[] = {
      {"done", 5},         {"bad\xff", 1},     {"bad\xfe", 2},           {"cut\xc3", 3},
      {"\xed\xa0\x80", 4}, {"caf\xc3\xa9", 6}, {"we\"ird\\\nstatus", 7}, {"\xc0\xaf", 8},
  };
  for (const auto& [text, count] : counts) {
    status.counts.push_back({std::string(text), count});
  }
  const std::string text = prometheus_text(status);
  // The loop has no step of its own: decode_utf8 must move at past each sequence, and every code
  // point it returns must lie within the Unicode range.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = at;
    ASSERT_LE(decode_utf8(text, at), 0x10FFFFu) << "byte " << start << " of\n" << text;
  }
  // Returns the sample value after the exact label, or (none) when no such sample exists, so a
  // missing label fails the comparison instead of throwing.
  const auto line_of = [&](const std::string& labels) {
    const std::string head = "lorvane_assets{status=\"" + labels + "\"} ";
    const std::size_t at = text.find(head);
    return at == std::string::npos
               ? std::string("(none)")
               : text.substr(at + head.size(), text.find('\n', at) - at - head.size());
  };
  EXPECT_EQ(line_of("done"), "5");
  EXPECT_EQ(line_of("bad\xef\xbf\xbd"), "3");
  EXPECT_EQ(line_of("cut\xef\xbf\xbd"), "3");
  // The status expected as three replacement characters and the one expected as two stay distinct
  // samples, counted 4 and 8.
  EXPECT_EQ(line_of("\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"), "4");
  EXPECT_EQ(line_of("\xef\xbf\xbd\xef\xbf\xbd"), "8");
  EXPECT_EQ(line_of("caf\xc3\xa9"), "6");
  // The quote, backslash and line break in the label come out as the text format's escapes.
  EXPECT_EQ(line_of("we\\\"ird\\\\\\nstatus"), "7");

  // The Prometheus client's own parser, where it is installed.
  const test::ToolRun probe =
      test::run_tool("/usr/bin/python3", {"-c", "import prometheus_client.parser"});
  // The checks above have already run; only the cross-check with an independent parser is skipped.
  if (probe.status != 0) {
    GTEST_SKIP() << "the Prometheus client's parser is not installed: " << probe.err;
  }
  // The script decodes stdin strictly, so any invalid byte fails the run, and prints each status
  // through ascii() so the expected text can spell non-ASCII as escapes.
  const test::ToolRun parsed =
      test::run_tool("/usr/bin/python3",
                     {"-c",
                      "import sys\n"
                      "from prometheus_client.parser import text_string_to_metric_families\n"
                      "text = sys.stdin.buffer.read().decode('utf-8', 'strict')\n"
                      "for f in text_string_to_metric_families(text):\n"
                      "    for s in f.samples:\n"
                      "        if s.name == 'lorvane_assets':\n"
                      "            print(ascii(s.labels['status']), int(s.value))\n"},
                     {}, "", text);
  ASSERT_EQ(parsed.status, 0) << parsed.err;
  // The status that was already valid passes unchanged, and ascii() prints its accented letter as
  // an escape.
  EXPECT_EQ(parsed.out,
            "'done' 5\n'bad\\ufffd' 3\n'cut\\ufffd' 3\n'\\ufffd\\ufffd\\ufffd' 4\n'caf\\xe9' 6\n"
            "'we\"ird\\\\\\nstatus' 7\n'\\ufffd\\ufffd' 8\n");
}

// Fill, xmlns and preserveAspectRatio are dropped; a viewBox may be written with commas or spaces,
// and paths nested in groups are still found.
TEST(OpsOutline, TakesOnlyPathDataAndViewBox) {
  // Bare path data with no element gives nothing, while a document cut off inside its d still
  // yields the text read so far.
  const std::vector<OutlineCase> cases = {
      {R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1" preserveAspectRatio="none"><path d="M 0 0 L 1 1 Z" fill="white" /></svg>)",
       {"M 0 0 L 1 1 Z"},
       std::array<double, 4>{0, 0, 1, 1}},
      {"<svg viewBox='0,0,640,480'><g><path fill='red' d='M1 2L3 4'/><path d='M5 6'/></g></svg>",
       {"M1 2L3 4", "M5 6"},
       std::array<double, 4>{0, 0, 640, 480}},
      // Entities in an attribute are its text; a <pathway> is no path.
      {"<svg><pathway d='M9 9'/><path d=\"M 0 0 &amp; &quot;x&quot;\"/></svg>",
       {"M 0 0 & \"x\""},
       std::nullopt},
      // A blank d, and a viewBox with a zero width, give nothing.
      {"<svg viewBox='0 0 0 1'><path d='  '/></svg>", {}, std::nullopt},
      {"M 0 0 L 1 1 Z", {}, std::nullopt},
      {"<svg viewBox='0 0 1 1'><path d='M 0 0", {"M 0 0"}, std::array<double, 4>{0, 0, 1, 1}},
      {"", {}, std::nullopt},
  };
  for (const OutlineCase& c : cases) {
    const Outline outline = read_outline(c.svg);
    EXPECT_EQ(outline.paths, c.paths) << c.svg;
    EXPECT_EQ(outline.view_box, c.view_box) << c.svg;
  }
}

TEST(OpsOutline, EscapedTextCannotLeaveItsAttribute) {
  // Both quote kinds are escaped, so the text is safe to place in either kind of attribute.
  EXPECT_EQ(escape_html("\"/><script>&'"), "&quot;/&gt;&lt;script&gt;&amp;&#39;");
  // Slashes and dots are kept, but space, #, ? and colon are percent-encoded, so a file name
  // cannot start a query or fragment or read as a scheme.
  EXPECT_EQ(url_path("../files/a b#?.png"), "../files/a%20b%23%3F.png");
  EXPECT_EQ(url_path("javascript:alert(1)"), "javascript%3Aalert%281%29");
}

// Each box tests one rule: a unit box is kept, a pixel box is scaled, and a zero width, a string
// coordinate, a NaN and an array entry are dropped, while the NaN token does not stop the other
// boxes from being read.
TEST(OpsBoxes, ReadsUnitBoxesAndScalesPixelBoxes) {
  const std::string record =
      R"({"tag": "dog", "boxes": [)"
      R"({"x": 0.25, "y": 0.5, "w": 0.5, "h": 0.5, "score": 0.9}, )"
      R"({"x": 100, "y": 50, "w": 200, "h": 100}, )"
      R"({"x": 0.1, "y": 0.1, "w": 0, "h": 0.2}, )"
      R"({"x": "0.1", "y": 0.1, "w": 0.2, "h": 0.2}, )"
      R"({"x": NaN, "y": 0.1, "w": 0.2, "h": 0.2}, [0, 0, 1, 1]], "raw": {}})";
  // With a 400 by 200 image the pixel box 100,50,200,100 becomes 0.25,0.25,0.5,0.5: x and w are
  // divided by 400, y and h by 200.
  const auto with_size = unit_boxes(record, ImageSize{400, 200});
  ASSERT_EQ(with_size.size(), 2u);
  EXPECT_EQ(with_size[0].x, 0.25);
  EXPECT_EQ(with_size[0].h, 0.5);
  EXPECT_EQ(with_size[1].x, 0.25);
  EXPECT_EQ(with_size[1].y, 0.25);
  EXPECT_EQ(with_size[1].w, 0.5);
  EXPECT_EQ(with_size[1].h, 0.5);
  // Without the image's size a pixel box cannot be placed.
  EXPECT_EQ(unit_boxes(record, std::nullopt).size(), 1u);
  // Unreadable JSON, no record at all and a boxes field that is an object give no boxes, never an
  // error.
  EXPECT_THAT(unit_boxes("not json", std::nullopt), IsEmpty());
  EXPECT_THAT(unit_boxes(std::nullopt, std::nullopt), IsEmpty());
  EXPECT_THAT(unit_boxes(R"({"tag": "x", "boxes": {}})", std::nullopt), IsEmpty());
}

TEST(OpsFullText, EachWordIsAStringLiteral) {
  // Every word is quoted and the words are joined with OR, so FTS5 operators, prefix stars and
  // column filters in the input are matched as plain text.
  EXPECT_EQ(fts5_query({"red", "car"}), "\"red\" OR \"car\"");
  // A double quote inside a word is doubled, the escape within an FTS5 string.
  EXPECT_EQ(fts5_query({"say\"hi\"", "NOT", "c*", "caption:x"}),
            "\"say\"\"hi\"\"\" OR \"NOT\" OR \"c*\" OR \"caption:x\"");
  // The text is wrapped in % for a substring match, and %, _ and backslash each get a backslash,
  // which only works with a LIKE that declares backslash as its escape.
  EXPECT_EQ(like_pattern("100%_a\\b"), "%100\\%\\_a\\\\b%");
}

TEST(OpsFullText, ReadsTheTokenizerFromTheTablesStatement) {
  struct Case {
    const char* sql;
    const char* tokenizer;
    bool stems;
  };
  // A table with no tokenize option reports its module's default, unicode61 for fts5 and simple
  // for fts4; a plain table reports an empty name.
  const Case cases[] = {
      {"CREATE VIRTUAL TABLE asset_search USING fts5(asset_id UNINDEXED, caption, tags)",
       "unicode61", false},
      {"CREATE VIRTUAL TABLE s USING fts5(caption, tokenize = 'porter unicode61')",
       "porter unicode61", true},
      {"create virtual table s using FTS5(caption, TOKENIZE=\"porter ascii\")", "porter ascii",
       true},
      {"CREATE VIRTUAL TABLE s USING fts5(caption, tokenize = porter)", "porter", true},
      {"CREATE VIRTUAL TABLE s USING fts5(c, tokenize='unicode61 remove_diacritics 2', prefix=2)",
       "unicode61 remove_diacritics 2", false},
      {"CREATE VIRTUAL TABLE s USING fts5(c, tokenize = 'trigram')", "trigram", false},
      {"CREATE VIRTUAL TABLE s USING fts5(c, tokenize = 'snowball english unicode61')",
       "snowball english unicode61", true},
      {"CREATE VIRTUAL TABLE s USING fts4(c, tokenize=porter)", "porter", true},
      {"CREATE VIRTUAL TABLE s USING fts4(c)", "simple", false},
      // A column named like the option is no option.
      {"CREATE VIRTUAL TABLE s USING fts5(tokenized_text)", "unicode61", false},
      {"CREATE TABLE asset_search (asset_id TEXT, caption TEXT)", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tokenizer_of(c.sql), c.tokenizer) << c.sql;
    // Stemming is judged from the tokenizer name alone: the porter and snowball names stem, while
    // unicode61, trigram and simple do not.
    EXPECT_EQ(tokenizer_stems(tokenizer_of(c.sql)), c.stems) << c.sql;
  }
}

// A line is the worker's when it starts with the message or has a journal prefix ending in a colon
// and one space right before it; the returned message is the line without that prefix.
TEST(OpsFailureLog, FindsWorkerLinesBareOrBehindAJournalPrefix) {
  const std::string msg = "[worker] failed asset=a-1: HTTP 500: x";
  struct Case {
    std::string line;
    bool worker;
  };
  // The last five lines are refused: no space after the colon, a prefix that is no journal's, a
  // word before the message, a leading space and an empty line.
  const Case cases[] = {
      {msg, true},
      {"Dec 17 05:55:18 host lorvane-worker[1234]: " + msg, true},
      {"Dec  7 05:55:18 host lorvane-worker[1234]: " + msg, true},         // syslog's day
      {"Dec 17 05:55:18.123456 host lorvane-worker[1234]: " + msg, true},  // short-precise
      {"2026-12-17T05:55:18+0000 host lorvane-worker[1234]: " + msg, true},
      {"2026-12-17T05:55:18.123456+00:00 host lorvane-worker[1234]: " + msg, true},
      {"Thu 2026-12-17 05:55:18 UTC host lorvane-worker[1234]: " + msg, true},  // short-full
      {"[ 1234.567890] host lorvane-worker[1234]: " + msg, true},               // short-monotonic
      {"1702792518.123456 host lorvane-worker[1234]: " + msg, true},            // short-unix
      {"Dec 17 05:55:18 host lorvane: " + msg, true},                           // no pid
      {"Dec 17 05:55:18 host lorvane-worker[1234]:" + msg, false},
      {"someone wrote: " + msg, false},
      {"Dec 17 05:55:18 host lorvane-worker[1234]: note " + msg, false},
      {" " + msg, false},
      {"", false},
  };
  for (const Case& c : cases) {
    const auto found = worker_message(c.line);
    EXPECT_EQ(found.has_value(), c.worker) << c.line;
    // The message is compared only when one was found; a wrong find already fails the check above.
    if (found && c.worker) {
      EXPECT_EQ(*found, msg) << c.line;
    }
  }
}

// A log of any shape: a line longer than the bound is skipped without being
// held, a long text before ": [worker] " is no journal prefix (and never
// reaches the pattern), the last line needs no line break; a device or a
// folder named as the log is refused at once.
TEST(OpsFailureLog, ReadsAnyLogInBoundedMemory) {
  // Asset a5's reason runs to three times the line bound, a3's line begins with 200000 other
  // bytes, and a4's line has no break; all five are asked for, but only a1, a2 and a4 must come
  // back.
  std::string text = "[worker] failed asset=a1: first\n";
  text += "[worker] failed asset=a5: " + std::string(3 * k_log_line_limit, 'x') + "\n";
  text += "[worker] failed asset=a2: second\n";
  text += std::string(200000, 'y') + ": [worker] failed asset=a3: after a long prefix\n";
  text += "[worker] failed asset=a4: last";
  std::istringstream log(text);
  EXPECT_EQ(read_failure_reasons(log, {"a1", "a2", "a3", "a4", "a5"}),
            (FailureReasons{{"a1", "first"}, {"a2", "second"}, {"a4", "last"}}));

  const test::TempDir dir;
  // Given a path rather than a stream, the reader throws OpsError, naming the path and the kind of
  // file it found.
  for (const auto& [path, why] : std::vector<std::pair<std::string, std::string>>{
           {"/dev/zero", "it is a character device, not a log file"},
           {dir.path().string(), "it is a directory"}}) {
    EXPECT_THAT([&] { (void)read_failure_reasons(path, {"a1"}); },
                testing::ThrowsMessage<OpsError>(
                    testing::StrEq("cannot read worker log " + path + ": " + why)));
  }
}

// The score divides by both vectors' lengths, so a stored vector ten times the query scores 1, a
// perpendicular one 0 and an opposite one -1.
TEST(OpsRanking, ScoresByCosineWhateverTheStoredLength) {
  const CosineScorer scorer(std::vector<float>{3.0f, 4.0f});
  EXPECT_FLOAT_EQ(scorer.score(std::vector<float>{30.0f, 40.0f}), 1.0f);
  EXPECT_FLOAT_EQ(scorer.score(std::vector<float>{-4.0f, 3.0f}), 0.0f);
  EXPECT_FLOAT_EQ(scorer.score(std::vector<float>{-0.3f, -0.4f}), -1.0f);
  const float inf = std::numeric_limits<float>::infinity();
  // A zero vector, a length other than the query's, an infinity or a NaN gives NaN rather than a
  // number that could be ranked.
  for (const std::vector<float>& unusable : std::vector<std::vector<float>>{
           {0.0f, 0.0f}, {1.0f}, {1.0f, 2.0f, 3.0f}, {inf, 1.0f}, {std::nanf(""), 1.0f}}) {
    EXPECT_TRUE(std::isnan(scorer.score(unusable)));
  }
  // A zero query can match nothing, so the scorer reports itself unusable.
  EXPECT_FALSE(CosineScorer(std::vector<float>{0.0f, 0.0f}).usable());
}

TEST(OpsRanking, PicksTheBestScoresFirstAndNeverNaN) {
  const float nan = std::nanf("");
  const std::vector<float> scores = {0.1f, nan, 0.9f, 0.5f, 0.9f, -1.0f};
  // Highest first, and ties come out by lower index, as 2 before 4 shows; NaN is never returned.
  EXPECT_THAT(top_indices(scores, 3), ElementsAre(2, 4, 3));
  // A count above the number of real scores returns all five of them, the NaN at index 1 left out.
  EXPECT_THAT(top_indices(scores, 10), ElementsAre(2, 4, 3, 0, 5));
  EXPECT_THAT(top_indices({nan, nan}, 2), IsEmpty());
  EXPECT_THAT(top_indices(scores, 0), IsEmpty());
}

}  // namespace
}  // namespace lorvane::ops
