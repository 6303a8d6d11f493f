#include "worker/providers/image_payload_reuse.hpp"

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <vips/vips.h>

#include "worker/common/settings.hpp"
#include "worker/providers/image_payload.hpp"

namespace lorvane {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using ::testing::ThrowsMessage;

constexpr const char* k_setting_names[] = {"LORVANE_RAW_IMAGE_BYTES", "LORVANE_MAX_IMAGE_SIDE",
                                           "LORVANE_JPEG_QUALITY"};

// A `width` x `height` JPEG of a gradient whose colours depend on `seed`.
std::string jpeg_bytes(int width, int height, int seed) {
  vips_init("image_payload_reuse_test");
  std::vector<std::uint8_t> pixels(std::size_t(width) * height * 3);
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    pixels[i] = static_cast<std::uint8_t>((i * (seed + 3) / 7 + seed * 40) % 256);
  }
  VipsImage* image = vips_image_new_from_memory(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
  void* data = nullptr;
  std::size_t length = 0;
  EXPECT_EQ(vips_jpegsave_buffer(image, &data, &length, "Q", 90, nullptr), 0) << vips_error_buffer();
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
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

class PayloadReuse : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "payload_reuse_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
    for (const char* name : k_setting_names) {
      const char* value = std::getenv(name);
      m_saved.emplace_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    m_file = path("photo.jpg");
    reset();
  }

  // Settings unset, the first picture in the file.
  void reset() {
    for (const char* name : k_setting_names) {
      ::unsetenv(name);
    }
    write_bytes(m_file, jpeg_bytes(900, 600, 1));
    set_modified(m_file, 1'700'000'000);
  }

  void TearDown() override {
    for (std::size_t i = 0; i < m_saved.size(); ++i) {
      if (m_saved[i]) {
        ::setenv(k_setting_names[i], m_saved[i]->c_str(), 1);
      } else {
        ::unsetenv(k_setting_names[i]);
      }
    }
    std::filesystem::remove_all(m_dir);
  }

  std::string path(const std::string& name) const { return (m_dir / name).string(); }

  // The payload of `ref`, and how many builds it took.
  std::pair<std::string, std::size_t> counted(const std::string& ref) const {
    const std::size_t before = payload_builds_for_tests();
    std::string payload = make_image_payload(ref);
    return {payload, payload_builds_for_tests() - before};
  }

  std::filesystem::path m_dir;
  std::string m_file;
  std::vector<std::optional<std::string>> m_saved;
};

TEST_F(PayloadReuse, BuildsOnceWithinAScopeWhileNothingChanges) {
  const std::string fresh = make_image_payload(m_file);
  ASSERT_THAT(fresh, StartsWith("data:image/jpeg;base64,"));
  const PayloadReuseScope scope;
  EXPECT_EQ(counted(m_file), std::make_pair(fresh, std::size_t{1}));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(counted(m_file), std::make_pair(fresh, std::size_t{0}));
  }
}

TEST_F(PayloadReuse, BuildsEveryTimeOutsideAScope) {
  const std::string first = make_image_payload(m_file);
  {
    const PayloadReuseScope ended;
    (void)make_image_payload(m_file);
  }
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(counted(m_file), std::make_pair(first, std::size_t{1}));
  }
}

TEST_F(PayloadReuse, BuildsAgainWhenTheFileOrASettingChanges) {
  struct Case {
    const char* what;
    std::function<void()> change;
  };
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
      {"side limit", [] { ::setenv("LORVANE_MAX_IMAGE_SIDE", "300", 1); }},
      {"quality", [] { ::setenv("LORVANE_JPEG_QUALITY", "60", 1); }},
      {"side limit written otherwise", [] { ::setenv("LORVANE_MAX_IMAGE_SIDE", " 512", 1); }},
      {"raw bytes switch", [] { ::setenv("LORVANE_RAW_IMAGE_BYTES", "yes", 1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    reset();
    const PayloadReuseScope scope;
    const std::string before = make_image_payload(m_file);
    c.change();
    const auto [after, builds] = counted(m_file);
    EXPECT_EQ(builds, 1u);
    // What a build in a fresh scope makes now.
    const std::string fresh = [&] {
      const PayloadReuseScope inner;
      return make_image_payload(m_file);
    }();
    EXPECT_EQ(after, fresh);
    EXPECT_EQ(counted(m_file).second, 0u);
  }
}

TEST_F(PayloadReuse, AnotherReferenceToTheSameFileIsBuiltAgain) {
  const PayloadReuseScope scope;
  const std::string first = make_image_payload(m_file);
  const std::string other_ref = (m_dir / "." / "photo.jpg").string();
  EXPECT_EQ(counted(other_ref), std::make_pair(first, std::size_t{1}));
  EXPECT_EQ(counted(m_file).second, 1u);
}

TEST_F(PayloadReuse, BadSettingFailsEveryBuild) {
  const PayloadReuseScope scope;
  const std::string good = make_image_payload(m_file);
  for (const char* name : {"LORVANE_MAX_IMAGE_SIDE", "LORVANE_JPEG_QUALITY"}) {
    ::setenv(name, "many", 1);
    for (int i = 0; i < 2; ++i) {
      EXPECT_THAT([&] { (void)make_image_payload(m_file); }, ThrowsMessage<SettingError>(HasSubstr(name)));
    }
    ::unsetenv(name);
    EXPECT_EQ(make_image_payload(m_file), good);
  }
}

TEST_F(PayloadReuse, MissingFileFailsEveryBuild) {
  const PayloadReuseScope scope;
  const std::string good = make_image_payload(m_file);
  std::filesystem::rename(m_file, path("away.jpg"));
  for (int i = 0; i < 2; ++i) {
    EXPECT_THAT([&] { (void)make_image_payload(m_file); },
                ThrowsMessage<std::runtime_error>(HasSubstr("No such file or directory: '" + m_file + "'")));
  }
  std::filesystem::rename(path("away.jpg"), m_file);
  EXPECT_EQ(counted(m_file), std::make_pair(good, std::size_t{0}));
}

TEST_F(PayloadReuse, KeepsTheRawBytesOfAFileThatDoesNotDecode) {
  write_bytes(path("broken.webp"), "RIFF\x10\x00\x00\x00WEBPVP8 not really");
  const PayloadReuseScope scope;
  const auto [first, builds] = counted(path("broken.webp"));
  EXPECT_THAT(first, StartsWith("data:image/webp;base64,"));
  EXPECT_EQ(builds, 1u);
  EXPECT_EQ(counted(path("broken.webp")), std::make_pair(first, std::size_t{0}));
}

TEST_F(PayloadReuse, KeepsOnlyTheLastPayload) {
  write_bytes(path("second.jpg"), jpeg_bytes(640, 480, 4));
  const PayloadReuseScope scope;
  (void)make_image_payload(m_file);
  (void)make_image_payload(path("second.jpg"));
  EXPECT_EQ(counted(m_file).second, 1u);
  EXPECT_EQ(counted(m_file).second, 0u);
}

TEST_F(PayloadReuse, PassesReferencesThroughWithoutBuilding) {
  const PayloadReuseScope scope;
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(counted("https://h/a.jpg"), std::make_pair(std::string("https://h/a.jpg"), std::size_t{0}));
  }
}

}  // namespace
}  // namespace lorvane
