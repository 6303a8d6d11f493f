// The worker's presence file: its record, the lock that tells a live worker
// from one that stopped, and what the worker does when it cannot make it.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/host_db.hpp"
#include "tests/support/scripted_provider.hpp"
#include "worker/main/counting_provider.hpp"
#include "worker/main/presence_folder.hpp"
#include "worker/main/worker_presence.hpp"
#include "worker/providers/image_payload_reuse.hpp"

namespace lorvane {
namespace {

using test::TempDir;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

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

// The instance name and the pause came later: a record from before them
// reads as no name and no pause, and both read back as written.
TEST(PresenceRecord, InstanceNameAndPauseAreReadBackOrDefaultToNone) {
  PresenceRecord r{4242, 1, "p", "", 0, {}};
  r.instance = "gpu1 \\ odd\nname";
  r.paused_since = 1702792600;
  const std::string text = format_presence(r);
  EXPECT_THAT(text, HasSubstr("\ninstance=gpu1 \\\\ odd\\nname\npaused_since=1702792600\n"));
  EXPECT_EQ(parse_presence(text), r);
  const auto older = parse_presence("pid=4242\nstarted=1\nprovider=p\nasset=\nclaimed=0\nend\n");
  ASSERT_TRUE(older);
  EXPECT_EQ(older->instance, "");
  EXPECT_EQ(older->paused_since, 0);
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
  WorkerPresence make() {
    return WorkerPresence(
        m_db, "provider=P", [this] { return m_now; }, m_err);
  }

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
    EXPECT_EQ(parse_presence(read_all(file)),
              (PresenceRecord{::getpid(), 1000, "provider=P", "", 0, {}}));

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
  EXPECT_EQ(m_err.str(), "lorvane-worker: the status tool will not see this worker (" + m_folder +
                             " is not a folder); the worker runs on\n");
  WorkerPresence empty_path(
      "", "p", [] { return 0; }, m_err);
  EXPECT_FALSE(empty_path.active());
  EXPECT_THAT(m_err.str(), HasSubstr("(the database path is empty)"));
}

// The back-off state: written at the re-queue, ended after the sleep, the
// run of re-queues kept until an outcome that is not one.
TEST_F(Presence, RecordsTheBackoffAndTheRunOfReQueues) {
  WorkerPresence presence = make();
  ASSERT_TRUE(presence.active()) << m_err.str();
  const auto on_disk = [&] { return parse_presence(read_all(presence.file())).value(); };
  presence.holding("a-1");
  m_now = 2000;
  presence.backing_off(4.2, "station caption failed: connection refused");
  PresenceRecord r = on_disk();
  EXPECT_TRUE(r.backing_off());
  EXPECT_EQ(r.asset_id, "");
  EXPECT_EQ(r.backoff_until, 2005);  // whole seconds, rounded up
  EXPECT_EQ(r.transient_since, 2000);
  EXPECT_EQ(r.transient_in_row, 1);
  EXPECT_EQ(r.last_failure, "station caption failed: connection refused");

  presence.idle();
  EXPECT_FALSE(on_disk().backing_off());
  presence.holding("a-1");
  EXPECT_FALSE(on_disk().backing_off());
  m_now = 2100;
  // A failure text of any length and content stays one bounded line.
  presence.backing_off(0, std::string(5000, 'x') + "\nend\n");
  r = on_disk();
  EXPECT_EQ(r.backoff_until, 2101);
  EXPECT_EQ(r.transient_since, 2000);
  EXPECT_EQ(r.transient_in_row, 2);
  EXPECT_EQ(r.last_failure, std::string(k_failure_text_limit, 'x') + "...");

  presence.reset_failures();
  presence.idle();
  r = on_disk();
  EXPECT_FALSE(r.backing_off());
  EXPECT_EQ(r.transient_in_row, 0);
  EXPECT_EQ(r.transient_since, 0);
  EXPECT_EQ(r.last_failure, "");
}

// The pause is written when the worker starts and stops honouring it, not
// at every pass in between.
TEST_F(Presence, RecordsSinceWhenItHoldsBackForThePause) {
  WorkerPresence presence = make();
  ASSERT_TRUE(presence.active()) << m_err.str();
  const auto on_disk = [&] { return parse_presence(read_all(presence.file())).value(); };
  m_now = 3000;
  presence.pausing();
  EXPECT_TRUE(presence.paused());
  EXPECT_EQ(on_disk().paused_since, 3000);
  m_now = 3500;
  presence.pausing();
  EXPECT_EQ(on_disk().paused_since, 3000) << "still the first moment";
  presence.resuming();
  EXPECT_FALSE(presence.paused());
  EXPECT_EQ(on_disk().paused_since, 0);
}

TEST(PresenceRecord, BoundsAndEscapesFailureTexts) {
  PresenceRecord r{1, 2, "p", "", 0};
  r.backoff_until = 9;
  r.transient_since = 3;
  r.transient_in_row = 1532;
  r.last_failure = "tab\there, escape \x1b[31m, bell \a, backslash \\x41, line\r\nbreak";
  const std::string text = format_presence(r);
  // One line per key (the back-off state and the counts) and "end".
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 13) << text;
  EXPECT_EQ(text.find('\x1b'), std::string::npos);
  EXPECT_EQ(parse_presence(text), r);
  // Cut at a character boundary: a two-byte letter is never halved.
  EXPECT_EQ(bounded_text("ab\xc3\xa9", 3), "ab...");
  EXPECT_EQ(bounded_text("ab\xc3\xa9", 4), "ab\xc3\xa9");
  EXPECT_EQ(bounded_text("abcdef", 3), "abc...");
}

// The folder and its entries are outside input: never followed, never
// waited on, never read past a bound.
class PresenceFolderInput : public Presence {
 protected:
  void TearDown() override {
    const std::string err = m_err.str();
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), m_err_lines) << err;
  }
  int m_err_lines = 0;
};

