/*
 * Checks the worker's log helpers: escape_control_characters turns control characters in a value
 * into visible escapes, log_line and log_stderr_line each print one line prefixed "[worker] " to
 * standard output or standard error, and journal_stream_names decides whether a JOURNAL_STREAM
 * value names the file open on a given descriptor. The stream test swaps the buffers of std::cout
 * and std::cerr for string streams and puts them back before asserting, so the expected text is
 * exactly what the two calls printed.
 */
#include "worker/common/log.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <utility>

namespace lorvane {
namespace {

TEST(Log, EscapesControlCharactersInPrintedValues) {
  const std::pair<std::string, std::string> cases[] = {
      {"done asset=a1", "done asset=a1"},
      {"file=caf\xc3\xa9 \xe2\x80\x94 x\\n.png",
       "file=caf\xc3\xa9 \xe2\x80\x94 x\\n.png"},  // no control: as is
      {"file=a.png\n[worker] done asset=a9", "file=a.png\\n[worker] done asset=a9"},
      {"a\r\tb", "a\\r\\tb"},
      {"\x1b[2Jred", "\\x1b[2Jred"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"nel\xc2\x85"
       "csi\xc2\x9b",
       "nel\\u0085csi\\u009b"},
      {"nbsp\xc2\xa0 stray\xff\xc2", "nbsp\xc2\xa0 stray\xff\xc2"},
      // The line and paragraph separators; their neighbours and a cut one stay.
      {"ls\xe2\x80\xa8ps\xe2\x80\xa9 \xe2\x80\xa7\xe2\x80\xaa cut\xe2\x80",
       "ls\\u2028ps\\u2029 \xe2\x80\xa7\xe2\x80\xaa cut\xe2\x80"},
  };
  for (const auto& [in, out] : cases) {
    // Streaming the input as the failure message shows which case went wrong.
    EXPECT_EQ(escape_control_characters(in), out) << in;
  }
}

TEST(Log, OneLineEachOnItsStream) {
  std::ostringstream out;
  std::ostringstream err;
  // rdbuf returns the buffer it replaces; keeping both lets the real streams be restored before
  // the checks, so later output is not captured.
  auto* old_out = std::cout.rdbuf(out.rdbuf());
  auto* old_err = std::cerr.rdbuf(err.rdbuf());
  // The embedded newline is escaped, so the whole call yields one line that ends in a single real
  // newline.
  log_line("failed asset=a1: bad\nline");
  log_stderr_line("named\x1b");
  std::cout.rdbuf(old_out);
  std::cerr.rdbuf(old_err);
  EXPECT_EQ(out.str(), "[worker] failed asset=a1: bad\\nline\n");
  EXPECT_EQ(err.str(), "[worker] named\\x1b\n");
}

}  // namespace
}  // namespace lorvane

namespace lorvane {
namespace {

// JOURNAL_STREAM names an open file by "{device}:{inode}" in decimal; only
// that file matches, and a value of any other form matches nothing.
TEST(JournalStream, NamesOnlyTheFileItsDeviceAndInodeGive) {
  // mkstemp fills in the XXXXXX in place and opens the file, so path then holds the real name that
  // unlink needs.
  char path[] = "/tmp/lorvane-journal-XXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  // A second open file has its own inode, showing that the match depends on the descriptor and not
  // only on the value.
  char other_path[] = "/tmp/lorvane-journal-XXXXXX";
  const int other = ::mkstemp(other_path);
  ASSERT_GE(other, 0);
  struct stat status {};
  ASSERT_EQ(::fstat(fd, &status), 0);
  const std::string dev = std::to_string(status.st_dev);
  const std::string ino = std::to_string(status.st_ino);
  // Only the exact decimal "device:inode" pair matches; a number off by one, an extra field, a
  // space before or after, a plus sign, a missing colon or an empty half are all refused.
  const std::pair<std::string, bool> cases[] = {
      {dev + ":" + ino, true},
      {dev + ":" + std::to_string(status.st_ino + 1), false},
      {std::to_string(status.st_dev + 1) + ":" + ino, false},
      {dev + ":" + ino + ":1", false},
      {" " + dev + ":" + ino, false},
      {dev + ":" + ino + " ", false},
      {"+" + dev + ":" + ino, false},
      {dev + ino, false},
      {":" + ino, false},
      {dev + ":", false},
      {"", false},
      {"journal", false},
  };
  for (const auto& [value, names] : cases) {
    EXPECT_EQ(journal_stream_names(value, fd), names) << value;
  }
  EXPECT_FALSE(journal_stream_names(dev + ":" + ino, other));
  // A negative descriptor matches no value, even the right one.
  EXPECT_FALSE(journal_stream_names(dev + ":" + ino, -1));
  ::close(fd);
  ::close(other);
  ::unlink(path);
  ::unlink(other_path);
}

}  // namespace
}  // namespace lorvane
