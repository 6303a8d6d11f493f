// The tools' reading of a time given on the command line (or in the
// console's forms): every accepted form, what is refused, and inputs of
// any length read in one pass.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "tools/common/ops_error.hpp"
#include "tools/common/time_argument.hpp"

namespace lorvane::test {
namespace {

using ::testing::HasSubstr;

// Local times read in UTC, so the table holds on any machine.
class OpsTimeArgument : public ::testing::Test {
 protected:
  // Saves TZ before forcing UTC; tzset makes the C library read the new value, without which local
  // conversions could keep the old zone.
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) {
      m_tz = tz;
    }
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  // Restores or unsets TZ and calls tzset again, so later tests see the machine's own zone.
  void TearDown() override {
    if (m_tz) {
      ::setenv("TZ", m_tz->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

  // 2024-05-01 12:00 UTC.
  static store::Microseconds now() {
    using namespace std::chrono;
    return floor<microseconds>(sys_days(year(2024) / May / 1) + hours(12));
  }

 private:
  std::optional<std::string> m_tz;
};

TEST_F(OpsTimeArgument, ReadsEveryForm) {
  // Thirty thousand digits: the fraction is cut to six, showing a long input is neither refused
  // nor made to overflow.
  const std::string fraction(30000, '7');
  // A time of day alone takes now()'s date and a date alone means midnight; an offset is
  // subtracted, so 10:35+01:00 and 08:05-01:30 both give 09:35Z; digits past microseconds are
  // dropped, not rounded, so .1234567 gives .123456.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"09:35", "2024-05-01T09:35:00.000000Z"},
      {"9:35:07", "2024-05-01T09:35:07.000000Z"},
      {"2024-05-01", "2024-05-01T00:00:00.000000Z"},
      {"2024-05-01 09:35", "2024-05-01T09:35:00.000000Z"},
      {"2024-05-01T9:35:10", "2024-05-01T09:35:10.000000Z"},
      {"2024-05-01T09:35:00Z", "2024-05-01T09:35:00.000000Z"},
      {"2024-05-01T09:35Z", "2024-05-01T09:35:00.000000Z"},
      {"2024-05-01T09:35:00.5Z", "2024-05-01T09:35:00.500000Z"},
      {"2024-05-01T09:35:00.1234567Z", "2024-05-01T09:35:00.123456Z"},
      {"2024-05-01T10:35:00+01:00", "2024-05-01T09:35:00.000000Z"},
      {"2024-05-01T10:35:00+0100", "2024-05-01T09:35:00.000000Z"},
      {"2024-05-01T08:05-01:30", "2024-05-01T09:35:00.000000Z"},
      {"  2024-05-01T09:35Z\t", "2024-05-01T09:35:00.000000Z"},
      {"2024-05-01T09:35:00." + fraction + "Z", "2024-05-01T09:35:00.777777Z"},
      {"2024-05-01T09:35:00." + fraction, "2024-05-01T09:35:00.777777Z"},
  };
  for (const auto& [text, stamp] : cases) {
    // Only the first 40 characters go into the failure message, since some inputs are tens of
    // thousands long.
    EXPECT_EQ(ops::parse_time_argument("--since", text, now()), stamp) << text.substr(0, 40);
  }
}

TEST_F(OpsTimeArgument, RefusesWhatIsNoTime) {
  // Refused: a one-digit month, minute or second, hour 24, minute 60, impossible days, a dangling
  // dot, trailing text, a one-digit offset hour, and long inputs that end badly or never form a
  // time.
  const std::vector<std::string> refused = {
      "",
      "half past nine",
      "2024-05-01Z",
      "2024-5-01",
      "2024-05-01T09",
      "2024-05-01T09:35:00.",
      "2024-05-01T09:35.5",
      "2024-05-01T09:35:00+1:00",
      "2024-05-01T09:35:00Z later",
      "2024-05-01T09:35:00.5ZZ",
      "123:45",
      "09:3",
      "09:35:0",
      "24:00",
      "2024-02-31",
      "2024-13-01",
      "2024-05-01T09:60",
      std::string(40000, '7'),
      "2024-05-01T09:35:00." + std::string(30000, '9') + "x",
      std::string(20000, '0') + ":00",
  };
  for (const std::string& text : refused) {
    // Every refusal is a UsageError naming the option and giving an example form.
    EXPECT_THAT(
        [&] { (void)ops::parse_time_argument("--since", text, now()); },
        ::testing::ThrowsMessage<ops::UsageError>(HasSubstr("--since takes a time such as 09:35")))
        << text.substr(0, 40);
  }
}

}  // namespace
}  // namespace lorvane::test