TEST_F(PresenceFolderInput, FifoAndLinksInTheFolderAreLeftAlone) {
  std::filesystem::create_directory(m_folder);
  ASSERT_EQ(::mkfifo((m_folder + "/111.lock").c_str(), 0644), 0);
  // Another program's unlocked file, reached through a link in the folder.
  TempDir elsewhere;
  const std::string theirs = elsewhere.file("theirs.lock");
  write_text(theirs, "not ours");
  std::filesystem::create_symlink(theirs, m_folder + "/222.lock");
  // And a link under the name this worker would take.
  std::filesystem::create_symlink(theirs, m_folder + "/" + std::to_string(::getpid()) + ".lock");

  WorkerPresence presence = make();  // returns: the FIFO is never opened for reading
  ASSERT_TRUE(presence.active()) << m_err.str();
  EXPECT_EQ(presence.file(), m_folder + "/" + std::to_string(::getpid()) + "-1.lock");
  EXPECT_EQ(read_all(theirs), "not ours");
  EXPECT_TRUE(std::filesystem::is_fifo(m_folder + "/111.lock"));
  EXPECT_TRUE(std::filesystem::is_symlink(m_folder + "/222.lock"));
  EXPECT_THAT(presence.held_elsewhere(), IsEmpty());
}

TEST_F(PresenceFolderInput, LinkAtTheFolderMeansNoPresenceFile) {
  TempDir elsewhere;
  const std::string theirs = elsewhere.file("unlocked.lock");
  write_text(theirs, format_presence({4242, 1, "p", "a-9", 2}));
  std::filesystem::create_directory_symlink(elsewhere.path(), m_folder);
  {
    WorkerPresence presence = make();
    EXPECT_FALSE(presence.active());
    EXPECT_THAT(presence.held_elsewhere(), IsEmpty());
  }
  m_err_lines = 1;
  EXPECT_EQ(m_err.str(), "lorvane-worker: the status tool will not see this worker (" + m_folder +
                             " is a symbolic link); the worker runs on\n");
  EXPECT_TRUE(std::filesystem::exists(theirs));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(elsewhere.path()), {}), 1);
}

TEST_F(PresenceFolderInput, OversizedOrOddFilesHaveNoRecord) {
  std::filesystem::create_directory(m_folder);
  const std::string big = m_folder + "/333.lock";
  {
    std::ofstream out(big, std::ios::binary);
    const std::string record = format_presence({333, 1, "p", "a-big", 2});
    out << record << std::string(k_presence_file_limit, '#');
  }
  const int big_fd = ::open(big.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(big_fd, LOCK_EX | LOCK_NB), 0);  // a live worker's, as far as locks go
  const std::string live = m_folder + "/444.lock";
  write_text(live, format_presence({444, 1, "p", "a-live", 2}));
  const int live_fd = ::open(live.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(live_fd, LOCK_EX | LOCK_NB), 0);

  std::string why;
  const int dir_fd = open_presence_folder(m_folder, Owner::any, why);
  ASSERT_GE(dir_fd, 0);
  const std::vector<PresenceFile> files = read_presence_files(dir_fd);
  ::close(dir_fd);
  ASSERT_EQ(files.size(), 2u);
  for (const PresenceFile& f : files) {
    EXPECT_EQ(f.record.has_value(), f.name == "444.lock") << f.name;
    EXPECT_EQ(f.readable, f.name == "444.lock") << f.name;
  }
  EXPECT_THAT(held_assets(files), testing::ElementsAre("a-live"));
  ::close(big_fd);
  ::close(live_fd);
}

