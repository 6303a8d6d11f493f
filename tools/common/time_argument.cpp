#include "tools/common/time_argument.hpp"

#include <ctime>
#include <optional>
#include <string_view>

#include "tools/common/ops_error.hpp"
#include "worker/common/text.hpp"

namespace lorvane::ops {

namespace {

[[noreturn]] void refuse(const std::string& option, const std::string& text) {
  throw UsageError(option +
                   " takes a time such as 09:35, 2024-05-01, 2024-05-01T09:35:00 or "
                   "2024-05-01T09:35:00Z (local time unless a zone is given), not '" +
                   text + "'");
}

// Reads a text left to right, once: each step looks at the next few
// characters only, so any length of input costs its length and no stack.
class Cursor {
 public:
  explicit Cursor(std::string_view text) : m_text(text) {}

  [[nodiscard]] bool done() const { return m_at == m_text.size(); }
  [[nodiscard]] bool next_is(char c) const { return !done() && m_text[m_at] == c; }
  [[nodiscard]] bool next_is_digit() const {
    return !done() && m_text[m_at] >= '0' && m_text[m_at] <= '9';
  }

  bool take(char c) {
    if (!next_is(c)) {
      return false;
    }
    ++m_at;
    return true;
  }

  // From `fewest` to `most` digits (as many as there are), their value;
  // nothing, and nothing taken, when there are fewer than `fewest`.
  std::optional<int> number(std::size_t fewest, std::size_t most) {
    const std::size_t from = m_at;
    int value = 0;
    while (m_at - from < most && next_is_digit()) {
      value = value * 10 + (m_text[m_at] - '0');
      ++m_at;
    }
    if (m_at - from < fewest) {
      m_at = from;
      return std::nullopt;
    }
    return value;
  }

  // Up to `most` digits as written (the rest of a run of digits skipped).
  std::string digits(std::size_t most) {
    std::string out;
    while (next_is_digit()) {
      if (out.size() < most) {
        out += m_text[m_at];
      }
      ++m_at;
    }
    return out;
  }

 private:
  std::string_view m_text;
  std::size_t m_at = 0;
};

struct Written {
  std::tm fields{};
  long micros = 0;
  bool today = false;  // HH:MM[:SS], on the day of `now`
  // With a zone ("Z" or an offset): seconds east of UTC; else local time.
  std::optional<long> offset;
};

// HH:MM or HH:MM:SS, the whole text.
std::optional<Written> time_of_day(std::string_view text) {
  Cursor c(text);
  Written w;
  w.today = true;
  const auto hour = c.number(1, 2);
  if (!hour || !c.take(':')) {
    return std::nullopt;
  }
  const auto minute = c.number(2, 2);
  if (!minute) {
    return std::nullopt;
  }
  std::optional<int> second = 0;
  if (c.take(':')) {
    second = c.number(2, 2);
  }
  if (!second || !c.done()) {
    return std::nullopt;
  }
  w.fields.tm_hour = *hour;
  w.fields.tm_min = *minute;
  w.fields.tm_sec = *second;
  return w;
}

// YYYY-MM-DD[[T ]HH:MM[:SS[.frac]]][Z|+HH:MM|-HH:MM|+HHMM|-HHMM], the
// whole text; a zone only after a time.
std::optional<Written> moment(std::string_view text) {
  Cursor c(text);
  Written w;
  const auto year = c.number(4, 4);
  if (!year || !c.take('-')) {
    return std::nullopt;
  }
  const auto month = c.number(2, 2);
  if (!month || !c.take('-')) {
    return std::nullopt;
  }
  const auto day = c.number(2, 2);
  if (!day) {
    return std::nullopt;
  }
  w.fields.tm_year = *year - 1900;
  w.fields.tm_mon = *month - 1;
  w.fields.tm_mday = *day;
  if (c.done()) {
    return w;
  }
  if (!c.take('T') && !c.take(' ')) {
    return std::nullopt;
  }
  const auto hour = c.number(1, 2);
  if (!hour || !c.take(':')) {
    return std::nullopt;
  }
  const auto minute = c.number(2, 2);
  if (!minute) {
    return std::nullopt;
  }
  w.fields.tm_hour = *hour;
  w.fields.tm_min = *minute;
  if (c.take(':')) {
    const auto second = c.number(2, 2);
    if (!second) {
      return std::nullopt;
    }
    w.fields.tm_sec = *second;
    if (c.take('.')) {
      std::string fraction = c.digits(6);
      if (fraction.empty()) {
        return std::nullopt;
      }
      fraction.resize(6, '0');
      w.micros = std::stol(fraction);
    }
  }
  if (c.take('Z')) {
    w.offset = 0;
  } else if (c.next_is('+') || c.next_is('-')) {
    long sign = 1;
    if (c.take('-')) {
      sign = -1;
    } else {
      (void)c.take('+');
    }
    const auto hours = c.number(2, 2);
    (void)c.take(':');
    const auto minutes = c.number(2, 2);
    if (!hours || !minutes) {
      return std::nullopt;
    }
    w.offset = sign * (*hours * 3600L + *minutes * 60L);
  }
  if (!c.done()) {
    return std::nullopt;
  }
  return w;
}

}  // namespace

std::string parse_time_argument(const std::string& option, const std::string& raw,
                                store::Microseconds now) {
  const std::string text = trim(raw);
  std::optional<Written> written = time_of_day(text);
  if (!written) {
    written = moment(text);
  }
  if (!written) {
    refuse(option, raw);
  }
  std::tm fields = written->fields;
  const long micros = written->micros;
  if (written->today) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(now));
    std::tm today{};
    localtime_r(&seconds, &today);
    today.tm_hour = fields.tm_hour;
    today.tm_min = fields.tm_min;
    today.tm_sec = fields.tm_sec;
    fields = today;
  }
  if (fields.tm_mon < 0 || fields.tm_mon > 11 || fields.tm_mday < 1 || fields.tm_mday > 31 ||
      fields.tm_hour > 23 || fields.tm_min > 59 || fields.tm_sec > 60) {
    refuse(option, raw);
  }
  const int day = fields.tm_mday;
  std::time_t when = 0;
  if (!written->offset) {
    fields.tm_isdst = -1;
    when = std::mktime(&fields);
  } else {
    when = timegm(&fields) - *written->offset;
  }
  if (fields.tm_mday != day) {
    refuse(option, raw);  // 2024-02-31 rolled over into March
  }
  // Straight to microseconds: the clock's own nanoseconds end in 2262.
  const store::Microseconds at =
      store::Microseconds(std::chrono::seconds(when)) + std::chrono::microseconds(micros);
  std::string stamp = store::format_iso_utc(at);
  if (stamp.size() == 20) {
    stamp = stamp.substr(0, 19) + ".000000Z";
  }
  return stamp;
}

}  // namespace lorvane::ops
