// The per-asset sequence in the test process: a scripted provider, a real
// SQLite file with the host's tables, and the back-off sleep recorded
// instead of slept. Every provider call checks that no transaction is open
// on the pass's connection and that the host could take the write lock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/host_db.hpp"
#include "tests/support/scripted_provider.hpp"
#include "worker/common/interrupt.hpp"
#include "worker/common/json_reader.hpp"
#include "worker/common/settings.hpp"
#include "worker/common/settings_source.hpp"
#include "worker/enrich/caption_embedding.hpp"
#include "worker/enrich/display_name.hpp"
#include "worker/main/asset_sequence.hpp"
#include "worker/main/fatal_step.hpp"
#include "worker/store/asset_store.hpp"
#include "worker/store/claim_records.hpp"
#include "worker/store/transaction.hpp"

namespace lorvane {
namespace {

namespace fs = std::filesystem;
using test::ScriptedProvider;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::ThrowsMessage;

// The checked-in tiny model, so that a done asset gets a real caption embedding written.
const std::string k_model = std::string(LORVANE_SOURCE_DIR) + "/tests/enrich/data/tiny_model";

// The answer of every scripted detect call: an objects list holding one box.
JsonValue one_box() { return parse_json(R"({"objects": [[0.1, 0.1, 0.5, 0.5]]})"); }

class AssetSequence : public testing::Test {
 protected:
  // Builds the host schema and asset a1 with a file on disk at its storage path, then opens the
  // pass's connection; before_call runs ahead of every scripted provider call.
  void SetUp() override {
    test::create_host_database(m_db);
    fs::create_directories(fs::path(m_image).parent_path());
    std::ofstream(m_image) << "not really a picture";
    test::insert_asset(m_db, {.id = "a1",
                              .original_name = "upload-a1.jpg",
                              .storage_path = m_image,
                              .sha256 = "1a2b3c4d5e6f"});
    m_con.emplace(store::connect(m_db));
    m_provider.before_call = [this](const test::ProviderCall& call) {
      // These checks run on each scripted call, so a provider request made while the sequence
      // holds a transaction or the write lock fails the test that made it.
      EXPECT_FALSE(m_con->in_transaction()) << call.op << " inside a transaction";
      EXPECT_TRUE(test::write_lock_free(m_db)) << call.op << " while the write lock is held";
    };
  }

  // What the loop does for one asset: the job query, the claim, the
  // sequence. Returns the log lines it printed.
  std::vector<std::string> run_asset() {
    // fetch_next_job returns nothing unless the asset is eligible, so tests that run the asset
    // again first set its status back to pending.
    const auto job = store::fetch_next_job(*m_con, {});
    if (!job) {
      throw std::logic_error("the asset is not eligible");
    }
    {
      // The claim is committed before the sequence starts, as in the loop; the takeover tests
      // below change the stored claim to show the sequence writes nothing once it no longer
      // matches this one.
      store::Transaction claim(*m_con);
      store::set_status(*m_con, "a1", store::AssetStatus::processing);
      store::record_claim(*m_con, "a1", k_claim, "");
      claim.commit();
    }
    // Stdout is captured for the log lines; the catch block ends the capture even when the
    // sequence throws, so the next capture starts clean.
    testing::internal::CaptureStdout();
    try {
      m_outcome = process_asset(*m_con, *job, k_claim, m_provider, m_settings, m_embedder, m_row);
      // The back-off of a re-queue is recorded here instead of slept.
      if (m_outcome.end == AssetEnd::requeued) {
        m_slept.push_back(m_outcome.backoff_seconds);
      }
    } catch (...) {
      m_log = testing::internal::GetCapturedStdout();
      throw;
    }
    m_log = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(m_con->in_transaction());
    return lines();
  }

  // Splits the log on newlines; a trailing newline gives no empty last line, so "a\nb\n" yields
  // {"a", "b"}, and text without a newline becomes one line.
  [[nodiscard]] std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < m_log.size()) {
      const std::size_t end = m_log.find('\n', start);
      out.push_back(m_log.substr(start, end - start));
      start = end == std::string::npos ? m_log.size() : end + 1;
    }
    return out;
  }

