// Several workers on one database, each with its own station, beside a busy
// host: with or without a lease, every asset is claimed once, reaches
// exactly one station and ends "done"; the asset of a worker killed or
// stopped in the middle of it is taken up at once by another or a restarted
// worker, lease or not; a worker the lease alone handed over writes nothing
// over the newer result. And the single-worker face of the same claim: a
// host change between the job query and the claim is kept.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "tests/main/worker_fixture.hpp"
#include "tests/support/host_writer.hpp"
#include "worker/providers/base64.hpp"
#include "worker/store/connection.hpp"

namespace lorvane::test {
namespace {

using namespace std::chrono_literals;

using Counts = std::map<std::string, int>;

class SeveralWorkers : public WorkerFixture {
 protected:
  void add_queue(int count) {
    for (int i = 0; i < count; ++i) {
      char stamp[32];
      std::snprintf(stamp, sizeof stamp, "2024-05-01T12:%02d:%02dZ", i / 60, i % 60);
      const std::string id = "asset-" + std::to_string(i);
      add_asset(id, stamp);
      // The worker sends the file's own bytes (raw image bytes are on).
      m_id_by_image[base64_encode("not really a picture: " + id)] = id;
    }
  }

  ScriptedStation& add_station(std::chrono::milliseconds delay) {
    auto& station = *m_stations.emplace_back(std::make_unique<ScriptedStation>());
    station.set_default_reply("/v1/caption",
                              StationReply::json(R"({"caption": "A dog on a sofa"})").after(delay));
    station.set_default_reply("/v1/query",
                              StationReply::json(R"({"answer": "[\"dog\"]"})").after(delay));
    station.set_default_reply(
        "/v1/detect", StationReply::json(R"({"objects": [[0.1, 0.1, 0.5, 0.5]]})").after(delay));
    station.set_default_reply("/v1/segment",
                              StationReply::json(R"({"path": "M 0 0 L 1 1 Z"})").after(delay));
    return station;
  }

  // Several workers need a lease: without one, a claimed asset is eligible
  // again as soon as it is the oldest, and a second worker takes it over.
  WorkerProcess& start_on(const ScriptedStation& station, WorkerProcess::Env extra = {}) {
    extra.emplace("LORVANE_PROCESSING_LEASE_SECONDS", "60");
    extra["LORVANE_ENDPOINT"] = station.base_url();
    extra["LORVANE_RETRY_BACKOFF_SECONDS"] = "0.1";
    return *m_workers.emplace_back(start(extra));
  }

  // The asset each caption request was about, from its image.
  std::string asset_of(const RecordedRequest& request) const {
    const JsonValue* image = request.json ? request.json->find("image_url") : nullptr;
    const std::string url = image != nullptr ? image->as_string() : "";
    const auto comma = url.find(',');
    const auto it = m_id_by_image.find(comma == std::string::npos ? "" : url.substr(comma + 1));
    return it == m_id_by_image.end() ? "unknown" : it->second;
  }

  Counts caption_requests(const std::vector<const ScriptedStation*>& stations) const {
    Counts counts;
    for (const auto* station : stations) {
      for (const auto& request : station->requests_to("/v1/caption")) {
        ++counts[asset_of(request)];
      }
    }
    return counts;
  }

  // "processing asset={id} file=..." lines: one per claim.
  static Counts claims(const std::vector<const WorkerProcess*>& workers) {
    Counts counts;
    const std::string prefix = "processing asset=";
    for (const auto* worker : workers) {
      for (const auto& line : worker->log_lines()) {
        if (line.rfind(prefix, 0) == 0) {
          ++counts[line.substr(prefix.size(), line.find(" file=") - prefix.size())];
        }
      }
    }
    return counts;
  }

  // Re-queues of a results transaction that waited too long for the host's
  // lock: the asset goes back to the queue and is claimed once more, which
  // is a claim of its own and no double claim.
  static bool lock_requeue(const std::string& line) {
    return line.rfind(k_requeue_prefix, 0) == 0 &&
           line.find("database is locked") != std::string::npos;
  }

  static Counts lock_requeues(const std::vector<const WorkerProcess*>& workers) {
    Counts counts;
    for (const auto* worker : workers) {
      for (const auto& line : worker->log_lines()) {
        if (lock_requeue(line)) {
          const std::size_t from = std::string(k_requeue_prefix).size();
          ++counts[line.substr(from, line.find(": ", from) - from)];
        }
      }
    }
    return counts;
  }

  static constexpr const char* k_requeue_prefix = "transient error; re-queued asset=";

  std::size_t count_with_status(const std::string& status) const {
    return query_rows(m_db,
                      "SELECT asset_id FROM asset_ai WHERE status = ? AND asset_id LIKE 'asset-%'",
                      {status})
        .size();
  }

  bool wait_all_done(std::size_t count, std::chrono::seconds limit) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (count_with_status("done") != count && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(100ms);
    }
    return count_with_status("done") == count;
  }

  std::string logs() const {
    std::string text;
    for (const auto& worker : m_workers) {
      text += worker->out() + worker->err() + "----\n";
    }
    return text;
  }

