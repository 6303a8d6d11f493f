#include "worker/providers/image_file.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lorvane {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

class ImageFile : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "image_file_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    m_dir = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(m_dir); }

  std::filesystem::path m_dir;
};

TEST_F(ImageFile, ReadsEveryByte) {
  std::string bytes;
  for (int i = 0; i < 200000; ++i) {
    bytes.push_back(static_cast<char>(i * 7 % 256));
  }
  const std::string path = (m_dir / "blob.bin").string();
  std::ofstream(path, std::ios::binary) << bytes;
  EXPECT_EQ(read_image_file(path), bytes);
}

TEST_F(ImageFile, MissingFileFailsWithSystemMessageAndPath) {
  const std::string path = (m_dir / "gone.jpg").string();
  EXPECT_THAT([&] { (void)read_image_file(path); },
              ThrowsMessage<std::runtime_error>(
                  HasSubstr("[Errno 2] No such file or directory: '" + path + "'")));
}

TEST_F(ImageFile, DirectoryFailsWithSystemMessage) {
  EXPECT_THAT([&] { (void)read_image_file(m_dir.string()); },
              ThrowsMessage<std::runtime_error>(HasSubstr("Is a directory")));
}

}  // namespace
}  // namespace lorvane