  [[nodiscard]] test::Row ai() const {
    // value() throws when the asset_ai row is missing, which fails the test that asked.
    return test::query_row(m_db, "SELECT * FROM asset_ai WHERE asset_id = 'a1'").value();
  }
  [[nodiscard]] test::Text original_name() const {
    return test::query_row(m_db, "SELECT original_name FROM assets WHERE id = 'a1'")
        ->at("original_name");
  }
  [[nodiscard]] std::vector<test::Row> segments() const {
    return test::query_rows(
        m_db, "SELECT tag, svg FROM asset_segments WHERE asset_id = 'a1' ORDER BY rowid");
  }
  [[nodiscard]] std::optional<test::Row> search_row() const {
    return test::query_row(m_db, "SELECT * FROM asset_search WHERE asset_id = 'a1'");
  }
  // The host's name kept for the asset; nothing when no row was kept.
  [[nodiscard]] test::Text kept_host_name() const {
    const auto row =
        test::query_row(m_db, "SELECT host_name FROM asset_host_names WHERE asset_id = 'a1'");
    return row ? row->at("host_name") : std::nullopt;
  }
  // The asset's newest failure record.
  [[nodiscard]] std::optional<test::Row> failure_record() const {
    // Ordered by id, so after several runs the latest record is the one returned.
    return test::query_row(
        m_db, "SELECT * FROM asset_failures WHERE asset_id = 'a1' ORDER BY id DESC LIMIT 1");
  }
  [[nodiscard]] bool has_embedding() const {
    return test::query_row(m_db, "SELECT dim FROM asset_embeddings WHERE asset_id = 'a1'")
        .has_value();
  }

  // An earlier run's segment row, which every outcome but "done" removes.
  void add_old_segment() {
    // Written in a transaction of its own before the run, so whether the outcome removes it can be
    // checked.
    store::Transaction transaction(*m_con);
    store::upsert_segment_row(*m_con, "a1", "old", std::nullopt, std::nullopt);
    transaction.commit();
  }

  // Station answers for a dog on a sofa: both confirmed, the dog outlined.
  void script_dog_and_sofa() {
    // The spaces around the title answer do not reach the name, which becomes
    // sleepy-dog--1a2b3c4d.jpg in the title test.
    m_provider.on_caption = [](const std::string&) { return std::string("A dog on a red sofa."); };
    m_provider.on_query = [](const std::string& question) {
      return question == enrich::k_title_question ? std::string(" Sleepy Dog ")
                                                  : std::string(R"(["dog", "sofa"])");
    };
    m_provider.on_detect = [](const std::string&) { return one_box(); };
    // Only the dog gets an outline; the sofa's empty answer leaves its segment row with a null
    // svg.
    m_provider.on_segment = [](const std::string& obj) {
      return obj == "dog" ? parse_json(R"({"path": "M 0 0 L 1 1 Z"})") : JsonValue::object();
    };
  }

  test::TempDir m_dir;
  // Members are initialised in declaration order, so m_dir exists before these paths are built
  // from it.
  std::string m_db = m_dir.file("lorvane.sqlite3");
  std::string m_image = (m_dir.path() / "project" / "files" / "a1.jpg").string();
  fs::path m_named_dir = m_dir.path() / "project" / "named";
  std::optional<store::Connection> m_con;
  ScriptedProvider m_provider;
  // Only the embedding model is set here; each test sets or unsets the other settings it needs.
  MapSettings m_settings{
      std::map<std::string, std::string, std::less<>>{{"LORVANE_EMBEDDING_MODEL", k_model}}};
  // Declared after m_settings, so it is built from settings that are already initialised.
  enrich::CaptionEmbedder m_embedder{m_settings};
  // The back-off of each re-queue, which the pass sleeps.
  std::vector<double> m_slept;
  AssetOutcome m_outcome;
  std::string m_log;
  static constexpr const char* k_claim = "claim-of-this-worker";
  // Stays null unless a test points it at a RequeueRow of its own, as the back-off growth test
  // does.
  RequeueRow* m_row = nullptr;  // the worker's row of re-queues, when a test keeps one
};

