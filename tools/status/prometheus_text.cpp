/*
 * Builds the Prometheus text for a QueueStatus by appending, family by family, a HELP and TYPE
 * header and then its samples to one string held by Families. Every label value passes through
 * label_value, so escaping and invalid UTF-8 are handled in one place, and every number passes
 * through number. The per-worker families are written from one list of live records and one list
 * of names from worker_labels, matched index for index, so both lists must keep the same order.
 * prometheus_error_text shares build_info and read_time with the full text.
 */
#include "tools/status/prometheus_text.hpp"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "worker/common/program_version.hpp"
#include "worker/common/text.hpp"

namespace lorvane::ops {

namespace {

// The format's escapes (backslash, double quote, line feed), and U+FFFD for
// each byte that is no part of a UTF-8 character: a scraper refuses the
// whole text for one such byte.
std::string label_value(const std::string& value) {
  std::string out;
  std::size_t at = 0;
  // Each turn decodes one character and moves `at` past it; the bytes from `start` to `at` are
  // copied unchanged unless they need an escape or decode to no valid code point (above U+10FFFF
  // or a surrogate), which writes U+FFFD. For example, a"b becomes a\"b.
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
  // to_chars without a format writes the shortest text that reads back to the same double: 12.5
  // gives "12.5", 3.0 gives "3".
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : "NaN";
}

std::string number(std::int64_t value) { return std::to_string(value); }

// family() records the name that each later sample() writes, so a family's samples must follow its
// own header and come before the next family's.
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

// Each running worker's label: its instance name (LORVANE_WORKER_NAME), else
// this machine's name; a name another worker took first gets "-{pid}".
std::vector<std::string> worker_labels(const std::vector<const PresenceRecord*>& records,
                                       const std::string& host) {
  // Names are handed out in record order: two records without an instance on host "box", pids 10
  // and 12, become worker="box" and worker="box-12". The result is index-aligned with `records`.
  std::vector<std::string> out;
  std::set<std::string> taken;
  for (const PresenceRecord* record : records) {
    std::string name = record->instance.empty() ? host : record->instance;
    if (!taken.insert(name).second) {
      name += "-" + std::to_string(record->pid);
      taken.insert(name);
    }
    out.push_back(label("worker", name));
  }
  return out;
}

void build_info(Families& out) {
  out.family("lorvane_build_info", "gauge",
             "The version and commit of the program that wrote these figures.");
  out.sample(label("version", std::string(project_version())) + "," +
                 label("commit", std::string(build_commit())),
             "1");
}

void read_time(Families& out, std::int64_t read_at) {
  out.family(
      "lorvane_status_read_time_seconds", "gauge",
      "When these figures were read from the database, since the epoch (a textfile older than its"
      " schedule means the writes fail).");
  out.sample("", number(read_at));
}

}  // namespace

std::string this_host_name() {
  // The buffer starts zeroed and gethostname gets one byte less than its size, so the text stays
  // terminated even when a long name is cut short.
  char buffer[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0 || buffer[0] == '\0') {
    return "localhost";
  }
  return buffer;
}

// The error text holds only lorvane_build_info, lorvane_up 0 and the read time; no queue or worker
// family appears.
std::string prometheus_error_text(std::int64_t now) {
  Families out;
  build_info(out);
  out.family("lorvane_up", "gauge", "1 when the database could be read, 0 when it could not.");
  out.sample("", "0");
  read_time(out, now);
  return out.text();
}

std::string prometheus_text(const QueueStatus& status) {
  // The host name is read here, so this overload depends on the machine; the two-argument one does
  // not.
  return prometheus_text(status, this_host_name());
}

std::string prometheus_text(const QueueStatus& status, const std::string& host) {
  Families out;
  build_info(out);
  out.family("lorvane_up", "gauge", "1 when the database could be read, 0 when it could not.");
  out.sample("", "1");
  read_time(out, status.read_at);
  out.family("lorvane_paused", "gauge",
             "1 while the workers are paused (lorvane-pause), 0 otherwise.");
  out.sample("", number(std::int64_t{status.pause ? 1 : 0}));
  out.family("lorvane_assets", "gauge", "Assets with an analysis row, by its status.");
  // Statuses told apart only by bytes that are no UTF-8 share one label,
  // and their counts add up: a label set appears once.
  std::vector<std::pair<std::string, std::int64_t>> by_label;
  // `place` maps each label text to its index in by_label: the first status that yields a label
  // gives it its position, and later ones with the same label add their counts there. For example,
  // two statuses that differ only in one invalid byte both become one label with U+FFFD, and one
  // sample carries their sum.
  std::unordered_map<std::string, std::size_t> place;
  for (const StatusCount& count : status.counts) {
    // A null status is written as status="".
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
  out.family(
      "lorvane_oldest_eligible_wait_seconds", "gauge",
      "How long the oldest eligible asset has waited since it was queued; 0 when none waits.");
  // The sample is 0 when nothing waits or the wait is unknown, and a negative wait is also written
  // as 0.
  double wait = 0;
  if (status.oldest_eligible && status.oldest_eligible->waited_seconds) {
    wait = std::max(0.0, *status.oldest_eligible->waited_seconds);
  }
  out.sample("", number(wait));

  // `running` counts every live file, including those without a readable record, but only live
  // workers with a record get per-worker samples. So lorvane_workers{state="running"} can be
  // larger than the number of worker series.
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
  // names[i] belongs to records[i] in every loop below.
  const std::vector<std::string> names = worker_labels(records, host);
  out.family(
      "lorvane_workers", "gauge",
      "Workers on the database: running, or stopped without removing their live-worker file.");
  out.sample(label("state", "running"), number(running));
  out.sample(label("state", "stopped"), number(stopped));

  out.family("lorvane_worker_pid", "gauge", "A running worker's process id.");
  for (std::size_t i = 0; i < records.size(); ++i) {
    out.sample(names[i], number(records[i]->pid));
  }
  out.family("lorvane_worker_start_time_seconds", "gauge",
             "When a running worker started, since the epoch.");
  for (std::size_t i = 0; i < records.size(); ++i) {
    out.sample(names[i], number(records[i]->started_at));
  }
  out.family("lorvane_worker_assets_total", "counter",
             "Assets a running worker finished since it started, by outcome.");
  for (std::size_t i = 0; i < records.size(); ++i) {
    out.sample(names[i] + "," + label("outcome", "done"), number(records[i]->counts.done));
    out.sample(names[i] + "," + label("outcome", "failed"), number(records[i]->counts.failed));
    out.sample(names[i] + "," + label("outcome", "requeued"), number(records[i]->counts.requeued));
  }
  // An operation absent from the record's request map yields a zero RequestTally, so each counted
  // operation always gets a sample.
  const auto tally = [](const PresenceRecord& record, std::string_view operation) {
    const auto it = record.counts.requests.find(operation);
    return it == record.counts.requests.end() ? RequestTally{} : it->second;
  };
  out.family(
      "lorvane_worker_station_requests_total", "counter",
      "Requests a running worker made to its vision provider since it started, by operation.");
  for (std::size_t i = 0; i < records.size(); ++i) {
    // The order of k_counted_operations sets the order of each worker's samples.
    for (std::string_view operation : k_counted_operations) {
      out.sample(names[i] + "," + label("operation", std::string(operation)),
                 number(tally(*records[i], operation).count));
    }
  }
  out.family(
      "lorvane_worker_station_request_seconds_total", "counter",
      "Seconds a running worker waited for its vision provider since it started, by operation.");
  for (std::size_t i = 0; i < records.size(); ++i) {
    for (std::string_view operation : k_counted_operations) {
      out.sample(names[i] + "," + label("operation", std::string(operation)),
                 number(tally(*records[i], operation).seconds));
    }
  }
  out.family("lorvane_worker_backing_off", "gauge",
             "1 while a running worker sleeps its back-off after a re-queue, 0 otherwise.");
  for (std::size_t i = 0; i < records.size(); ++i) {
    out.sample(names[i], number(std::int64_t{records[i]->backing_off() ? 1 : 0}));
  }
  out.family("lorvane_worker_requeues_in_row", "gauge",
             "Re-queues a running worker has made in a row since its last done or failed asset.");
  for (std::size_t i = 0; i < records.size(); ++i) {
    out.sample(names[i], number(records[i]->transient_in_row));
  }
  out.family("lorvane_worker_paused", "gauge",
             "1 while a running worker holds back for the pause, 0 otherwise.");
  for (std::size_t i = 0; i < records.size(); ++i) {
    // A worker counts as paused whenever its paused_since is greater than 0.
    out.sample(names[i], number(std::int64_t{records[i]->paused_since > 0 ? 1 : 0}));
  }
  return out.text();
}

}  // namespace lorvane::ops
