#include "worker/providers/image_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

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

TEST_F(ImageFile, ReadsPastTheSizeItWasExaminedWith) {
  // A pipe examines as empty: the bytes still come whole, however many.
  std::string bytes;
  for (int i = 0; i < 300000; ++i) {
    bytes.push_back(static_cast<char>(i * 11 % 251));
  }
  const std::string path = (m_dir / "pipe").string();
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  std::thread writer([&] { std::ofstream(path, std::ios::binary) << bytes; });
  const std::string read = read_image_file(path);
  writer.join();
  EXPECT_EQ(read, bytes);
}

TEST_F(ImageFile, StampChangesWhenTheFileIsReplacedOrTouched) {
  const std::string path = (m_dir / "a.jpg").string();
  std::ofstream(path, std::ios::binary) << "first";
  const FileStamp first = OpenImageFile(path).stamp();
  EXPECT_EQ(OpenImageFile(path).stamp(), first);
  EXPECT_EQ(first.size, 5);

  const timespec later[2] = {{1'800'000'000, 5}, {1'800'000'000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  const FileStamp touched = OpenImageFile(path).stamp();
  EXPECT_NE(touched, first);
  EXPECT_EQ(touched.modified_ns, 1'800'000'000'000'000'005);

  std::ofstream((m_dir / "b.jpg").string(), std::ios::binary) << "first";
  ASSERT_EQ(::utimensat(AT_FDCWD, (m_dir / "b.jpg").c_str(), later, 0), 0);
  std::filesystem::rename(m_dir / "b.jpg", path);
  const FileStamp replaced = OpenImageFile(path).stamp();
  EXPECT_NE(replaced.inode, touched.inode);
  EXPECT_EQ(replaced.modified_ns, touched.modified_ns);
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