TEST_F(AssetSequence, DoneWritesEveryResultInOneTransaction) {
  add_old_segment();
  script_dog_and_sofa();
  // Besides the results, the host's name is kept, the asset is renamed to the caption's words plus
  // the first eight characters of its sha256, and a symlink with that name appears in
  // project/named.
  EXPECT_THAT(run_asset(), ElementsAre("[worker] done asset=a1"));

  const test::Row row = ai();
  EXPECT_EQ(row.at("status"), "done");
  EXPECT_EQ(row.at("caption"), "A dog on a red sofa.");
  EXPECT_EQ(row.at("tags_json"), R"(["dog", "sofa"])");
  EXPECT_EQ(row.at("model_version"), "scripted_model");
  const auto rows = segments();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].at("tag"), "dog");
  EXPECT_THAT(rows[0].at("svg").value_or(""), HasSubstr("M 0 0 L 1 1 Z"));
  EXPECT_EQ(rows[1].at("tag"), "sofa");
  EXPECT_EQ(rows[1].at("svg"), std::nullopt);
  EXPECT_TRUE(has_embedding());
  EXPECT_EQ(original_name(), "a-dog-on-a-red-sofa--1a2b3c4d.jpg");
  EXPECT_EQ(kept_host_name(), "upload-a1.jpg");
  EXPECT_TRUE(fs::is_symlink(m_named_dir / "a-dog-on-a-red-sofa--1a2b3c4d.jpg"));
  const auto search = search_row();
  ASSERT_TRUE(search.has_value());
  EXPECT_EQ(search->at("original_name"), "a-dog-on-a-red-sofa--1a2b3c4d.jpg");
  EXPECT_EQ(search->at("caption"), "A dog on a red sofa.");
  EXPECT_EQ(search->at("tags"), "dog sofa");
  // One detect and one segment call per confirmed object; with the name mode left unset no title
  // question is asked.
  EXPECT_THAT(m_provider.operations(),
              ElementsAre("caption", "query", "detect", "detect", "segment", "segment"));
  EXPECT_THAT(m_slept, IsEmpty());
}

// The title question is the last request, asked before the results
// transaction; its answer names the asset.
TEST_F(AssetSequence, TitleQuestionComesLastAndOutsideTheTransaction) {
  script_dog_and_sofa();
  m_settings.set("LORVANE_NAME_MODE", "query");
  EXPECT_THAT(run_asset(), ElementsAre("[worker] done asset=a1"));
  EXPECT_THAT(m_provider.operations(),
              ElementsAre("caption", "query", "detect", "detect", "segment", "segment", "query"));
  EXPECT_EQ(m_provider.calls.back().argument, enrich::k_title_question);
  EXPECT_EQ(m_provider.calls.back().image_path, m_image);
  EXPECT_EQ(original_name(), "sleepy-dog--1a2b3c4d.jpg");
  EXPECT_EQ(search_row()->at("original_name"), "sleepy-dog--1a2b3c4d.jpg");
}

TEST_F(AssetSequence, LongCaptionThatTimedOutIsAskedAgainAtNormalLength) {
  // The setting is given in capitals yet reaches the provider as long, so its case does not
  // matter.
  m_settings.set("LORVANE_CAPTION_LENGTH", "LONG");
  m_provider.on_caption = [](const std::string& length) {
    if (length == "long") {
      throw ProviderError("station caption request failed: Read timed out. (read timeout=180)");
    }
    return std::string("a cat");
  };
  EXPECT_THAT(run_asset(), ElementsAre("[worker] done asset=a1"));
  // The timed-out long request is asked once more at normal length, and the asset ends done
  // instead of re-queued.
  EXPECT_THAT(m_provider.arguments_of("caption"), ElementsAre("long", "normal"));
  EXPECT_EQ(ai().at("caption"), "a cat");
}

// backoff is the raw setting, slept the value recorded in m_slept, and shown the way the log line
// prints it.
struct RequeueCase {
  std::optional<std::string> backoff;  // LORVANE_RETRY_BACKOFF_SECONDS
  double slept;
  const char* shown;
};

