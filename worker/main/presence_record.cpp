/*
 * Writes and reads the presence record as "key=value" lines closed by a line "end".
 * format_presence writes the keys in a fixed order with its text values escaped. parse_presence
 * accepts a record only once the "end" line is complete, so a file caught mid-write reads as no
 * record. A number that does not parse whole becomes 0 and a malformed tally counts nothing, so a
 * damaged field never rejects the record. bounded_text shortens text without splitting a UTF-8
 * character, and presence_dir names the folder beside the database.
 */
#include "worker/main/presence_record.hpp"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

namespace lorvane {

namespace {

std::string escaped(std::string_view value) {
  constexpr const char* k_hex = "0123456789abcdef";
  std::string out;
  for (char c : value) {
    const auto byte = static_cast<unsigned char>(c);
    // Backslash is doubled, newline and carriage return get letters, and other control bytes and
    // DEL get two lowercase hex digits, so a tab becomes "\x09".
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (byte < 0x20 || byte == 0x7f) {
      out += "\\x";
      out += k_hex[byte >> 4];
      out += k_hex[byte & 0xf];
    } else {
      out += c;
    }
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

std::string unescaped(std::string_view value) {
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A lone backslash at the very end is kept as it is.
    if (value[i] != '\\' || i + 1 == value.size()) {
      out += value[i];
      continue;
    }
    const char next = value[++i];
    // After ++i, i is at the 'x', so i + 2 < size means both digits exist; only lowercase digits
    // count, so "\xA0" reads as "xA0".
    if (next == 'x' && i + 2 < value.size() && hex_digit(value[i + 1]) >= 0 &&
        hex_digit(value[i + 2]) >= 0) {
      out += static_cast<char>(hex_digit(value[i + 1]) * 16 + hex_digit(value[i + 2]));
      i += 2;
    } else {
      // Any other escaped character stands for itself, which turns a doubled backslash back into
      // one.
      out += next == 'n' ? '\n' : next == 'r' ? '\r' : next;
    }
  }
  return out;
}

std::int64_t number(std::string_view text) {
  std::int64_t n = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must parse: "12" gives 12, while "12a", "" or a value out of range give 0; a
  // leading minus is accepted.
  return ec == std::errc() && end == text.data() + text.size() ? n : 0;
}

std::string seconds_text(double seconds) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, seconds);
  // to_chars without a format writes the shortest text that reads back as the same double, for
  // example "1.5".
  return ec == std::errc() ? std::string(buffer, end) : "0";
}

// "{count} {seconds}", both whole and not negative; nothing counted for
// anything else.
RequestTally tally(std::string_view value) {
  const std::size_t space = value.find(' ');
  if (space == std::string_view::npos) {
    return {};
  }
  const std::string_view count_text = value.substr(0, space);
  const std::string_view seconds_text = value.substr(space + 1);
  RequestTally out;
  const auto count =
      std::from_chars(count_text.data(), count_text.data() + count_text.size(), out.count);
  const auto seconds =
      std::from_chars(seconds_text.data(), seconds_text.data() + seconds_text.size(), out.seconds);
  // Both parts must parse whole: "3 1.5" gives 3 requests and 1.5 seconds, while "3  1.5" fails
  // because from_chars skips no space. "inf" and "nan" parse but are refused by isfinite.
  if (count.ec != std::errc() || count.ptr != count_text.data() + count_text.size() ||
      out.count < 0 || seconds.ec != std::errc() ||
      seconds.ptr != seconds_text.data() + seconds_text.size() || !std::isfinite(out.seconds) ||
      out.seconds < 0) {
    return {};
  }
  return out;
}

constexpr std::string_view k_requests_key = "requests.";

}  // namespace

