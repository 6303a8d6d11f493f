/*
 * Tests read_image_file, OpenImageFile and max_file_bytes on real files in a fresh temporary
 * directory per test. The path must name a regular file, also behind a link, and its size must not
 * pass the limit, where 0 means no limit. Failures throw std::runtime_error with a message quoting
 * the path, in errno style for system errors. OpenImageFile also yields a FileStamp of size,
 * modification time and inode, which changes when the file is touched or replaced.
 */
#include "worker/providers/image_file.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "worker/common/settings.hpp"

namespace lorvane {
namespace {

using ::testing::HasSubstr;
using ::testing::ThrowsMessage;

// Each test gets its own directory from mkdtemp, removed with all it holds in TearDown.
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
  // Multiplying by 7, which is odd, walks all 256 byte values, NUL included, so any byte the
  // reader altered or dropped would show.
  for (int i = 0; i < 200000; ++i) {
    bytes.push_back(static_cast<char>(i * 7 % 256));
  }
  const std::string path = (m_dir / "blob.bin").string();
  std::ofstream(path, std::ios::binary) << bytes;
  EXPECT_EQ(read_image_file(path, k_default_max_file_bytes), bytes);
}

TEST_F(ImageFile, RefusesWhatIsNotARegularFileWithoutBlocking) {
  // A pipe with no writer would block a plain open for ever; a device reads
  // without end. Both are refused at once, also through a link.
  const std::string pipe = (m_dir / "pipe.jpg").string();
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  const std::string zero = (m_dir / "zero.jpg").string();
  std::filesystem::create_symlink("/dev/zero", zero);
  const std::string pipe_link = (m_dir / "pipe-link.jpg").string();
  std::filesystem::create_symlink(pipe, pipe_link);
  // A socket cannot be opened at all; it is still told as what it is.
  const std::string socket_path = (m_dir / "socket.jpg").string();
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address is zeroed first, so copying at most sizeof sun_path - 1 bytes leaves a terminating
  // NUL.
  socket_path.copy(address.sun_path, sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const std::string socket_link = (m_dir / "socket-link.jpg").string();
  std::filesystem::create_symlink(socket_path, socket_link);
  // Every case must fail at once with the same message, whether pipe, device or socket, named
  // directly or through a link.
  for (const std::string& path : {pipe, zero, pipe_link, socket_path, socket_link}) {
    EXPECT_THAT(
        [&] { (void)read_image_file(path, k_default_max_file_bytes); },
        ThrowsMessage<std::runtime_error>(::testing::StrEq("Not a regular file: '" + path + "'")));
  }
  ::close(listener);
}

TEST_F(ImageFile, RefusesAFileLargerThanTheLimitBeforeReadingIt) {
  const std::string path = (m_dir / "big.jpg").string();
  std::ofstream(path, std::ios::binary) << std::string(101, 'x');
  EXPECT_THAT([&] { (void)read_image_file(path, 100); },
              ThrowsMessage<std::runtime_error>(
                  HasSubstr("File too large: '" + path +
                            "' has 101 bytes, more than the limit of 100 bytes "
                            "(LORVANE_MAX_FILE_BYTES)")));
  EXPECT_EQ(read_image_file(path, 101).size(), 101u);
  // The 101-byte file passes a limit equal to its size, and a limit of 0 lifts the bound.
  EXPECT_EQ(read_image_file(path, 0).size(), 101u);  // no limit
  // Far beyond memory, and still refused by its size alone.
  const std::string sparse = (m_dir / "sparse.jpg").string();
  std::ofstream(sparse, std::ios::binary).close();
  // 64 << 30 is 68719476736 bytes, a sparse file that takes almost no disk space. It is refused
  // against the default 268435456 (256 << 20) by its size alone.
  std::filesystem::resize_file(sparse, std::uintmax_t{64} << 30);
  EXPECT_THAT([&] { (void)read_image_file(sparse, k_default_max_file_bytes); },
              ThrowsMessage<std::runtime_error>(
                  HasSubstr("has 68719476736 bytes, more than the limit of 268435456")));
}

TEST_F(ImageFile, LimitSetting) {
  const std::pair<std::optional<std::string>, std::int64_t> cases[] = {
      {std::nullopt, 268435456}, {"", 268435456}, {" 1000 ", 1000}, {"0", 0}, {"-1", -1}};
  for (const auto& [value, limit] : cases) {
    MapSettings settings;
    if (value) {
      settings.set("LORVANE_MAX_FILE_BYTES", *value);
    }
    EXPECT_EQ(max_file_bytes(settings), limit) << value.value_or("(unset)");
  }
  MapSettings bad;
  bad.set("LORVANE_MAX_FILE_BYTES", "256M");
  EXPECT_THAT([&] { (void)max_file_bytes(bad); },
              ThrowsMessage<SettingError>(HasSubstr("LORVANE_MAX_FILE_BYTES")));
}

TEST_F(ImageFile, StampChangesWhenTheFileIsReplacedOrTouched) {
  const std::string path = (m_dir / "a.jpg").string();
  std::ofstream(path, std::ios::binary) << "first";
  const FileStamp first = OpenImageFile(path, k_default_max_file_bytes).stamp();
  EXPECT_EQ(OpenImageFile(path, k_default_max_file_bytes).stamp(), first);
  EXPECT_EQ(first.size, 5);

  // Both access and modification times are set to 1800000000 s and 5 ns, so modified_ns is
  // 1800000000 * 10^9 + 5.
  const timespec later[2] = {{1'800'000'000, 5}, {1'800'000'000, 5}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
  const FileStamp touched = OpenImageFile(path, k_default_max_file_bytes).stamp();
  EXPECT_NE(touched, first);
  EXPECT_EQ(touched.modified_ns, 1'800'000'000'000'000'005);

  std::ofstream((m_dir / "b.jpg").string(), std::ios::binary) << "first";
  ASSERT_EQ(::utimensat(AT_FDCWD, (m_dir / "b.jpg").c_str(), later, 0), 0);
  // b.jpg has the same five bytes and the same times as the touched a.jpg, so after the rename
  // only the inode tells the stamps apart.
  std::filesystem::rename(m_dir / "b.jpg", path);
  const FileStamp replaced = OpenImageFile(path, k_default_max_file_bytes).stamp();
  EXPECT_NE(replaced.inode, touched.inode);
  EXPECT_EQ(replaced.modified_ns, touched.modified_ns);
}

TEST_F(ImageFile, MissingFileFailsWithSystemMessageAndPath) {
  const std::string path = (m_dir / "gone.jpg").string();
  // The message puts the errno number and the system text ahead of the quoted path.
  EXPECT_THAT([&] { (void)read_image_file(path, k_default_max_file_bytes); },
              ThrowsMessage<std::runtime_error>(
                  HasSubstr("[Errno 2] No such file or directory: '" + path + "'")));
}

TEST_F(ImageFile, DirectoryFailsWithSystemMessage) {
  EXPECT_THAT([&] { (void)read_image_file(m_dir.string(), k_default_max_file_bytes); },
              ThrowsMessage<std::runtime_error>(HasSubstr("Is a directory")));
}

}  // namespace
}  // namespace lorvane