TEST_F(AssetSequence, TransientFailureRequeuesAndSleepsTheBackoff) {
  // Unset gives 5 seconds; the text is trimmed before parsing, so " 0.25 " gives 0.25; whole
  // values print with one decimal, as in 2.0.
  const RequeueCase cases[] = {
      {std::nullopt, 5.0, "5.0"}, {"2", 2.0, "2.0"}, {" 0.25 ", 0.25, "0.25"}};
  int in_row = 0;
  for (const RequeueCase& c : cases) {
    SCOPED_TRACE(c.backoff.value_or("<unset>"));
    // Each case adds an old segment again, which its re-queue must remove.
    add_old_segment();
    m_slept.clear();
    m_settings.unset("LORVANE_RETRY_BACKOFF_SECONDS");
    if (c.backoff) {
      m_settings.set("LORVANE_RETRY_BACKOFF_SECONDS", *c.backoff);
    }
    m_provider.on_caption = [](const std::string&) -> std::string {
      throw ProviderError("station caption failed: 503 Queue Is Full");
    };
    EXPECT_THAT(run_asset(),
                ElementsAre(std::string("[worker] transient error; re-queued asset=a1: "
                                        "station caption failed: 503 Queue Is Full (sleep ") +
                            c.shown + "s)"));
    EXPECT_THAT(m_slept, ElementsAre(c.slept));
    const test::Row row = ai();
    // A re-queue sets the asset to pending, clears caption and tags, removes segments, blanks the
    // search caption and keeps the upload's name.
    EXPECT_EQ(row.at("status"), "pending");
    EXPECT_EQ(row.at("caption"), "");
    EXPECT_EQ(row.at("tags_json"), "[]");
    EXPECT_EQ(row.at("model_version"), "scripted_model");
    EXPECT_THAT(segments(), IsEmpty());
    EXPECT_EQ(search_row()->at("caption"), "");
    EXPECT_EQ(original_name(), "upload-a1.jpg");
    // The reason is kept beside the outcome, stamped as the asset is; each
    // re-queue here follows the last one untouched, so they count up.
    const auto record = failure_record();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->at("outcome"), "pending");
    EXPECT_EQ(record->at("reason"), "station caption failed: 503 Queue Is Full");
    EXPECT_EQ(record->at("model_version"), "scripted_model");
    EXPECT_EQ(record->at("recorded_at"), row.at("updated_at"));
    EXPECT_EQ(record->at("transient_in_row"), std::to_string(++in_row));
  }
}

// With a longest back-off set, each re-queue in a row doubles the sleep up
// to it, and the line shows the real sleep; a "done" or "failed" outcome
// starts the row again. Without one, every sleep is the setting.
TEST_F(AssetSequence, BackoffGrowsOverARowOfRequeuesWhenCapped) {
  // One row is shared by every run of this test, so consecutive re-queues are counted across runs.
  RequeueRow row;
  m_row = &row;
  m_settings.set("LORVANE_RETRY_BACKOFF_SECONDS", "0.2");
  const auto busy = [](const std::string&) -> std::string {
    throw ProviderError("station caption error: queue is full");
  };
  const auto fine = [](const std::string&) { return std::string("a dog"); };
  const auto broken = [](const std::string&) -> std::string {
    throw ProviderError("station caption failed: 500 boom");
  };
  const auto run = [&](const std::function<std::string(const std::string&)>& caption) {
    test::execute_sql(m_db, "UPDATE asset_ai SET status = 'pending'");
    m_provider.on_caption = caption;
    (void)run_asset();
  };
  struct Case {
    std::optional<std::string> cap;
    std::vector<double> slept;
  };
  // With a cap of 1.0 the four busy runs sleep 0.2, 0.4, 0.8, then 1.6 held to 1.0; the done run
  // starts the row again, giving 0.2 and 0.4; the failed run starts it again, so the last busy run
  // sleeps 0.2.
  const Case cases[] = {{"1.0", {0.2, 0.4, 0.8, 1.0, 0.2, 0.4, 0.2}},
                        {std::nullopt, {0.2, 0.2, 0.2, 0.2, 0.2, 0.2, 0.2}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cap.value_or("<unset>"));
    m_slept.clear();
    // Ends the row left by the previous case, so each case starts at the base back-off.
    row.end();
    m_settings.unset("LORVANE_RETRY_BACKOFF_MAX_SECONDS");
    if (c.cap) {
      m_settings.set("LORVANE_RETRY_BACKOFF_MAX_SECONDS", *c.cap);
    }
    for (int i = 0; i < 4; ++i) {
      run(busy);
    }
    // The log line shows the sleep actually taken, 1.0 when capped, not the doubled 1.6.
    EXPECT_THAT(lines().back(), HasSubstr("(sleep " + std::string(c.cap ? "1.0" : "0.2") + "s)"));
    run(fine);
    run(busy);
    run(busy);
    run(broken);
    run(busy);
    EXPECT_EQ(m_slept, c.slept);
  }
}

