// The worker's presence file: its record, the lock that tells a live worker
// from one that stopped, and what the worker does when it cannot make it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/host_db.hpp"
#include "tests/support/scripted_provider.hpp"
#include "worker/main/counting_provider.hpp"
#include "worker/main/worker_presence.hpp"
#include "worker/providers/image_payload_reuse.hpp"

namespace lorvane {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using test::TempDir;

TEST(PresenceRecord, ReadsBackWhatItWrites) {
  const PresenceRecord records[] = {
      {1234, 1702792518, "provider=LocalStationProvider model=lorvane_station", "", 0, {}},
      {7, 1, "station_endpoint=http://127.0.0.1:2020 provider=X", "a-17", 1702792600, {}},
      // Line breaks and backslashes in values stay inside their line.
      {8, 2, "a\\nb\\", "id\nwith\r\nbreaks\\n", 3, {}},
  };
  for (const PresenceRecord& r : records) {
    const std::string text = format_presence(r);
    EXPECT_EQ(parse_presence(text), r) << text;
  }
}

TEST(PresenceRecord, NeedsItsEndLine) {
  const std::string whole = format_presence({5, 6, "p", "a-1", 7, {}});
  struct Case {
    std::string text;
    bool whole;
  };
  const Case cases[] = {
      {whole, true},
      {"", false},
      {whole.substr(0, whole.size() - 1), false},  // "end" without its line break
      {whole.substr(0, whole.find("asset=")), false},
      // A shorter record over a longer one: the reader stops at the first end.
      {whole + "ed=9\nend\n", true},
      {"future=1\n" + whole, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_presence(c.text).has_value(), c.whole) << c.text;
  }
  EXPECT_EQ(parse_presence(whole + "claimed=99\nend\n")->claimed_at, 7);
}

TEST(PresenceRecord, OneFolderForEveryNameOfTheDatabase) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "real");
  std::filesystem::create_directory_symlink(dir.path() / "real", dir.path() / "link");
  const std::string db = (dir.path() / "real" / "lib.sqlite3").string();
  EXPECT_EQ(presence_dir(db), db + ".workers");
  EXPECT_EQ(presence_dir((dir.path() / "link" / "lib.sqlite3").string()), db + ".workers");
  EXPECT_EQ(presence_dir((dir.path() / "real" / ".." / "real" / "lib.sqlite3").string()),
            db + ".workers");
}

void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Whether another open file description can take a shared lock on `path`,
// as the status tool does.
bool lock_is_free(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY);
  if (fd < 0) {
    ADD_FAILURE() << "cannot open " << path;
    return false;
  }
  const bool free = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
  ::close(fd);
  return free;
}

class Presence : public ::testing::Test {
 protected:
  WorkerPresence make() { return WorkerPresence(m_db, "provider=P", [this] { return m_now; }, m_err); }

  TempDir m_dir;
  std::string m_db = m_dir.file("lib.sqlite3");
  std::string m_folder = m_db + ".workers";
  std::int64_t m_now = 1000;
  std::ostringstream m_err;
};

TEST_F(Presence, HoldsItsLockAndSaysWhichAssetItHolds) {
  std::string file;
  {
    WorkerPresence presence = make();
    ASSERT_TRUE(presence.active()) << m_err.str();
    file = presence.file();
    EXPECT_EQ(file, m_folder + "/" + std::to_string(::getpid()) + ".lock");
    EXPECT_FALSE(lock_is_free(file));
    EXPECT_EQ(parse_presence(read_all(file)), (PresenceRecord{::getpid(), 1000, "provider=P", "", 0, {}}));

    m_now = 1005;
    presence.holding("a-long-asset-id-17");
    EXPECT_EQ(parse_presence(read_all(file))->asset_id, "a-long-asset-id-17");
    EXPECT_EQ(parse_presence(read_all(file))->claimed_at, 1005);
    presence.idle();
    // The shorter record leaves no tail of the longer one behind.
    EXPECT_EQ(read_all(file), format_presence({::getpid(), 1000, "provider=P", "", 0, {}}));
  }
  EXPECT_FALSE(std::filesystem::exists(file));
  EXPECT_THAT(m_err.str(), IsEmpty());
}

