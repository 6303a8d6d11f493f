/*
 * Tests PayloadReuse, which lets make_image_payload return the payload it built last instead of
 * building again while the reference, the file and the parsed settings stay the same. The fixture
 * writes one 900 x 600 JPEG with a fixed modification time into a fresh directory. The callback
 * given to PayloadReuse runs for each build and counts into m_builds, so counted reports the
 * builds per call, and fresh shows what a build without reuse makes now. The tests change files
 * and settings, provoke failures and use alternate references, checking both builds and bytes each
 * time.
 */
#include "worker/providers/image_payload_reuse.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <vips/vips.h>

#include "worker/common/settings.hpp"
#include "worker/providers/image_payload.hpp"

namespace lorvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;

// A `width` x `height` JPEG of a gradient whose colours depend on `seed`.
std::string jpeg_bytes(int width, int height, int seed) {
  vips_init("image_payload_reuse_test");
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    // The bytes differ with the seed: for seed 1, i = 7 gives 7 * 4 / 7 + 40 = 44.
    pixels[i] = static_cast<std::uint8_t>((i * (seed + 3) / 7 + seed * 40) % 256);
  }
  // vips_image_new_from_memory wraps the vector without copying, so the image is released before
  // pixels goes out of scope.
  VipsImage* image =
      vips_image_new_from_memory(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
  void* data = nullptr;
  std::size_t length = 0;
  // Options follow as name and value pairs, ended by nullptr; Q is the JPEG quality.
  EXPECT_EQ(vips_jpegsave_buffer(image, &data, &length, "Q", 90, nullptr), 0)
      << vips_error_buffer();
  g_object_unref(image);
  std::string bytes(static_cast<const char*>(data), length);
  g_free(data);
  return bytes;
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Gives `path` the modification time `seconds` past the epoch (and 0 ns).
void set_modified(const std::string& path, long seconds) {
  // Sets access and modification time alike; flag 0 follows a symbolic link.
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class PayloadReuseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "payload_reuse_XXXXXX").string();
    // mkdtemp fills in the X's in place, so pattern itself becomes the new directory's path.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    m_file = path("photo.jpg");
    reset();
  }

  // Settings unset, the first picture in the file.
  void reset() {
    m_settings = MapSettings();
    write_bytes(m_file, jpeg_bytes(900, 600, 1));
    // A fixed time, so the cases below can either keep it unchanged or move it by just one second.
    set_modified(m_file, 1'700'000'000);
  }

  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::string path(const std::string& name) const { return (m_dir / name).string(); }

  // A reuse object that counts its builds into m_builds.
  PayloadReuse counting_reuse() {
    // The key passed in is not looked at; only the calls are counted.
    return PayloadReuse([this](const PayloadKey&) { ++m_builds; });
  }

  // The payload of `ref` through `reuse`, and how many builds it took.
  std::pair<std::string, std::size_t> counted(PayloadReuse& reuse, const std::string& ref) {
    // The difference between the counts before and after gives the builds of this one call.
    const std::size_t before = m_builds;
    std::string payload = make_image_payload(ref, m_settings, reuse);
    return {payload, m_builds - before};
  }

  // What a build without reuse makes now.
  std::string fresh(const std::string& ref) const { return make_image_payload(ref, m_settings); }

  std::filesystem::path m_dir;
  std::string m_file;
  MapSettings m_settings;
  std::size_t m_builds = 0;
};