TEST_F(AssetSequence, OtherFailuresMarkTheAssetFailed) {
  // Each case pairs a caption failure with the reason expected in the log line and in the failure
  // record.
  const std::pair<std::function<std::string(const std::string&)>, const char*> cases[] = {
      {[](const std::string&) -> std::string {
         throw ProviderError("station caption failed: 500 model exploded");
       },
       "station caption failed: 500 model exploded"},
      // Not a ProviderError: never transient, whatever its words.
      {[](const std::string&) -> std::string {
         throw std::runtime_error("Read timed out while reading");
       },
       "Read timed out while reading"},
  };
  for (const auto& [failure, text] : cases) {
    // Setting the status back to pending makes fetch_next_job return the asset again for the
    // second case.
    test::execute_sql(m_db, "UPDATE asset_ai SET status = 'pending'");
    add_old_segment();
    m_provider.on_caption = failure;
    EXPECT_THAT(run_asset(), ElementsAre(std::string("[worker] failed asset=a1: ") + text));
    EXPECT_EQ(ai().at("status"), "failed");
    EXPECT_EQ(ai().at("tags_json"), "[]");
    EXPECT_THAT(segments(), IsEmpty());
    const auto record = failure_record();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->at("outcome"), "failed");
    EXPECT_EQ(record->at("reason"), text);
    EXPECT_EQ(record->at("recorded_at"), ai().at("updated_at"));
  }
  EXPECT_THAT(m_slept, IsEmpty());
}

// A write of the results transaction is refused: nothing of that
// transaction stays, except the alias link already made on disk, and the
// failure is recorded in a transaction of its own.
TEST_F(AssetSequence, FailedResultsTransactionIsRolledBack) {
  add_old_segment();
  // The trigger aborts every insert into asset_segments, so the results transaction fails after
  // the alias link was already made on disk.
  test::execute_sql(m_db,
                    "CREATE TRIGGER refuse_segments BEFORE INSERT ON asset_segments"
                    " BEGIN SELECT RAISE(ABORT, 'host refuses the row'); END");
  script_dog_and_sofa();
  EXPECT_THAT(run_asset(), ElementsAre("[worker] failed asset=a1: host refuses the row"));
  const test::Row row = ai();
  EXPECT_EQ(row.at("status"), "failed");
  EXPECT_EQ(row.at("caption"), "");
  EXPECT_EQ(row.at("tags_json"), "[]");
  EXPECT_EQ(original_name(), "upload-a1.jpg");
  EXPECT_EQ(kept_host_name(), std::nullopt);  // kept with the rename, and rolled back with it
  EXPECT_FALSE(has_embedding());
  EXPECT_THAT(segments(), IsEmpty());
  EXPECT_EQ(search_row()->at("original_name"), "upload-a1.jpg");
  EXPECT_EQ(search_row()->at("caption"), "");
  // The link stays because it is a file on disk, outside the transaction that was rolled back.
  EXPECT_TRUE(fs::is_symlink(m_named_dir / "a-dog-on-a-red-sofa--1a2b3c4d.jpg"));
  EXPECT_THAT(m_slept, IsEmpty());
}