TEST_F(Presence, RemovesFilesOfStoppedWorkersOnly) {
  std::filesystem::create_directory(m_folder);
  const std::string stopped = m_folder + "/999999.lock";
  const std::string other = m_folder + "/notes.txt";
  write_text(stopped, format_presence({999999, 1, "p", "a-1", 2, {}}));
  write_text(other, "kept");
  // A live worker's file: locked by another open file description.
  const std::string live = m_folder + "/888888.lock";
  write_text(live, format_presence({888888, 1, "p", "", 0, {}}));
  const int live_fd = ::open(live.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(live_fd, LOCK_EX | LOCK_NB), 0);

  WorkerPresence presence = make();
  ASSERT_TRUE(presence.active());
  EXPECT_FALSE(std::filesystem::exists(stopped));
  EXPECT_TRUE(std::filesystem::exists(live));
  EXPECT_TRUE(std::filesystem::exists(other));
  ::close(live_fd);
}

TEST_F(Presence, TakesAnotherNameWhenItsOwnIsHeld) {
  std::filesystem::create_directory(m_folder);
  const std::string own = m_folder + "/" + std::to_string(::getpid()) + ".lock";
  write_text(own, "");
  const int held = ::open(own.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  WorkerPresence presence = make();
  EXPECT_EQ(presence.file(), m_folder + "/" + std::to_string(::getpid()) + "-1.lock");
  ::close(held);
}

TEST_F(Presence, SaysOnceWhyItCannotBeSeenAndDoesNothingElse) {
  write_text(m_folder, "a file where the folder should be");
  WorkerPresence presence = make();
  EXPECT_FALSE(presence.active());
  presence.holding("a-1");
  presence.idle();
  EXPECT_EQ(m_err.str(), "lorvane-worker: the status tool will not see this worker (cannot create " +
                             m_folder + "/" + std::to_string(::getpid()) +
                             ".lock: Not a directory); the worker runs on\n");
  WorkerPresence empty_path("", "p", [] { return 0; }, m_err);
  EXPECT_FALSE(empty_path.active());
  EXPECT_THAT(m_err.str(), HasSubstr("(the database path is empty)"));
}

}  // namespace
}  // namespace lorvane

namespace lorvane {
namespace {

// The counts ride in the same record, and a record of a worker that wrote
// none (an older one) reads as all zero.
TEST(PresenceRecord, CarriesTheWorkersCounts) {
  PresenceRecord record{42, 100, "p", "a-1", 101, {}};
  record.counts.done = 7;
  record.counts.failed = 2;
  record.counts.requeued = 3;
  record.counts.requests["caption"] = {12, 3.25};
  record.counts.requests["detect"] = {40, 0.1};
  record.counts.requests["query"] = {1, 1e-07};
  const std::string text = format_presence(record);
  EXPECT_THAT(text, HasSubstr("\nrequests.caption=12 3.25\n"));
  EXPECT_EQ(parse_presence(text), record) << text;

  const std::optional<PresenceRecord> older = parse_presence("pid=1\nstarted=2\nprovider=p\nasset=\nclaimed=0\nend\n");
  ASSERT_TRUE(older.has_value());
  EXPECT_EQ(older->counts, WorkerCounts{});
  // A damaged tally reads as nothing counted, never as a wrong number.
  for (const char* value : {"12", "x 1", "3 -1", "-3 1", "3 nan", "3 inf", "3 1.5s", "3  1", ""}) {
    const auto read = parse_presence(std::string("pid=1\nrequests.segment=") + value + "\nend\n");
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->counts.requests.at("segment"), RequestTally{}) << value;
  }
}

// Each operation of the wrapped provider is counted with the time it took,
// a failed one too; answers and failures pass through unchanged.
TEST(CountingProvider, CountsEveryRequestAndItsSecondsByOperation) {
  auto scripted = std::make_unique<test::ScriptedProvider>();
  test::ScriptedProvider& inner = *scripted;
  inner.on_caption = [](const std::string&) -> std::string { throw ProviderError("queue is full"); };
  double now = 10;
  inner.before_call = [&](const test::ProviderCall& call) { now += call.op == "caption" ? 2.5 : 0.25; };
  WorkerCounts counts;
  CountingProvider provider(std::move(scripted), counts, [&] { return now; });
  PayloadReuse payloads;
  EXPECT_THROW((void)provider.caption("img", "normal", payloads), ProviderError);
  EXPECT_EQ(provider.query("img", "what?", payloads), "[]");
  (void)provider.detect("img", "dog", payloads);
  (void)provider.detect("img", "cat", payloads);
  EXPECT_EQ(provider.model_version(), "scripted_model");
  EXPECT_EQ(counts.requests.at("caption"), (RequestTally{1, 2.5}));
  EXPECT_EQ(counts.requests.at("query"), (RequestTally{1, 0.25}));
  EXPECT_EQ(counts.requests.at("detect"), (RequestTally{2, 0.5}));
  EXPECT_EQ(counts.requests.count("segment"), 0u);
  EXPECT_EQ(inner.calls.size(), 4u);
}

}  // namespace
}  // namespace lorvane
