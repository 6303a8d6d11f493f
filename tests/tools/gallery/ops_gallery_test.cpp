// lorvane-gallery run as a program: the page it writes, what it refuses to
// copy from stored records, and how a browser shows it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "tests/support/host_db.hpp"
#include "tests/tools/ops_test_support.hpp"
#include "tools/image_codec/rgb_image.hpp"
#include "worker/store/asset_store.hpp"
#include "worker/store/connection.hpp"
#include "worker/store/failure_records.hpp"
#include "worker/store/host_names.hpp"
#include "worker/store/transaction.hpp"

namespace lorvane::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// An outline in unit coordinates that covers the right half of the image, from x = 0.5 to 1 at
// full height, inside its own namespaced svg element.
const char* const k_unit_outline =
    "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 1 1\" preserveAspectRatio=\"none\">"
    "<path d=\"M 0.5 0 L 1 0 L 1 1 L 0.5 1 Z\" fill=\"white\" /></svg>";

// Turns base64 text back into bytes, just enough to read the embedded image out of a data URI.
std::string decode_base64(std::string_view text) {
  static const std::string k_alphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  unsigned bits = 0;
  int count = 0;
  // Each character adds six bits; once eight or more are pending, the top eight become a byte. For
  // "QQ==", Q is 16: after the second Q the bits are 010000010000 with count 12, count drops to 4,
  // and bits >> 4 is 0x41, "A"; then "=" stops the loop.
  for (char c : text) {
    const std::size_t v = k_alphabet.find(c);
    if (v == std::string::npos) {
      break;  // "=" padding ends the data
    }
    bits = (bits << 6) | static_cast<unsigned>(v);
    count += 6;
    if (count >= 8) {
      count -= 8;
      // The mask keeps only the eight bits just completed, so bits shifted out of the top of the
      // unsigned never matter.
      out += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return out;
}

// One stored segment of an asset. The tag also goes into the asset's tag list, and either stored
// field may be absent.
struct Segment {
  std::string tag;
  std::optional<std::string> svg;
  std::optional<std::string> bbox_json;
};

// A project folder with image files and a database of done assets.
class GalleryLibrary : public ::testing::Test {
 protected:
  // Every test gets a files/ folder for images, a pages/ folder for the page, and a host database
  // that the store has opened once.
  void SetUp() override {
    std::filesystem::create_directories(m_dir.path() / "files");
    std::filesystem::create_directories(m_dir.path() / "pages");
    create_host_database(m_db);
    store::connect(m_db).close();
  }

  // A `width` x `height` PNG of one colour under files/.
  std::string image(const std::string& name, int width, int height, tools::Rgb colour) {
    // The path returned is the absolute one under the test's folder, and it is stored as the
    // asset's storage path.
    const auto path = m_dir.path() / "files" / name;
    write_file(path,
               tools::encode_rgb(tools::RgbImage(width, height, colour), tools::ImageFormat::png));
    return path.string();
  }

  // Stores an asset as the station would leave it. The original name is the id plus "-named.png",
  // which later tests look for on the page.
  void add_done(const std::string& id, const std::string& file, const std::string& caption,
                const std::vector<Segment>& segments,
                store::AssetStatus status = store::AssetStatus::done,
                const std::string& project = "project-1") {
    AssetRow row;
    row.id = id;
    row.project_id = project;
    row.original_name = id + "-named.png";
    row.mime_type = "image/png";
    row.storage_path = file;
    insert_asset(m_db, row);
    // The tag list follows the segments' order, which is also the order of the labels' colours on
    // the page.
    std::vector<std::string> tags;
    for (const Segment& s : segments) {
      tags.push_back(s.tag);
    }
    store::Connection con = store::connect(m_db);
    // The results and every segment row are written in one transaction, committed only after the
    // last segment.
    store::Transaction tx(con);
    store::write_results(con, id, caption, tags, status, "lorvane_station");
    for (const Segment& s : segments) {
      store::upsert_segment_row(con, id, s.tag, s.svg, s.bbox_json);
    }
    tx.commit();
  }

  ToolRun gallery(std::vector<std::string> args, const std::string& input = "") {
    // The tool finds the test database through LORVANE_DB_PATH and runs in the test's folder;
    // input is fed to its standard input.
    return run_tool(tool_path("lorvane-gallery"), args, {{"LORVANE_DB_PATH", m_db}},
                    m_dir.path().string(), input);
  }

  // The page lies one level below the folder, so image links on it start with "../files/".
  std::string page_path() const { return (m_dir.path() / "pages" / "gallery.html").string(); }

  TempDir m_dir;
  // m_dir is declared first, so it already exists when this initialiser asks it for a file name.
  std::string m_db = m_dir.file("library.sqlite3");
};

// A done asset with two segments, one with an outline and a box in unit terms and one with only a
// pixel box, next to a pending asset that must not appear.
TEST_F(GalleryLibrary, DrawsOutlinesAndBoxesOverEachDoneAsset) {
  const std::string file = image("wide.png", 200, 100, {0, 200, 0});
  add_done(
      "wide", file, "a green field",
      {{"field", k_unit_outline,
        R"({"tag": "field", "boxes": [{"x": 0.5, "y": 0.0, "w": 0.5, "h": 1.0, "score": 0.9}], "raw": {}})"},
       {"patch", std::nullopt,
        R"({"tag": "patch", "boxes": [{"x": 50.0, "y": 25.0, "w": 100.0, "h": 50.0}], "raw": {}})"}});
  // A pending asset does not count among the done assets in the summary and has no card on the
  // page.
  add_done("waiting", file, "", {}, store::AssetStatus::pending);

  const ToolRun run = gallery({"--out", page_path()});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "gallery: " + page_path() + " (1 of 1 done assets)\n");
  const std::string page = read_file(page_path());
  // Loaded when it comes near the view, with its size known beforehand.
  EXPECT_THAT(page,
              HasSubstr("<img src=\"../files/wide.png\" alt=\"a green field\" loading=\"lazy\" "
                        "decoding=\"async\" width=\"200\" height=\"100\">"));
  EXPECT_THAT(page, HasSubstr("<svg class=\"overlay\" viewBox=\"0 0 1 1\" "
                              "preserveAspectRatio=\"none\""));
  EXPECT_THAT(page, HasSubstr("<path class=\"outline\" d=\"M 0.5 0 L 1 0 L 1 1 L 0.5 1 Z\" "
                              "fill=\"none\""));
  // The first box's values already lie between 0 and 1 and come out unchanged.
  EXPECT_THAT(page, HasSubstr("<rect class=\"box\" x=\"0.5\" y=\"0\" width=\"0.5\" height=\"1\""));
  // Pixel boxes are scaled by the image's size.
  EXPECT_THAT(page, HasSubstr("<rect class=\"box\" x=\"0.25\" y=\"0.25\" width=\"0.5\" "
                              "height=\"0.5\""));
  // The tag appears as a label over the image and, with its colour as a left border, in the list
  // of tags.
  EXPECT_THAT(page, HasSubstr(">field</span>"));
  EXPECT_THAT(page, HasSubstr("<li style=\"border-left-color:#e6194b\">field</li>"));
  EXPECT_THAT(page, HasSubstr("<p class=\"caption\">a green field</p>"));
  EXPECT_THAT(page, Not(HasSubstr("waiting")));
  // The page must hold no absolute http link, not even the namespace the stored outline carries.
  EXPECT_THAT(page, Not(HasSubstr("http://")));
}

// Every text from the database goes onto the page escaped, and nothing from the stored svg apart
// from its path data survives as markup.
TEST_F(GalleryLibrary, CopiesNoMarkupFromStoredRecords) {
  const std::string file = image("plain.png", 10, 10, {255, 255, 255});
  const std::string hostile_svg =
      "<svg viewBox='0 0 1 1' onload='alert(1)'><script>alert(2)</script>"
      "<path d='M 0 0 L 1 1\"/><script>alert(3)</script>' onclick='alert(4)'/>"
      "<foreignObject><iframe src='https://example.com'></iframe></foreignObject></svg>";
  // The id, caption and tag each carry markup or a quote that would close an attribute if copied
  // raw.
  add_done("<b>bold</b>", file, "caption <script>alert(5)</script> & more",
           {{"tag\" onmouseover=\"alert(6)", hostile_svg,
             R"({"tag": "x", "boxes": [{"x": "0.1", "y": 0.1, "w": 0.2, "h": 0.2}], "raw": {}})"}});
  const ToolRun run = gallery({"--out", page_path()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string page = read_file(page_path());
  EXPECT_THAT(page, Not(HasSubstr("<script")));
  EXPECT_THAT(page, Not(HasSubstr("onload")));
  EXPECT_THAT(page, Not(HasSubstr("onclick")));
  EXPECT_THAT(page, Not(HasSubstr("\" onmouseover")));
  EXPECT_THAT(page, Not(HasSubstr("iframe")));
  // The path data is kept, but its quote and angle brackets become entities inside the d
  // attribute.
  EXPECT_THAT(page, HasSubstr("d=\"M 0 0 L 1 1&quot;/&gt;&lt;script&gt;alert(3)&lt;/script&gt;\""));
  EXPECT_THAT(page, HasSubstr("caption &lt;script&gt;alert(5)&lt;/script&gt; &amp; more"));
  // The original name is built from the hostile id, so it shows that the name is escaped too.
  EXPECT_THAT(page, HasSubstr("&lt;b&gt;bold&lt;/b&gt;-named.png"));
  // A box whose x is a text is not drawn.
  EXPECT_THAT(page, Not(HasSubstr("<rect")));
}

// An outline in pixel coordinates keeps its own viewBox inside a nested svg spanning the unit
// overlay, so it still lines up with the image.
TEST_F(GalleryLibrary, KeepsAnOutlinesOwnViewBox) {
  const std::string file = image("px.png", 40, 20, {5, 5, 5});
  add_done("px", file, "pixels",
           {{"blob", "<svg viewBox=\"0 0 40 20\"><path d=\"M 20 0 L 40 0 L 40 20 Z\"/></svg>",
             std::nullopt}});
  ASSERT_EQ(gallery({"--out", page_path()}).status, 0);
  EXPECT_THAT(read_file(page_path()),
              HasSubstr("<svg x=\"0\" y=\"0\" width=\"1\" height=\"1\" viewBox=\"0 0 40 20\" "
                        "preserveAspectRatio=\"none\"><path class=\"halo\" "
                        "d=\"M 20 0 L 40 0 L 40 20 Z\""));
}

// With --embed, the page carries a JPEG data URI instead of a link to the file.
TEST_F(GalleryLibrary, EmbedsAReducedCopyNotTheFile) {
  add_done("big", image("big.png", 1600, 1200, {1, 2, 3}), "big", {});
  const ToolRun run = gallery({"--embed", "--out", page_path()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string page = read_file(page_path());
  const std::string head = "<img src=\"data:image/jpeg;base64,";
  const std::size_t at = page.find(head);
  ASSERT_NE(at, std::string::npos);
  // The encoded data runs up to the closing quote of the src attribute.
  const std::size_t end = page.find('"', at + head.size());
  const tools::RgbImage copy =
      tools::decode_rgb(decode_base64(page.substr(at + head.size(), end - at - head.size())));
  // 1600 x 1200 comes back as 800 x 600, half of each side here.
  EXPECT_EQ(copy.width, 800);
  EXPECT_EQ(copy.height, 600);
  // The page keeps the original's size, which the stored boxes refer to.
  EXPECT_THAT(page, HasSubstr("width=\"1600\" height=\"1200\">"));
}

// Three tags share one box, so their labels all want the same spot.
TEST_F(GalleryLibrary, LabelsAtOneBoxAreNotStackedOnEachOther) {
  const std::string box =
      R"({"tag": "t", "boxes": [{"x": 0.1, "y": 0.1, "w": 0.5, "h": 0.5}], "raw": {}})";
  add_done(
      "crowd", image("crowd.png", 400, 300, {50, 50, 50}), "a crowd",
      {{"person", std::nullopt, box}, {"man", std::nullopt, box}, {"face", std::nullopt, box}});
  ASSERT_EQ(gallery({"--out", page_path()}).status, 0);
  const std::string page = read_file(page_path());
  // The frame is laid out for 300 pixels wide at least, so 225 high: the
  // second label goes 18.5 pixels (8.22%) below the first, the third as far
  // above it, which is nearer than below the second.
  EXPECT_THAT(page,
              HasSubstr("left:10%;top:10%;max-width:56px;background:#e6194b\">person</span>"));
  // The first label's top is 10% of 225 = 22.5 pixels; 22.5 + 18.5 = 41, and 41 / 225 is 18.2222%.
  EXPECT_THAT(page,
              HasSubstr("left:10%;top:18.2222%;max-width:36px;background:#3cb44b\">man</span>"));
  // 22.5 - 18.5 = 4, and 4 / 225 is 1.77778%.
  EXPECT_THAT(page,
              HasSubstr("left:10%;top:1.77778%;max-width:40px;background:#4363d8\">face</span>"));
}

// --project and --tag narrow the page, separately or together.
TEST_F(GalleryLibrary, ChoosesByProjectAndTag) {
  const std::string file = image("one.png", 8, 8, {9, 9, 9});
  const auto tagged = [](const std::string& tag) {
    return std::vector<Segment>{{tag, std::nullopt, std::nullopt}};
  };
  add_done("dog-1", file, "a dog", tagged("dog"), store::AssetStatus::done, "p-1");
  add_done("dog-2", file, "a dog", tagged("dog"), store::AssetStatus::done, "p-2");
  add_done("cat-1", file, "a cat", tagged("cat"), store::AssetStatus::done, "p-1");
  // With its tag list made unreadable, cat-1 still shows by project but no longer matches any tag.
  execute_sql(m_db, "UPDATE asset_ai SET tags_json = 'not json' WHERE asset_id = 'cat-1'");
  const auto shown = [&](std::vector<std::string> args) {
    args.insert(args.end(), {"--out", page_path()});
    const ToolRun run = gallery(args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> ids;
    const std::string page = read_file(page_path());
    // Collects the id of every card on the page; 15 is the length of data-asset-id=" itself.
    for (std::size_t at = page.find("data-asset-id=\""); at != std::string::npos;
         at = page.find("data-asset-id=\"", at + 1)) {
      const std::size_t start = at + 15;
      ids.push_back(page.substr(start, page.find('"', start) - start));
    }
    // Sorting makes the comparison independent of the page's order.
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  EXPECT_EQ(shown({"--project", "p-1"}), (std::vector<std::string>{"cat-1", "dog-1"}));
  EXPECT_EQ(shown({"--tag", "dog"}), (std::vector<std::string>{"dog-1", "dog-2"}));
  // "DOG" still finds dog-2, so tag matching ignores case.
  EXPECT_EQ(shown({"--tag", "DOG", "--project", "p-2"}), (std::vector<std::string>{"dog-2"}));
  EXPECT_EQ(shown({"--tag", "cat"}), (std::vector<std::string>{}));
  // The summary names the tag the page was narrowed by.
  EXPECT_THAT(gallery({"--tag", "dog", "--out", page_path()}).out,
              HasSubstr("(2 of 2 done assets tagged dog)"));
}

// --failed shows only failed assets, each with the reason the log gives for it or a note that the
// reason is in the log.
TEST_F(GalleryLibrary, ShowsFailedAssetsWithTheirReasons) {
  const std::string file = image("one.png", 8, 8, {9, 9, 9});
  add_done("broken", file, "", {}, store::AssetStatus::failed);
  add_done("unknown", file, "", {}, store::AssetStatus::failed);
  add_done("fine", file, "fine", {});
  const std::string journal =
      "Dec 17 05:55:18 host lorvane-worker[1234]: [worker] failed asset=broken: HTTP 500: <boom>\n";
  // "-" makes the tool read the log from standard input, here the journal text.
  const ToolRun run = gallery({"--failed", "--log", "-", "--out", page_path()}, journal);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_THAT(run.out, HasSubstr("(2 of 2 failed assets)"));
  const std::string page = read_file(page_path());
  // The reason is the text after "asset=broken: ", escaped like everything else.
  EXPECT_THAT(page, HasSubstr("<p class=\"reason\">failed: HTTP 500: &lt;boom&gt;</p>"));
  // An asset with no line in the log gets the general note.
  EXPECT_THAT(page, HasSubstr("<p class=\"reason\">failed; the reason is in the worker's log"));
  EXPECT_THAT(page, Not(HasSubstr("data-asset-id=\"fine\"")));
  // --log without --failed ends with status 2.
  EXPECT_EQ(gallery({"--log", "-", "--out", page_path()}).status, 2);
}

// The worker's failure records give the reasons; the log fills in only the
// failures recorded before them.
TEST_F(GalleryLibrary, FailedAssetsTakeTheirRecordedReasonsFirst) {
  const std::string file = image("one.png", 8, 8, {9, 9, 9});
  add_done("recorded", file, "", {}, store::AssetStatus::failed);
  add_done("older", file, "", {}, store::AssetStatus::failed);
  {
    store::Connection con = store::connect(m_db);
    store::Job job;
    job.asset_id = "recorded";
    store::Transaction transaction(con);
    (void)store::record_failure(con, job, store::AssetStatus::failed,
                                "station caption failed: 500 <kept>", "lorvane_station");
    transaction.commit();
  }
  const std::string journal =
      "[worker] failed asset=recorded: an older line\n"
      "[worker] failed asset=older: HTTP 500: from the log\n";
  // Both runs must show the recorded reason; only the run with --log adds the reason taken from
  // the log.
  for (const bool with_log : {false, true}) {
    SCOPED_TRACE(with_log ? "with --log" : "without --log");
    std::vector<std::string> args = {"--failed", "--out", page_path()};
    if (with_log) {
      args.insert(args.end(), {"--log", "-"});
    }
    const ToolRun run = gallery(args, journal);
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string page = read_file(page_path());
    EXPECT_THAT(
        page,
        HasSubstr("<p class=\"reason\">failed: station caption failed: 500 &lt;kept&gt;</p>"));
    // The log's line for the recorded asset is ignored, since that asset already has a recorded
    // reason.
    EXPECT_THAT(page, Not(HasSubstr("an older line")));
    EXPECT_EQ(page.find("from the log") != std::string::npos, with_log);
  }
}

// After a rename, the card shows the current original name, with the name the asset was inserted
// under on a second line.
TEST_F(GalleryLibrary, ShowsTheHostsOwnNameBesideTheDisplayName) {
  const std::string file = image("one.png", 8, 8, {9, 9, 9});
  add_done("renamed", file, "a grey square", {});
  add_done("as-is", file, "another", {});
  {
    store::Connection con = store::connect(m_db);
    store::Transaction transaction(con);
    store::keep_host_name(con, "renamed", "a-grey-square.png");
    store::set_original_name(con, "renamed", "a-grey-square.png");
    transaction.commit();
  }
  const ToolRun run = gallery({"--out", page_path()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string page = read_file(page_path());
  EXPECT_THAT(page, HasSubstr("<div class=\"name\">a-grey-square.png</div>"
                              "<div class=\"host-name\">host name: renamed-named.png</div>"));
  // An asset never renamed has only the name line, followed directly by the caption paragraph.
  EXPECT_THAT(page, HasSubstr("<div class=\"name\">as-is-named.png</div><p"));
}

// An image file that is gone still gets a card, with a note in place of the image and the outline
// drawn as before.
TEST_F(GalleryLibrary, SaysWhenAnImageIsMissing) {
  add_done("gone", (m_dir.path() / "files" / "gone.png").string(), "was here",
           {{"thing", k_unit_outline, std::nullopt}});
  const ToolRun run = gallery({"--out", page_path()});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string page = read_file(page_path());
  EXPECT_THAT(page, HasSubstr("<div class=\"missing\">image not found: "));
  EXPECT_THAT(page, HasSubstr("<path class=\"outline\""));
}

TEST_F(GalleryLibrary, DefaultPageIsInTheCurrentDirectory) {
  add_done("one", image("one.png", 8, 8, {9, 9, 9}), "one", {});
  const ToolRun run = gallery({});
  ASSERT_EQ(run.status, 0) << run.err;
  // Without --out, the page is gallery.html in the working directory, so image links start with
  // files/ with no "../".
  EXPECT_THAT(read_file(m_dir.path() / "gallery.html"), HasSubstr("<img src=\"files/one.png\""));
}

// A page that cannot be written makes the tool fail with status 1 and leaves the folder exactly as
// it was, with no partial or temporary file.
TEST_F(GalleryLibrary, WritesNothingWhenThePageCannotBeWritten) {
  add_done("one", image("one.png", 8, 8, {9, 9, 9}), "one", {});
  const auto before = snapshot(m_dir.path());
  const ToolRun run = gallery({"--out", (m_dir.path() / "no-such-dir" / "g.html").string()});
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("lorvane-gallery: cannot write "));
  EXPECT_EQ(snapshot(m_dir.path()), before);
  EXPECT_TRUE(std::filesystem::is_empty(m_dir.path() / "pages"));
}

// The page as Chromium shows it: a green 200x100 image whose right half the
// stored outline covers. The screenshot must show the outline's line along
// the middle of the image, at the size the page gives the image, and leave
// the object's own colour untouched inside it.
TEST_F(GalleryLibrary, BrowserShowsTheOutlineWhereTheStationPutIt) {
  // The shell reports success if either browser command exists; otherwise the test is skipped, not
  // failed.
  if (std::system("command -v chromium >/dev/null 2>&1 || command -v chromium-browser "
                  ">/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "chromium is not installed";
  }
  add_done("wide", image("wide.png", 200, 100, {0, 200, 0}), "a green field",
           {{"field", k_unit_outline, std::nullopt}});
  ASSERT_EQ(gallery({"--out", page_path()}).status, 0);
  const std::string shot = m_dir.file("shot.png");
  // The script renders the page at 800x600 and saves the screenshot as a PNG at the given path.
  const std::string command = std::string(LORVANE_SOURCE_DIR) + "/scripts/gallery_screenshot.sh '" +
                              page_path() + "' '" + shot + "' 800x600 >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const tools::RgbImage screen = tools::decode_rgb(read_file(shot));

  struct Bounds {
    // The start values are beaten by the first add; right and bottom are kept exclusive, one past
    // the last pixel found.
    int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
    void add(int x, int y) {
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x + 1);
      bottom = std::max(bottom, y + 1);
    }
  };
  // Up to 24 off on each channel still counts as the colour, allowing for smoothing at edges and
  // for scaling.
  const auto near = [](tools::Rgb p, int r, int g, int b) {
    return std::abs(p.r - r) <= 24 && std::abs(p.g - g) <= 24 && std::abs(p.b - b) <= 24;
  };
  // The image's green (inside and outside the outline alike), then the
  // outline's red line (#e6194b) over the image (the tag list below the
  // image has the colour too).
  Bounds green;
  for (int y = 0; y < screen.height; ++y) {
    for (int x = 0; x < screen.width; ++x) {
      if (near(screen.at(x, y), 0, 200, 0)) {
        green.add(x, y);
      }
    }
  }
  Bounds line;
  // Only the area around the image, four pixels beyond it on each side, is searched, so the red of
  // the tag list below is not counted.
  for (int y = std::max(0, green.top - 4); y < std::min(screen.height, green.bottom + 4); ++y) {
    for (int x = std::max(0, green.left - 4); x < std::min(screen.width, green.right + 4); ++x) {
      if (near(screen.at(x, y), 230, 25, 75)) {
        line.add(x, y);
      }
    }
  }
  ASSERT_GT(green.right, 0) << "no image in the screenshot";
  ASSERT_GT(line.right, 0) << "no outline in the screenshot";
  const int width = green.right - green.left;
  const int height = green.bottom - green.top;
  // The image is shown wider than its 200 pixels, and the outline stretched
  // with it over the right half, a line a few pixels wide around it.
  EXPECT_GT(width, 110);
  // The 200 x 100 image keeps its two-to-one shape on screen.
  EXPECT_NEAR(width, 2 * height, 4);
  // The outline's left edge lies at the image's middle, and its other three sides at the image's
  // edges.
  EXPECT_NEAR(line.left, green.left + width / 2, 4);
  EXPECT_NEAR(line.right, green.right, 4);
  EXPECT_NEAR(line.top, green.top, 4);
  EXPECT_NEAR(line.bottom, green.bottom, 4);
  // Inside the outline, away from its line, the green is the image's own.
  const int inside_x = green.left + (3 * width) / 4;
  const int inside_y = green.top + height / 2;
  const tools::Rgb inside = screen.at(inside_x, inside_y);
  EXPECT_TRUE(near(inside, 0, 200, 0))
      << int(inside.r) << "," << int(inside.g) << "," << int(inside.b);
}

}  // namespace
}  // namespace lorvane::test
