#include "worker/common/log.hpp"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>

namespace lorvane {
namespace {

TEST(Log, EscapesControlCharactersInPrintedValues) {
  const std::pair<std::string, std::string> cases[] = {
      {"done asset=a1", "done asset=a1"},
      {"file=caf\xc3\xa9 \xe2\x80\x94 x\\n.png", "file=caf\xc3\xa9 \xe2\x80\x94 x\\n.png"},  // no control: as is
      {"file=a.png\n[worker] done asset=a9", "file=a.png\\n[worker] done asset=a9"},
      {"a\r\tb", "a\\r\\tb"},
      {"\x1b[2Jred", "\\x1b[2Jred"},
      {std::string("nul\0end", 7), "nul\\x00end"},
      {"del\x7f", "del\\x7f"},
      {"nel\xc2\x85" "csi\xc2\x9b", "nel\\u0085csi\\u009b"},
      {"nbsp\xc2\xa0 stray\xff\xc2", "nbsp\xc2\xa0 stray\xff\xc2"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(escape_control_characters(in), out) << in;
  }
}

TEST(Log, OneLineEachOnItsStream) {
  std::ostringstream out;
  std::ostringstream err;
  auto* old_out = std::cout.rdbuf(out.rdbuf());
  auto* old_err = std::cerr.rdbuf(err.rdbuf());
  log_line("failed asset=a1: bad\nline");
  log_stderr_line("named\x1b");
  std::cout.rdbuf(old_out);
  std::cerr.rdbuf(old_err);
  EXPECT_EQ(out.str(), "[worker] failed asset=a1: bad\\nline\n");
  EXPECT_EQ(err.str(), "[worker] named\\x1b\n");
}

}  // namespace
}  // namespace lorvane
