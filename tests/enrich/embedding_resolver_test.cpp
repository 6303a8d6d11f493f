// Finding a model by identifier: a folder, the hub cache named by
// refs/main, SENTENCE_TRANSFORMERS_HOME, a download from a loopback server
// laid out like the hub, and offline mode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/enrich/embedding_test_support.hpp"
#include "worker/enrich/embedding/embedding_error.hpp"
#include "worker/enrich/embedding/hub_cache.hpp"
#include "worker/enrich/embedding/model_resolver.hpp"
#include "worker/enrich/embedding/sentence_encoder.hpp"

namespace lorvane::enrich::embedding {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::ThrowsMessage;
namespace fs = std::filesystem;

// A 40-character hex commit id that the fake hub reports and that becomes the snapshot folder's
// name.
constexpr const char* k_commit = "0123456789abcdef0123456789abcdef01234567";

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A hub-layout cache entry for `repo_id` whose refs/main names `revision`.
fs::path cache_model(const fs::path& cache, const std::string& repo_id, const std::string& revision,
                     const std::string& model = "tiny_model") {
  // The snapshot lives at <repo folder>/snapshots/<revision>. refs/main is written with the
  // revision and no trailing newline, and the resolver follows it to choose the snapshot.
  const fs::path snapshot = repo_cache_folder(cache, repo_id) / "snapshots" / revision;
  testing::copy_model(model, snapshot);
  fs::create_directories(repo_cache_folder(cache, repo_id) / "refs");
  // Each call overwrites refs/main, so the revision cached last becomes the current one.
  std::ofstream(repo_cache_folder(cache, repo_id) / "refs" / "main") << revision;
  return snapshot;
}

// Each test gets its own temporary root. settings() puts the hub cache inside that root and points
// the endpoint at a loopback port, so a test that needs no network never reaches one.
class ModelResolver : public ::testing::Test {
 protected:
  HubSettings settings() const {
    HubSettings s;
    s.hub_cache = m_dir.path() / "hub";
    s.endpoint = "http://127.0.0.1:9";  // nothing listens: a download would fail loudly
    return s;
  }
  fs::path root() const { return m_dir.path(); }