// The failure record itself fails: it escapes, and neither transaction
// leaves anything; the asset stays "processing".
TEST_F(AssetSequence, FailureWhileRecordingEscapesLeavingProcessing) {
  // Without asset_search both the results transaction and the failure record fail, so the error
  // escapes run_asset.
  test::execute_sql(m_db, "DROP TABLE asset_search");
  script_dog_and_sofa();
  EXPECT_THAT([&] { (void)run_asset(); },
              ThrowsMessage<std::runtime_error>(HasSubstr("no such table: asset_search")));
  EXPECT_FALSE(m_con->in_transaction());
  EXPECT_EQ(ai().at("status"), "processing");
  EXPECT_EQ(ai().at("caption"), std::nullopt);
  EXPECT_THAT(segments(), IsEmpty());
  EXPECT_FALSE(failure_record().has_value());
}

TEST_F(AssetSequence, BadBackoffEscapesAfterTheRequeueCommitted) {
  // The transient failure is recorded and committed before the back-off setting is parsed, so the
  // asset is pending yet nothing is printed or slept.
  m_settings.set("LORVANE_RETRY_BACKOFF_SECONDS", "later");
  m_provider.on_caption = [](const std::string&) -> std::string {
    throw ProviderError(R"(station caption error: {'status': 'rejected'})");
  };
  // It ends the process labelled with its step, the parser's message kept.
  EXPECT_THAT([&] { (void)run_asset(); },
              ThrowsMessage<StepFailure>(
                  HasSubstr("reading a setting (LORVANE_RETRY_BACKOFF_SECONDS): "
                            "LORVANE_RETRY_BACKOFF_SECONDS='later' is not a number")));
  EXPECT_EQ(m_log, "");
  EXPECT_THAT(m_slept, IsEmpty());
  EXPECT_EQ(ai().at("status"), "pending");
}

TEST_F(AssetSequence, InterruptIsNotRecorded) {
  // An Interrupted thrown during detection passes through without a failure record; the asset
  // stays processing and no caption is written even though captioning succeeded.
  m_provider.on_detect = [](const std::string&) -> JsonValue { throw Interrupted{2}; };
  m_provider.on_caption = [](const std::string&) { return std::string("a dog"); };
  EXPECT_THROW((void)run_asset(), Interrupted);
  EXPECT_EQ(ai().at("status"), "processing");
  EXPECT_EQ(ai().at("caption"), std::nullopt);
}

}  // namespace
}  // namespace lorvane