TEST_F(PayloadReuseTest, BuildsOnceWhileNothingChanges) {
  const std::string expected = fresh(m_file);
  ASSERT_THAT(expected, StartsWith("data:image/jpeg;base64,"));
  PayloadReuse reuse = counting_reuse();
  EXPECT_EQ(counted(reuse, m_file), std::make_pair(expected, std::size_t{1}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(counted(reuse, m_file), std::make_pair(expected, std::size_t{0}));
  }
}

TEST_F(PayloadReuseTest, EachNewObjectBuildsAgain) {
  const std::string expected = fresh(m_file);
  for (int asset = 0; asset < 2; ++asset) {
    PayloadReuse reuse = counting_reuse();
    EXPECT_EQ(counted(reuse, m_file), std::make_pair(expected, std::size_t{1}));
  }
}

TEST_F(PayloadReuseTest, BuildsAgainWhenTheFileOrASettingChanges) {
  struct Case {
    const char* what;
    std::function<void()> change;
  };
  // The first two changes keep the same modification time, so only some other difference in the
  // file can show that it changed. The third changes nothing but the time.
  const Case cases[] = {
      {"file replaced by another picture",
       [this] {
         write_bytes(path("other.jpg"), jpeg_bytes(900, 600, 2));
         set_modified(path("other.jpg"), 1'700'000'000);
         std::filesystem::rename(path("other.jpg"), m_file);
       }},
      {"file rewritten in place, another size",
       [this] {
         write_bytes(m_file, jpeg_bytes(700, 600, 3));
         set_modified(m_file, 1'700'000'000);
       }},
      {"same bytes, new modification time", [this] { set_modified(m_file, 1'700'000'001); }},
      {"side limit", [this] { m_settings.set("LORVANE_MAX_IMAGE_SIDE", "300"); }},
      {"quality", [this] { m_settings.set("LORVANE_JPEG_QUALITY", "60"); }},
      {"raw bytes switch", [this] { m_settings.set("LORVANE_RAW_IMAGE_BYTES", "yes"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    PayloadReuse reuse = counting_reuse();
    (void)make_image_payload(m_file, m_settings, reuse);
    c.change();
    const auto [after, builds] = counted(reuse, m_file);
    EXPECT_EQ(builds, 1u);
    // The rebuilt payload is what a build without reuse makes now, and the next call reuses it.
    EXPECT_EQ(after, fresh(m_file));
    EXPECT_EQ(counted(reuse, m_file).second, 0u);
  }
}

// The key holds the parsed settings: the same values written otherwise
// build the same bytes, so the payload is reused.
TEST_F(PayloadReuseTest, SettingsWrittenOtherwiseWithTheSameValuesReuse) {
  struct Case {
    const char* name;
    const char* value;
  };
  // Each value parses to the same setting as the unset one: " 512", "+512" and "" give the default
  // side, "085" the default quality, and "no" and "" give off.
  const Case cases[] = {{"LORVANE_MAX_IMAGE_SIDE", " 512"}, {"LORVANE_MAX_IMAGE_SIDE", "+512"},
                        {"LORVANE_MAX_IMAGE_SIDE", ""},     {"LORVANE_JPEG_QUALITY", "085"},
                        {"LORVANE_RAW_IMAGE_BYTES", "no"},  {"LORVANE_RAW_IMAGE_BYTES", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + "='" + c.value + "'");
    reset();
    PayloadReuse reuse = counting_reuse();
    const std::string before = make_image_payload(m_file, m_settings, reuse);
    m_settings.set(c.name, c.value);
    EXPECT_EQ(counted(reuse, m_file), std::make_pair(before, std::size_t{0}));
    // Without reuse the bytes are the same too, so these values really do mean the same.
    EXPECT_EQ(fresh(m_file), before);
  }
}

TEST_F(PayloadReuseTest, AnotherReferenceToTheSameFileIsBuiltAgain) {
  PayloadReuse reuse = counting_reuse();
  const std::string first = make_image_payload(m_file, m_settings, reuse);
  // The same file under another path text. The reference is taken as written, so it builds again;
  // the memory then holds that reference, so the original path builds once more.
  const std::string other_ref = (m_dir / "." / "photo.jpg").string();
  EXPECT_EQ(counted(reuse, other_ref), std::make_pair(first, std::size_t{1}));
  EXPECT_EQ(counted(reuse, m_file).second, 1u);
}

TEST_F(PayloadReuseTest, BadSettingFailsEveryBuild) {
  PayloadReuse reuse = counting_reuse();
  const std::string good = make_image_payload(m_file, m_settings, reuse);
  for (const char* name : {"LORVANE_MAX_IMAGE_SIDE", "LORVANE_JPEG_QUALITY"}) {
    m_settings.set(name, "many");
    for (int i = 0; i < 2; ++i) {
      // A bad setting throws on each call, naming the setting, and the failure does not replace
      // the good payload: once the setting is unset, that payload comes back with no build.
      EXPECT_THAT([&] { (void)make_image_payload(m_file, m_settings, reuse); },
                  ThrowsMessage<SettingError>(HasSubstr(name)));
    }
    m_settings.unset(name);
    EXPECT_EQ(counted(reuse, m_file), std::make_pair(good, std::size_t{0}));
  }
}

TEST_F(PayloadReuseTest, MissingFileFailsEveryBuild) {
  PayloadReuse reuse = counting_reuse();
  const std::string good = make_image_payload(m_file, m_settings, reuse);
  // rename keeps the file's bytes and times, so once it is back the payload is reused with no
  // build.
  std::filesystem::rename(m_file, path("away.jpg"));
  for (int i = 0; i < 2; ++i) {
    EXPECT_THAT([&] { (void)make_image_payload(m_file, m_settings, reuse); },
                ThrowsMessage<std::runtime_error>(
                    HasSubstr("No such file or directory: '" + m_file + "'")));
  }
  std::filesystem::rename(path("away.jpg"), m_file);
  EXPECT_EQ(counted(reuse, m_file), std::make_pair(good, std::size_t{0}));
}

TEST_F(PayloadReuseTest, KeepsTheRawBytesOfAFileThatDoesNotDecode) {
  write_bytes(path("broken.webp"), "RIFF\x10\x00\x00\x00WEBPVP8 not really");
  PayloadReuse reuse = counting_reuse();
  // An undecodable file still gets a payload, its own bytes under the type its extension names,
  // and that payload is reused too.
  const auto [first, builds] = counted(reuse, path("broken.webp"));
  EXPECT_THAT(first, StartsWith("data:image/webp;base64,"));
  EXPECT_EQ(builds, 1u);
  EXPECT_EQ(counted(reuse, path("broken.webp")), std::make_pair(first, std::size_t{0}));
}

TEST_F(PayloadReuseTest, KeepsOnlyTheLastPayload) {
  write_bytes(path("second.jpg"), jpeg_bytes(640, 480, 4));
  PayloadReuse reuse = counting_reuse();
  (void)make_image_payload(m_file, m_settings, reuse);
  (void)make_image_payload(path("second.jpg"), m_settings, reuse);
  // Only one payload is held: after the second file, the first builds again, and then it is the
  // one held.
  EXPECT_EQ(counted(reuse, m_file).second, 1u);
  EXPECT_EQ(counted(reuse, m_file).second, 0u);
}

TEST_F(PayloadReuseTest, PassesReferencesThroughWithoutBuilding) {
  PayloadReuse reuse = counting_reuse();
  for (int i = 0; i < 2; ++i) {
    // http and https references come back as given, without a build.
    EXPECT_EQ(counted(reuse, "https://h/a.jpg"),
              std::make_pair(std::string("https://h/a.jpg"), std::size_t{0}));
  }
}

}  // namespace
}  // namespace lorvane