 private:
  testing::TempDir m_dir;
};

TEST_F(ModelResolver, TakesAnExistingFolderAsIs) {
  const fs::path folder = testing::data_dir() / "tiny_model";
  // An identifier that names an existing folder is returned unchanged, with no cache lookup.
  EXPECT_EQ(resolve_model_folder(folder.string(), settings()), folder);
}

TEST_F(ModelResolver, FindsTheSnapshotThatRefsMainNames) {
  HubSettings s = settings();
  cache_model(s.hub_cache, "acme/tiny", "oldrevision");
  // Two snapshots exist and refs/main names the second. The resolver must follow the ref rather
  // than take whichever snapshot it finds first.
  const fs::path current = cache_model(s.hub_cache, "acme/tiny", "newrevision");
  EXPECT_EQ(resolve_model_folder("acme/tiny", s), current);
}

TEST_F(ModelResolver, ReadsTheHubsBlobsAndLinks) {
  HubSettings s = settings();
  const fs::path snapshot = cache_model(s.hub_cache, "acme/linked", "r1");
  const fs::path blobs = repo_cache_folder(s.hub_cache, "acme/linked") / "blobs";
  fs::create_directories(blobs);
  int n = 0;
  for (const char* file :
       {"config.json", "vocab.txt", "model.safetensors", "1_Pooling/config.json"}) {
    const fs::path blob = blobs / ("blob" + std::to_string(n++));
    fs::rename(snapshot / file, blob);
    // Uses the hub's layout, where each snapshot file is a relative symlink into blobs. The target
    // is relative to the link's own folder, so the link for 1_Pooling/config.json reaches one
    // level further up.
    fs::create_symlink(fs::relative(blob, (snapshot / file).parent_path()), snapshot / file);
  }
  EXPECT_EQ(resolve_model_folder("acme/linked", s), snapshot);
  // Loading through the links must give the same vector as the plain copy.
  EXPECT_EQ(SentenceEncoder::load(snapshot)->encode_one("a dog", Normalize::yes),
            SentenceEncoder::load(testing::data_dir() / "tiny_model")
                ->encode_one("a dog", Normalize::yes));
}

TEST_F(ModelResolver, TakesABareNameAsASentenceTransformersModel) {
  HubSettings s = settings();
  const fs::path snapshot = cache_model(s.hub_cache, "sentence-transformers/tiny", "abc");
  // A name without a slash is looked up as sentence-transformers/tiny.
  EXPECT_EQ(resolve_model_folder("tiny", s), snapshot);
}

TEST_F(ModelResolver, LooksInSentenceTransformersHomeAfterTheHubCache) {
  HubSettings s = settings();
  s.sentence_transformers_home = root() / "st";
  // In SENTENCE_TRANSFORMERS_HOME a flat folder is named after the id with its slash turned into
  // an underscore. A hub-layout entry there is found too.
  testing::copy_model("tiny_model", root() / "st" / "acme_flat");
  EXPECT_EQ(resolve_model_folder("acme/flat", s), root() / "st" / "acme_flat");

  const fs::path st_snapshot = cache_model(root() / "st", "acme/layered", "r1");
  EXPECT_EQ(resolve_model_folder("acme/layered", s), st_snapshot);

  // Once the hub cache also holds the repository, its snapshot wins over the one in
  // SENTENCE_TRANSFORMERS_HOME.
  const fs::path hub_snapshot = cache_model(s.hub_cache, "acme/layered", "r2");
  EXPECT_EQ(resolve_model_folder("acme/layered", s), hub_snapshot);
}

TEST_F(ModelResolver, DownloadsIntoTheCacheLayoutAndLoads) {
  testing::FakeHub hub("acme/tiny", testing::data_dir() / "tiny_model", k_commit);
  HubSettings s = settings();
  // With a trailing slash on the endpoint, the download must still build the paths the fake hub
  // serves.
  s.endpoint = hub.endpoint() + "/";
  const fs::path folder = resolve_model_folder("acme/tiny", s);

  EXPECT_EQ(folder, s.hub_cache / "models--acme--tiny" / "snapshots" / k_commit);
  EXPECT_EQ(read(s.hub_cache / "models--acme--tiny" / "refs" / "main"), k_commit);
  for (const char* file : {"modules.json", "config.json", "vocab.txt", "tokenizer_config.json",
                           "special_tokens_map.json", "sentence_bert_config.json",
                           "model.safetensors", "1_Pooling/config.json"}) {
    EXPECT_EQ(read(folder / file), read(testing::data_dir() / "tiny_model" / file)) << file;
  }
  // No partial ".incomplete" file is left once the download has finished.
  EXPECT_FALSE(fs::exists(folder / "model.safetensors.incomplete"));
  EXPECT_THAT(hub.requests(), Contains("/cdn/model.safetensors"));  // followed the redirect

  const auto downloaded = SentenceEncoder::load(folder);
  const auto original = SentenceEncoder::load(testing::data_dir() / "tiny_model");
  EXPECT_EQ(downloaded->encode_one("a dog", Normalize::yes),
            original->encode_one("a dog", Normalize::yes));

  // Now cached: found again without asking the hub.
  const std::size_t asked = hub.requests().size();
  EXPECT_EQ(resolve_model_folder("acme/tiny", s), folder);
  // The second resolve comes from the cache: the hub's request count does not change.
  EXPECT_EQ(hub.requests().size(), asked);
}

TEST_F(ModelResolver, DownloadsTransformerAndPoolingSubfolders) {
  // With an empty commit the snapshot is named "main". The cased model keeps its weights in a
  // 0_Transformer subfolder, which must be fetched as well.
  testing::FakeHub hub("acme/cased", testing::data_dir() / "tiny_model_cased", "");
  HubSettings s = settings();
  s.endpoint = hub.endpoint();
  const fs::path folder = resolve_model_folder("acme/cased", s);
  EXPECT_EQ(folder, s.hub_cache / "models--acme--cased" / "snapshots" / "main");
  EXPECT_TRUE(fs::is_regular_file(folder / "0_Transformer" / "model.safetensors"));
  EXPECT_EQ(SentenceEncoder::load(folder)->dimension(), 64u);
}

TEST_F(ModelResolver, ReportsDownloadProgressOfLargeFilesOnStandardError) {
  const fs::path served = root() / "served";
  testing::copy_model("tiny_model", served);
  // The pooler is not run: a big one makes the weights file 2.4 MiB.
  testing::reshape_tensor(served / "model.safetensors", "pooler.dense.weight", {600000});
  testing::FakeHub hub("acme/big", served, k_commit);
  HubSettings s = settings();
  s.endpoint = hub.endpoint();
  ::testing::internal::CaptureStderr();
  const fs::path folder = resolve_model_folder("acme/big", s);
  const std::string progress = ::testing::internal::GetCapturedStderr();
  // Progress names the full resolve URL and ends at 100% with the size in MiB, on one line ending
  // in a newline.
  EXPECT_THAT(progress, HasSubstr("[worker] downloading " + hub.endpoint() +
                                  "/acme/big/resolve/main/model.safetensors: 100% of 2.4 MiB\n"));
  EXPECT_THAT(progress, Not(HasSubstr("config.json")));  // small files go quietly
  EXPECT_EQ(SentenceEncoder::load(folder)->dimension(), 32u);
}

TEST_F(ModelResolver, CompletesAnIncompleteCachedSnapshot) {
  testing::FakeHub hub("acme/tiny", testing::data_dir() / "tiny_model", k_commit);
  HubSettings s = settings();
  s.endpoint = hub.endpoint();
  // The cached snapshot for the hub's own commit lacks its weights, so the resolver downloads the
  // missing file into that same snapshot.
  const fs::path snapshot = cache_model(s.hub_cache, "acme/tiny", k_commit);
  fs::remove(snapshot / "model.safetensors");
  EXPECT_EQ(resolve_model_folder("acme/tiny", s), snapshot);
  EXPECT_TRUE(fs::is_regular_file(snapshot / "model.safetensors"));
}

TEST_F(ModelResolver, OfflineNeverDownloads) {
  testing::FakeHub hub("acme/tiny", testing::data_dir() / "tiny_model", k_commit);
  HubSettings s = settings();
  s.endpoint = hub.endpoint();
  s.offline = true;
  // With nothing cached and offline set, resolving fails, and the hub receives no request at all.
  EXPECT_THAT([&] { (void)resolve_model_folder("acme/tiny", s); },
              ThrowsMessage<EmbeddingError>(HasSubstr("HF_HUB_OFFLINE forbids downloading it")));
  EXPECT_TRUE(hub.requests().empty());

  // An incomplete snapshot is handed to the loader, which names the gap.
  const fs::path snapshot = cache_model(s.hub_cache, "acme/tiny", "r1");
  fs::remove(snapshot / "vocab.txt");
  // Offline, a cached snapshot is returned even when files are missing, and no download is
  // attempted to fill the gap.
  EXPECT_EQ(resolve_model_folder("acme/tiny", s), snapshot);
  EXPECT_THAT([&] { (void)SentenceEncoder::load(snapshot); },
              ThrowsMessage<EmbeddingError>(HasSubstr("vocab.txt")));
  EXPECT_TRUE(hub.requests().empty());
}

TEST_F(ModelResolver, NeverFetchesPickledWeights) {
  const fs::path served = root() / "served";
  testing::copy_model("tiny_model", served);
  // The served folder offers only pickled weights. The resolver gets a 404 for model.safetensors
  // and must fail without ever requesting a .bin file.
  fs::rename(served / "model.safetensors", served / "pytorch_model.bin");
  testing::FakeHub hub("acme/pickled", served, k_commit);
  HubSettings s = settings();
  s.endpoint = hub.endpoint();
  EXPECT_THAT([&] { (void)resolve_model_folder("acme/pickled", s); },
              ThrowsMessage<EmbeddingError>(
                  HasSubstr("acme/pickled has no model.safetensors on " + hub.endpoint() +
                            " (HTTP 404); pickled weights are never loaded")));
  for (const std::string& path : hub.requests()) {
    EXPECT_THAT(path, Not(HasSubstr(".bin")));
  }
}

TEST_F(ModelResolver, ADownloadedTruncatedWeightsFileFailsToLoadCleanly) {
  const fs::path served = root() / "served";
  testing::copy_model("tiny_model", served);
  // The hub serves the truncated file without error, so only the loader's own size check can catch
  // it.
  fs::resize_file(served / "model.safetensors", 50000);
  testing::FakeHub hub("acme/broken", served, k_commit);
  HubSettings s = settings();
  s.endpoint = hub.endpoint();
  const fs::path folder = resolve_model_folder("acme/broken", s);
  EXPECT_THAT([&] { (void)SentenceEncoder::load(folder); },
              ThrowsMessage<EmbeddingError>(HasSubstr("truncated safetensors file")));
}

TEST_F(ModelResolver, ReportsTheHubsRefusal) {
  testing::FakeHub hub("acme/tiny", testing::data_dir() / "tiny_model", k_commit);
  HubSettings s = settings();
  s.endpoint = hub.endpoint();
  // The fake hub answers HTTP 401 for an unknown repository. The error names the first request,
  // modules.json, with its full URL and status.
  EXPECT_THAT([&] { (void)resolve_model_folder("acme/other", s); },
              ThrowsMessage<EmbeddingError>(
                  HasSubstr("download of " + hub.endpoint() +
                            "/acme/other/resolve/main/modules.json failed: HTTP 401")));
}

TEST_F(ModelResolver, RefusesACommitThatWouldLeaveTheCache) {
  // The hub reports a commit that would place the snapshot outside the cache. It must be refused,
  // and nothing may be created at root()/escape.
  testing::FakeHub hub("acme/tiny", testing::data_dir() / "tiny_model", "../../escape");
  HubSettings s = settings();
  s.endpoint = hub.endpoint();
  EXPECT_THAT([&] { (void)resolve_model_folder("acme/tiny", s); },
              ThrowsMessage<EmbeddingError>(HasSubstr("unusable commit \"../../escape\"")));
  EXPECT_FALSE(fs::exists(root() / "escape"));
}

TEST_F(ModelResolver, RefusesTheEmptyIdentifierAndIdsThatAreNotHubIds) {
  // An empty identifier gets its own message. Each entry in the list below is neither an existing
  // folder nor a well-formed org/name or bare name, so each is refused as an id.
  EXPECT_THAT([&] { (void)resolve_model_folder("", settings()); },
              ThrowsMessage<EmbeddingError>(HasSubstr("empty model identifier")));
  for (const char* bad : {"../outside", "/no/such/folder", "a\\b", "org/name/extra", "org/..",
                          "a--b/c", ".hidden/model", "org/", "spaced name"}) {
    EXPECT_THAT([&] { (void)resolve_model_folder(bad, settings()); },
                ThrowsMessage<EmbeddingError>(HasSubstr("not a hub model id")))
        << bad;
  }
}

TEST(HubSettings, ReadsTheCacheLocationsAndSwitchesFromTheSettings) {
  // The settings accumulate, so each later set is added on top of the earlier ones. The cache
  // location moves from HOME/.cache to XDG_CACHE_HOME, then to HF_HOME/hub, then to HF_HUB_CACHE.
  MapSettings env;
  env.set("HOME", "/home/w");
  HubSettings s = HubSettings::from(env);
  EXPECT_EQ(s.hub_cache, fs::path("/home/w/.cache/huggingface/hub"));
  EXPECT_FALSE(s.sentence_transformers_home.has_value());
  EXPECT_EQ(s.endpoint, "https://huggingface.co");
  EXPECT_FALSE(s.offline);

  env.set("XDG_CACHE_HOME", "/xdg");
  EXPECT_EQ(HubSettings::from(env).hub_cache, fs::path("/xdg/huggingface/hub"));
  env.set("HF_HOME", "/hf");
  EXPECT_EQ(HubSettings::from(env).hub_cache, fs::path("/hf/hub"));
  env.set("HF_HUB_CACHE", "/hub-cache");
  env.set("SENTENCE_TRANSFORMERS_HOME", "/st");
  env.set("HF_ENDPOINT", "http://mirror.local");
  // "True" turns offline mode on and "no" turns it off again.
  env.set("HF_HUB_OFFLINE", "True");
  s = HubSettings::from(env);
  EXPECT_EQ(s.hub_cache, fs::path("/hub-cache"));
  EXPECT_EQ(s.sentence_transformers_home, fs::path("/st"));
  EXPECT_EQ(s.endpoint, "http://mirror.local");
  EXPECT_TRUE(s.offline);
  env.set("HF_HUB_OFFLINE", "no");
  EXPECT_FALSE(HubSettings::from(env).offline);
}

TEST(HubCache, NamesRepositoriesAsTheHubDoes) {
  EXPECT_EQ(canonical_repo_id("sentence-transformers/all-MiniLM-L6-v2"),
            "sentence-transformers/all-MiniLM-L6-v2");
  // A bare name gains the sentence-transformers/ prefix. In the cache folder name the slash
  // becomes "--" and dots are kept.
  EXPECT_EQ(canonical_repo_id("all-MiniLM-L6-v2"), "sentence-transformers/all-MiniLM-L6-v2");
  EXPECT_EQ(repo_cache_folder("/c", "org/name.v2"), fs::path("/c/models--org--name.v2"));
}

}  // namespace
}  // namespace lorvane::enrich::embedding