  Counts once_each(int count) const {
    Counts counts;
    for (int i = 0; i < count; ++i) {
      counts["asset-" + std::to_string(i)] = 1;
    }
    return counts;
  }

  std::map<std::string, std::string> m_id_by_image;
  std::vector<std::unique_ptr<ScriptedStation>> m_stations;
  std::vector<std::unique_ptr<WorkerProcess>> m_workers;
};

struct SharingCase {
  const char* what;
  int workers;
  std::optional<std::string> lease;  // LORVANE_PROCESSING_LEASE_SECONDS; none: unset
};

class SeveralWorkersSharing : public SeveralWorkers,
                              public testing::WithParamInterface<SharingCase> {};

TEST_P(SeveralWorkersSharing, ShareTheQueueWithoutDoubleClaims) {
  const int count = 36;
  add_queue(count);
  WorkerProcess::Env lease;
  // Without a lease a processing asset is eligible, but never the one a
  // running worker holds.
  lease["LORVANE_PROCESSING_LEASE_SECONDS"] = GetParam().lease.value_or("0");
  // The worker's own tables exist already, so connecting takes no write lock.
  store::connect(m_db).close();
  std::vector<const ScriptedStation*> stations;
  std::vector<const WorkerProcess*> workers;
  {
    // While the host holds the write lock, every worker reads the same oldest
    // asset and waits to claim it: one claim may win, the others must lose.
    auto held = std::make_unique<HeldLock>(m_db, HeldLock::Kind::write);
    for (int i = 0; i < GetParam().workers; ++i) {
      stations.push_back(&add_station(10ms));
      workers.push_back(&start_on(*stations.back(), lease));
    }
    std::this_thread::sleep_for(1s);
    held.reset();
    HostWriter host(m_db, HostWriter::LongHolds::yes);
    ASSERT_TRUE(wait_all_done(count, 120s)) << logs();
    EXPECT_GT(host.writes(), 10);
  }
  for (const auto& worker : m_workers) {
    EXPECT_TRUE(worker->running()) << logs();
  }
  // Each asset is claimed once, and once more after each re-queue for a
  // lock: two workers holding one asset at once would claim it more often.
  Counts expected = once_each(count);
  for (const auto& [asset, requeues] : lock_requeues(workers)) {
    expected[asset] += requeues;
  }
  EXPECT_EQ(claims(workers), expected) << logs();
  EXPECT_EQ(caption_requests(stations), expected);
  EXPECT_EQ(count_with_status("failed"), 0u);
  for (const auto& worker : m_workers) {
    for (const auto& line : worker->log_lines()) {
      if (!lock_requeue(line)) {
        EXPECT_THAT(line, testing::Not(testing::AnyOf(testing::StartsWith("failed"),
                                                      testing::StartsWith("transient"))));
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, SeveralWorkersSharing,
                         testing::Values(SharingCase{"ThreeWithALease", 3, "60"},
                                         SharingCase{"TwoWithoutALease", 2, std::nullopt},
                                         SharingCase{"ThreeWithoutALease", 3, std::nullopt}),
                         [](const testing::TestParamInfo<SharingCase>& info) {
                           return std::string(info.param.what);
                         });

// A worker killed in the middle of an asset: its live-worker file says who
// held the asset and that it no longer runs, so another worker takes the
// asset at once, long before the lease runs out.
TEST_F(SeveralWorkers, KilledWorkersAssetIsTakenAtOnce) {
  const int count = 8;
  add_queue(count);
  const WorkerProcess::Env lease = {{"LORVANE_PROCESSING_LEASE_SECONDS", "600"}};

  // The first worker's station takes its caption request and never answers:
  // the worker is in the middle of its first asset when it is killed.
  ScriptedStation& stuck_station = *m_stations.emplace_back(std::make_unique<ScriptedStation>());
  stuck_station.set_default_reply("/v1/caption", StationReply::never_answer());
  WorkerProcess& killed = start_on(stuck_station, lease);
  ASSERT_TRUE(stuck_station.wait_for_requests(1, 30s)) << logs();
  const ScriptedStation& station_b = add_station(10ms);
  const ScriptedStation& station_c = add_station(10ms);
  WorkerProcess& worker_b = start_on(station_b, lease);
  WorkerProcess& worker_c = start_on(station_c, lease);

  // Alive, the first worker keeps its asset from the others.
  ASSERT_TRUE(worker_b.wait_for_out("processing asset=", 30s)) << logs();
  const auto killed_claims = claims({&killed});
  ASSERT_EQ(killed_claims.size(), 1u) << logs();
  const std::string stranded = killed_claims.begin()->first;
  ASSERT_TRUE(wait_all_done(count - 1, 60s)) << logs();
  EXPECT_EQ(ai_row(stranded)["status"], "processing");
  EXPECT_EQ(claims({&worker_b, &worker_c}).count(stranded), 0u) << logs();

  killed.send(SIGKILL);
  ASSERT_TRUE(killed.wait_exit(10s).has_value());
  ASSERT_TRUE(wait_all_done(count, 30s)) << logs();
  EXPECT_EQ(claims({&worker_b, &worker_c}), once_each(count)) << logs();
  EXPECT_EQ(caption_requests({&station_b, &station_c}), once_each(count));
}

// A worker that cannot make its live-worker file is one only the lease can
// hand over. When its station answers after the lease has run out and
// another worker has taken the asset (and finished it), it writes nothing
// over the newer result.
TEST_F(SeveralWorkers, LateWorkerWritesNothingOverTheNewerResult) {
  add_queue(1);
  // The first worker finds a link where its folder would be, and so runs
  // without a file.
  TempDir elsewhere;
  std::filesystem::create_directory_symlink(elsewhere.path(), m_db + ".workers");
  ScriptedStation& slow = add_station(10ms);
  slow.set_default_reply("/v1/caption",
                         StationReply::json(R"({"caption": "The old caption"})").after(3000ms));
  WorkerProcess& late = start_on(slow, {{"LORVANE_PROCESSING_LEASE_SECONDS", "1"}});
  ASSERT_TRUE(slow.wait_for_requests(1, 30s)) << logs();
  EXPECT_THAT(late.err(), testing::HasSubstr(".workers is a symbolic link); the worker runs on"));
  std::filesystem::remove(m_db + ".workers");

  ScriptedStation& quick = add_station(10ms);
  quick.set_default_reply("/v1/caption", StationReply::json(R"({"caption": "The newer caption"})"));
  WorkerProcess& newer = start_on(quick, {{"LORVANE_PROCESSING_LEASE_SECONDS", "1"}});
  ASSERT_TRUE(newer.wait_for_out("done asset=asset-0", 30s)) << logs();
  ASSERT_TRUE(late.wait_for_out("taken over asset=asset-0", 30s)) << logs();
  const Row row = ai_row("asset-0");
  EXPECT_EQ(row.at("status"), "done");
  EXPECT_EQ(row.at("caption"), "The newer caption");
  EXPECT_THAT(late.out(), testing::Not(testing::HasSubstr("done asset=asset-0")));
  EXPECT_THAT(late.out(), testing::Not(testing::HasSubstr("failed asset=asset-0")));
  EXPECT_TRUE(late.running());
}

// A worker stopped by SIGTERM leaves its asset "processing"; a worker
// started again takes it at once, whatever the lease.
TEST_F(SeveralWorkers, StoppedWorkersAssetIsTakenAtOnceAfterARestart) {
  add_queue(1);
  const WorkerProcess::Env lease = {{"LORVANE_PROCESSING_LEASE_SECONDS", "600"}};
  ScriptedStation& stuck_station = *m_stations.emplace_back(std::make_unique<ScriptedStation>());
  stuck_station.set_default_reply("/v1/caption", StationReply::never_answer());
  WorkerProcess& stopped = start_on(stuck_station, lease);
  ASSERT_TRUE(stuck_station.wait_for_requests(1, 30s)) << logs();
  stopped.send(SIGTERM);
  ASSERT_TRUE(stopped.wait_exit(10s).has_value());
  EXPECT_EQ(ai_row("asset-0")["status"], "processing");

  const ScriptedStation& station = add_station(10ms);
  WorkerProcess& restarted = start_on(station, lease);
  ASSERT_TRUE(restarted.wait_for_out("done asset=asset-0", 30s)) << logs();
  EXPECT_EQ(caption_requests({&station}), once_each(1));
}

// One worker and a host that finishes the asset between the worker's job
// query and its claim: the host's row stays as the host wrote it, the worker
// prints nothing about the asset, asks the station nothing, and goes on.
class SingleWorkerClaim : public WorkerFixture {};

TEST_F(SingleWorkerClaim, HostChangeBetweenJobQueryAndClaimIsKept) {
  add_asset("asset-host", "2024-05-01T12:00:00Z");
  store::connect(m_db).close();
  script_plain_success("A cat");
  SQLite::Database host(m_db, SQLite::OPEN_READWRITE, 5000);
  host.exec("BEGIN IMMEDIATE");
  // The worker reads the pending asset and waits for the write lock to claim it.
  auto worker = start();
  ASSERT_TRUE(worker->wait_for_out("provider=", 30s));
  std::this_thread::sleep_for(1s);
  host.exec(
      "UPDATE asset_ai SET status = 'done', caption = 'by the host', updated_at = 'host' WHERE "
      "asset_id = 'asset-host'");
  host.exec("COMMIT");

  add_asset("asset-next", "2024-05-02T12:00:00Z");
  ASSERT_TRUE(worker->wait_for_out("done asset=asset-next", 30s)) << worker->out() << worker->err();
  const Row row = ai_row("asset-host");
  EXPECT_EQ(row.at("status"), "done");
  EXPECT_EQ(row.at("caption"), "by the host");
  EXPECT_EQ(row.at("updated_at"), "host");
  EXPECT_THAT(worker->out(), testing::Not(testing::HasSubstr("asset=asset-host")));
  EXPECT_EQ(m_station.requests_to("/v1/caption").size(), 1u);
}

}  // namespace
}  // namespace lorvane::test
