#include "tools/status/prometheus_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "worker/common/text.hpp"

namespace lorvane::ops {

namespace {

// The format's escapes (backslash, double quote, line feed), and U+FFFD for
// each byte that is no part of a UTF-8 character: a scraper refuses the
// whole text for one such byte.
std::string label_value(const std::string& value) {
  std::string out;
  std::size_t at = 0;
  while (at < value.size()) {
    const std::size_t start = at;
    const char32_t cp = decode_utf8(value, at);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += "\xEF\xBF\xBD";
    } else if (cp == '\\') {
      out += "\\\\";
    } else if (cp == '"') {
      out += "\\\"";
    } else if (cp == '\n') {
      out += "\\n";
    } else {
      out.append(value, start, at - start);
    }
  }
  return out;
}

std::string number(double value) {
  if (std::isnan(value)) {
    return "NaN";
  }
  if (std::isinf(value)) {
    return value > 0 ? "+Inf" : "-Inf";
  }
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : "NaN";
}

std::string number(std::int64_t value) { return std::to_string(value); }

class Families {
 public:
  void family(const std::string& name, const char* type, const char* help) {
    m_text += "# HELP " + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    m_name = name;
  }

  // One sample of the current family; `labels` is "a=\"x\",b=\"y\"" or empty.
  void sample(const std::string& labels, const std::string& value) {
    m_text += m_name;
    if (!labels.empty()) {
      m_text += "{" + labels + "}";
    }
    m_text += " " + value + "\n";
  }

  [[nodiscard]] const std::string& text() const { return m_text; }

 private:
  std::string m_text;
  std::string m_name;
};

std::string label(const std::string& name, const std::string& value) {
  return name + "=\"" + label_value(value) + "\"";
}

}  // namespace

std::string prometheus_text(const QueueStatus& status) {
  Families out;
  out.family("lorvane_assets", "gauge", "Assets with an analysis row, by its status.");
  // Statuses told apart only by bytes that are no UTF-8 share one label,
  // and their counts add up: a label set appears once.
  std::vector<std::pair<std::string, std::int64_t>> by_label;
  std::unordered_map<std::string, std::size_t> place;
  for (const StatusCount& count : status.counts) {
    std::string labels = label("status", count.status.value_or(""));
    const auto [at, added] = place.emplace(labels, by_label.size());
    if (added) {
      by_label.emplace_back(std::move(labels), count.count);
    } else {
      by_label[at->second].second += count.count;
    }
  }
  for (const auto& [labels, count] : by_label) {
    out.sample(labels, number(count));
  }
  out.family("lorvane_assets_done_without_tags", "gauge", "Done assets whose tag list is empty.");
  out.sample("", number(status.done_without_tags));
  out.family("lorvane_eligible_assets", "gauge", "Assets a worker would take up now.");
  out.sample("", number(status.eligible));
  out.family("lorvane_oldest_eligible_wait_seconds", "gauge",
             "How long the oldest eligible asset has waited since it was queued; 0 when none waits.");
  double wait = 0;
  if (status.oldest_eligible && status.oldest_eligible->waited_seconds) {
    wait = std::max(0.0, *status.oldest_eligible->waited_seconds);
  }
  out.sample("", number(wait));

  std::int64_t running = 0;
  std::int64_t stopped = 0;
  std::vector<const PresenceRecord*> records;
  for (const SeenWorker& worker : status.workers.workers) {
    if (!worker.live) {
      ++stopped;
      continue;
    }
    ++running;
    if (worker.record) {
      records.push_back(&*worker.record);
    }
  }
  out.family("lorvane_workers", "gauge",
             "Workers on the database: running, or stopped without removing their live-worker file.");
  out.sample(label("state", "running"), number(running));
  out.sample(label("state", "stopped"), number(stopped));

  out.family("lorvane_worker_start_time_seconds", "gauge", "When a running worker started, since the epoch.");
  for (const PresenceRecord* record : records) {
    out.sample(label("pid", std::to_string(record->pid)), number(record->started_at));
  }
  out.family("lorvane_worker_assets_total", "counter",
             "Assets a running worker finished since it started, by outcome.");
  for (const PresenceRecord* record : records) {
    const std::string pid = label("pid", std::to_string(record->pid));
    out.sample(pid + "," + label("outcome", "done"), number(record->counts.done));
    out.sample(pid + "," + label("outcome", "failed"), number(record->counts.failed));
    out.sample(pid + "," + label("outcome", "requeued"), number(record->counts.requeued));
  }
  const auto tally = [](const PresenceRecord& record, std::string_view operation) {
    const auto it = record.counts.requests.find(operation);
    return it == record.counts.requests.end() ? RequestTally{} : it->second;
  };
  out.family("lorvane_worker_station_requests_total", "counter",
             "Requests a running worker made to its vision provider since it started, by operation.");
  for (const PresenceRecord* record : records) {
    for (std::string_view operation : k_counted_operations) {
      out.sample(label("pid", std::to_string(record->pid)) + "," + label("operation", std::string(operation)),
                 number(tally(*record, operation).count));
    }
  }
  out.family("lorvane_worker_station_request_seconds_total", "counter",
             "Seconds a running worker waited for its vision provider since it started, by operation.");
  for (const PresenceRecord* record : records) {
    for (std::string_view operation : k_counted_operations) {
      out.sample(label("pid", std::to_string(record->pid)) + "," + label("operation", std::string(operation)),
                 number(tally(*record, operation).seconds));
    }
  }
  out.family("lorvane_worker_backing_off", "gauge",
             "1 while a running worker sleeps its back-off after a re-queue, 0 otherwise.");
  for (const PresenceRecord* record : records) {
    out.sample(label("pid", std::to_string(record->pid)), number(std::int64_t{record->backing_off() ? 1 : 0}));
  }
  out.family("lorvane_worker_requeues_in_row", "gauge",
             "Re-queues a running worker has made in a row since its last done or failed asset.");
  for (const PresenceRecord* record : records) {
    out.sample(label("pid", std::to_string(record->pid)), number(record->transient_in_row));
  }
  return out.text();
}

}  // namespace lorvane::ops