// Empty files left by workers killed between making their file and writing
// it: each is told stopped by its lock alone, read once and never waited
// on; the worker's own passes remove them, and never a live worker's file
// nor a stopped one's whole record.
TEST_F(PresenceFolderInput, FilesOfKilledWorkersAreNeverWaitedOnAndGoWithThePass) {
  std::filesystem::create_directory(m_folder);
  constexpr int k_junk = 1500;
  for (int i = 0; i < k_junk; ++i) {
    write_text(m_folder + "/" + std::to_string(100000 + i) + ".lock",
               i % 3 == 0 ? "half a rec" : "");
  }
  const std::string stopped = m_folder + "/99.lock";
  write_text(stopped, format_presence({99, 1, "p", "a-was", 2}));
  const std::string live = m_folder + "/444.lock";
  write_text(live, format_presence({444, 1, "p", "a-live", 2}));
  const int live_fd = ::open(live.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(live_fd, LOCK_EX | LOCK_NB), 0);

  std::string why;
  const int dir_fd = open_presence_folder(m_folder, Owner::any, why);
  ASSERT_GE(dir_fd, 0);
  int pauses = 0;
  PresenceReading how;
  how.pause = [&] { ++pauses; };
  std::vector<PresenceFile> files = read_presence_files(dir_fd, how);
  EXPECT_EQ(pauses, 0);
  ASSERT_EQ(files.size(), static_cast<std::size_t>(k_junk + 2));
  for (const PresenceFile& f : files) {
    EXPECT_EQ(f.live, f.name == "444.lock") << f.name;
    EXPECT_TRUE(f.readable) << f.name;
    EXPECT_EQ(f.record.has_value(), f.name == "444.lock" || f.name == "99.lock") << f.name;
  }
  // The status's reading removes nothing.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_folder), {}), k_junk + 2);

  // A live worker still starting (no whole record yet) is read again, and
  // only that one.
  const std::string starting = m_folder + "/555.lock";
  write_text(starting, "");
  const int starting_fd = ::open(starting.c_str(), O_RDONLY);
  ASSERT_EQ(::flock(starting_fd, LOCK_EX | LOCK_NB), 0);
  how.remove_stopped = true;
  files = read_presence_files(dir_fd, how);
  EXPECT_EQ(pauses, 4);
  ASSERT_EQ(files.size(), 3u);
  EXPECT_THAT(held_assets(files), testing::ElementsAre("a-live"));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(m_folder)) {
    left.push_back(entry.path().filename().string());
  }
  // A stopped worker's whole record stays for the status to tell.
  EXPECT_THAT(left, testing::UnorderedElementsAre("444.lock", "555.lock", "99.lock"));
  EXPECT_EQ(read_presence_files(dir_fd, how).size(), 3u);
  ::close(dir_fd);
  ::close(live_fd);
  ::close(starting_fd);
}

// A running worker's pass removes what killed workers left since it started.
TEST_F(Presence, EachPassRemovesFilesOfWorkersThatStopped) {
  WorkerPresence self = make();
  ASSERT_TRUE(self.active()) << m_err.str();
  for (int i = 0; i < 200; ++i) {
    write_text(m_folder + "/" + std::to_string(200000 + i) + ".lock", "");
  }
  const std::string odd = m_folder + "/777.lock";
  ASSERT_EQ(::mkfifo(odd.c_str(), 0644), 0);
  EXPECT_THAT(self.held_elsewhere(), IsEmpty());
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(m_folder)) {
    left.push_back(entry.path().filename().string());
  }
  // Only the worker's own file, and what is not a regular file (never opened).
  EXPECT_THAT(left,
              testing::UnorderedElementsAre(std::to_string(::getpid()) + ".lock", "777.lock"));
  EXPECT_FALSE(lock_is_free(self.file()));
}

// A start that never opened its database leaves no folder behind; one that
// did leaves the folder for the others.
TEST_F(Presence, FolderGoesWithAStartThatNeverOpenedTheDatabase) {
  { WorkerPresence presence = make(); }
  EXPECT_FALSE(std::filesystem::exists(m_folder));
  {
    WorkerPresence presence = make();
    presence.database_opened();
  }
  EXPECT_TRUE(std::filesystem::is_directory(m_folder));
  // A folder this worker did not make stays whatever happens.
  std::filesystem::remove(m_folder);
  std::filesystem::create_directory(m_folder);
  { WorkerPresence presence = make(); }
  EXPECT_TRUE(std::filesystem::is_directory(m_folder));
}

// Another running worker's asset, as this worker reads it.
TEST_F(Presence, ReadsTheAssetsOtherRunningWorkersHold) {
  WorkerPresence self = make();
  WorkerPresence other = make();  // same process, its own file and lock
  ASSERT_TRUE(self.active() && other.active()) << m_err.str();
  EXPECT_THAT(self.held_elsewhere(), IsEmpty());
  other.holding("a-7");
  self.holding("a-8");
  EXPECT_THAT(self.held_elsewhere(), testing::ElementsAre("a-7"));
  EXPECT_THAT(other.held_elsewhere(), testing::ElementsAre("a-8"));
  other.backing_off(5, "connection refused");
  EXPECT_THAT(self.held_elsewhere(), IsEmpty());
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

  const std::optional<PresenceRecord> older =
      parse_presence("pid=1\nstarted=2\nprovider=p\nasset=\nclaimed=0\nend\n");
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
  inner.on_caption = [](const std::string&) -> std::string {
    throw ProviderError("queue is full");
  };
  double now = 10;
  inner.before_call = [&](const test::ProviderCall& call) {
    now += call.op == "caption" ? 2.5 : 0.25;
  };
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