std::string format_presence(const PresenceRecord& record) {
  std::string out;
  out += "pid=" + std::to_string(record.pid) + "\n";
  out += "started=" + std::to_string(record.started_at) + "\n";
  out += "provider=" + escaped(record.provider) + "\n";
  out += "asset=" + escaped(record.asset_id) + "\n";
  out += "claimed=" + std::to_string(record.claimed_at) + "\n";
  out += "done=" + std::to_string(record.counts.done) + "\n";
  out += "failed=" + std::to_string(record.counts.failed) + "\n";
  out += "requeued=" + std::to_string(record.counts.requeued) + "\n";
  for (const auto& [operation, requests] : record.counts.requests) {
    out += std::string(k_requests_key) + escaped(operation) + "=" + std::to_string(requests.count) +
           " " + seconds_text(requests.seconds) + "\n";
  }
  out += "backoff_until=" + std::to_string(record.backoff_until) + "\n";
  out += "transient_since=" + std::to_string(record.transient_since) + "\n";
  out += "transient_in_row=" + std::to_string(record.transient_in_row) + "\n";
  out += "last_failure=" + escaped(record.last_failure) + "\n";
  // Written only when set, so a record without them reads as before.
  if (!record.instance.empty()) {
    out += "instance=" + escaped(record.instance) + "\n";
  }
  if (record.paused_since != 0) {
    out += "paused_since=" + std::to_string(record.paused_since) + "\n";
  }
  // parse_presence needs this line; without it the record reads as not yet written.
  out += "end\n";
  return out;
}

std::optional<PresenceRecord> parse_presence(std::string_view text) {
  PresenceRecord record;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) {
      return std::nullopt;  // a line still being written
    }
    const std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line == "end") {
      return record;
    }
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      // Lines without '=' and unknown keys are skipped. The value is split at the first '=', so it
      // may hold more, and a repeated key keeps its last value.
      continue;
    }
    const std::string_view key = line.substr(0, eq);
    const std::string_view value = line.substr(eq + 1);
    if (key == "pid") {
      record.pid = number(value);
    } else if (key == "started") {
      record.started_at = number(value);
    } else if (key == "provider") {
      record.provider = unescaped(value);
    } else if (key == "asset") {
      record.asset_id = unescaped(value);
    } else if (key == "claimed") {
      record.claimed_at = number(value);
    } else if (key == "done") {
      record.counts.done = number(value);
    } else if (key == "failed") {
      record.counts.failed = number(value);
    } else if (key == "requeued") {
      record.counts.requeued = number(value);
    } else if (key.substr(0, k_requests_key.size()) == k_requests_key) {
      record.counts.requests[unescaped(key.substr(k_requests_key.size()))] = tally(value);
    } else if (key == "backoff_until") {
      record.backoff_until = number(value);
    } else if (key == "transient_since") {
      record.transient_since = number(value);
    } else if (key == "transient_in_row") {
      record.transient_in_row = number(value);
    } else if (key == "last_failure") {
      record.last_failure = unescaped(value);
    } else if (key == "instance") {
      record.instance = unescaped(value);
    } else if (key == "paused_since") {
      record.paused_since = number(value);
    }
  }
  // Text that ends without an "end" line has no record.
  return std::nullopt;
}

std::string bounded_text(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) {
    return std::string(text);
  }
  // The byte at `cut` is the first one dropped. For limit 4 on "abcé…" with é at bytes 3 and 4,
  // cut moves back to 3 and keeps "abc". The result can reach limit + 3 bytes.
  std::size_t cut = limit;
  // Back to the start of a character: never end on half of one.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;
  }
  return std::string(text.substr(0, cut)) + "...";
}

std::string presence_dir(const std::string& db_path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  // weakly_canonical resolves links in the part that exists; on failure the absolute path is only
  // normalised lexically, and "data/x.sqlite3" under /srv becomes "/srv/data/x.sqlite3.workers".
  fs::path db = fs::weakly_canonical(fs::absolute(db_path, ec), ec);
  if (ec) {
    db = fs::absolute(db_path, ec).lexically_normal();
  }
  return db.string() + ".workers";
}

}  // namespace lorvane