namespace lorvane {
namespace {

// What happens to the asset's rows while this worker waits on the station.
struct Meanwhile {
  // Names the case and starts the generated test name.
  const char* what;
  const char* sql;  // run on a connection of its own during the caption request
};

// Three kinds of takeover: another worker's claim still processing, another worker's claim already
// done, and a re-queue with a new claim and an empty holder; each sets updated_at to 'newer
// claim', so any later write by this worker would show.
const Meanwhile k_other_claims[] = {
    {"AnotherWorkerStillBusy",
     "UPDATE asset_ai SET status = 'processing', updated_at = 'newer claim' WHERE asset_id = 'a1';"
     " UPDATE asset_claims SET claim = 'other worker', holder = '200.lock' WHERE asset_id = 'a1'"},
    {"AnotherWorkerAlreadyDone",
     "UPDATE asset_ai SET status = 'done', caption = 'the newer caption', tags_json = '[\"cat\"]',"
     " updated_at = 'newer claim' WHERE asset_id = 'a1';"
     " UPDATE asset_claims SET claim = 'other worker', holder = '200.lock' WHERE asset_id = 'a1'"},
    {"ReQueuedByTheTool",
     "UPDATE asset_ai SET status = 'pending', updated_at = 'newer claim' WHERE asset_id = 'a1';"
     " UPDATE asset_claims SET claim = 'requeue-1', holder = '' WHERE asset_id = 'a1'"},
};

// What the scripted caption does after the takeover SQL has run.
enum class Answer { success, transient, permanent };

struct TakenOverCase {
  Meanwhile meanwhile;
  Answer answer;
};

// Builds names such as AnotherWorkerStillBusyThenSuccess; k_answers follows the order of Answer's
// enumerators.
std::string taken_over_name(const testing::TestParamInfo<TakenOverCase>& info) {
  static const char* const k_answers[] = {"Success", "Transient", "Permanent"};
  return std::string(info.param.meanwhile.what) + "Then" +
         k_answers[static_cast<int>(info.param.answer)];
}

class AssetTakenOver : public AssetSequence, public testing::WithParamInterface<TakenOverCase> {};

// Another claim since this worker's: nothing of the asset is written, by
// the results or by the outcome record; the rows stay as the newer claim
// left them; one line says so and the pass goes on without a back-off.
TEST_P(AssetTakenOver, WritesNothingOverTheNewerClaim) {
  const TakenOverCase& c = GetParam();
  add_old_segment();
  script_dog_and_sofa();
  const auto caption = m_provider.on_caption;
  // Runs the takeover SQL from inside the caption request, after this worker's claim and before
  // any result is written, then answers as the case says.
  m_provider.on_caption = [&, caption](const std::string& length) -> std::string {
    test::execute_sql(m_db, c.meanwhile.sql);
    if (c.answer == Answer::transient) {
      throw ProviderError("station caption failed: connection refused");
    }
    if (c.answer == Answer::permanent) {
      throw ProviderError("station caption failed: 500 model exploded");
    }
    // On success the dog-and-sofa caption is returned, so the sequence goes on through detection
    // and segmentation before it reaches its writes.
    return caption(length);
  };
  EXPECT_THAT(
      run_asset(),
      ElementsAre("[worker] taken over asset=a1: claimed again meanwhile (another worker or a "
                  "re-queue); nothing written"));
  EXPECT_EQ(m_outcome.end, AssetEnd::taken_over);
  EXPECT_THAT(m_slept, IsEmpty());
  const test::Row row = ai();
  EXPECT_EQ(row.at("updated_at"), "newer claim");
  // model_version and caption differ from this worker's, so neither the results nor an outcome
  // record overwrote the newer claim's row.
  EXPECT_NE(row.at("model_version"), "scripted_model");
  EXPECT_NE(row.at("caption"), "A dog on a red sofa.");
  EXPECT_EQ(original_name(), "upload-a1.jpg");
  // No named folder at all means no alias link was made either.
  EXPECT_FALSE(fs::exists(m_named_dir));
  EXPECT_FALSE(has_embedding());
  ASSERT_EQ(segments().size(), 1u);
  EXPECT_EQ(segments()[0].at("tag"), "old");
}

// Six of the nine combinations of takeover and answer are run.
INSTANTIATE_TEST_SUITE_P(Cases, AssetTakenOver,
                         testing::Values(TakenOverCase{k_other_claims[0], Answer::success},
                                         TakenOverCase{k_other_claims[1], Answer::success},
                                         TakenOverCase{k_other_claims[2], Answer::success},
                                         TakenOverCase{k_other_claims[0], Answer::transient},
                                         TakenOverCase{k_other_claims[2], Answer::transient},
                                         TakenOverCase{k_other_claims[1], Answer::permanent}),
                         taken_over_name);

// The host, not a worker, changes or removes the asset's rows meanwhile:
// the claim still holds and the asset is done as before.
TEST_F(AssetSequence, HostChangesDoNotTakeTheClaim) {
  const std::pair<const char*, const char*> cases[] = {
      {"status", "UPDATE asset_ai SET status = 'done', updated_at = 'host' WHERE asset_id = 'a1'"},
      {"removed", "DELETE FROM asset_ai WHERE asset_id = 'a1'"},
  };
  for (const auto& [what, sql] : cases) {
    SCOPED_TRACE(what);
    // Resets asset_ai to one pending row, so the second case starts like the first after the first
    // ended done.
    test::execute_sql(m_db,
                      "DELETE FROM asset_ai; INSERT INTO asset_ai (asset_id, status, updated_at)"
                      " VALUES ('a1', 'pending', '2024-01-01T00:00:00Z')");
    m_provider.on_caption = [this, sql = std::string(sql)](const std::string&) {
      test::execute_sql(m_db, sql);
      return std::string("A cat");
    };
    EXPECT_THAT(run_asset(), ElementsAre("[worker] done asset=a1"));
    EXPECT_EQ(m_outcome.end, AssetEnd::done);
    // When the host deleted the asset_ai row the search caption stays empty; after the status
    // change it holds the caption written.
    EXPECT_EQ(search_row()->at("caption"), std::string(sql).find("DELETE") == 0 ? "" : "A cat");
  }
}

}  // namespace
}  // namespace lorvane
