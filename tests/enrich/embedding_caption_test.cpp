// The caption embedding: the blob, the embedder's model cache, and the log
// lines of a model that cannot be loaded or fails to encode.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>

#include "tests/enrich/embedding_test_support.hpp"
#include "worker/enrich/caption_embedding.hpp"
#include "worker/enrich/embedding/sentence_encoder.hpp"
#include "worker/enrich/embedding_blob.hpp"

namespace lorvane::enrich {
namespace {

using embedding::testing::TempDir;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace fs = std::filesystem;

constexpr const char* k_disabled =
    "[worker] embeddings disabled (sentence-transformers not available): ";

std::vector<float> read_f32_le(const std::string& blob) {
  std::vector<float> out;
  for (std::size_t i = 0; i + 4 <= blob.size(); i += 4) {
    std::uint32_t bits = 0;
    for (int b = 3; b >= 0; --b) {
      bits = (bits << 8) | static_cast<unsigned char>(blob[i + static_cast<std::size_t>(b)]);
    }
    float v;
    std::memcpy(&v, &bits, 4);
    out.push_back(v);
  }
  return out;
}

// Every test runs with the caches in a temporary folder and downloads off,
// so nothing outside the test is read or fetched.
class CaptionEmbedding : public ::testing::Test {
 protected:
  CaptionEmbedding() {
    m_settings.set("HF_HOME", m_dir.path().string());
    m_settings.set("HF_HUB_OFFLINE", "1");
  }
  void use_model(const std::string& identifier) {
    m_settings.set("LORVANE_EMBEDDING_MODEL", identifier);
  }
  fs::path dir() const { return m_dir.path(); }

  // The result and everything printed to standard output meanwhile.
  std::pair<std::optional<::lorvane::enrich::CaptionEmbedding>, std::string> embed(
      const std::string& text) {
    ::testing::internal::CaptureStdout();
    auto result = m_embedder.embed_text_to_f32_blob(text);
    return {std::move(result), ::testing::internal::GetCapturedStdout()};
  }

  TempDir m_dir;
  MapSettings m_settings;
  CaptionEmbedder m_embedder{m_settings};
};

TEST_F(CaptionEmbedding, PacksTheUnitVectorAsLittleEndianFloat32) {
  const std::string folder = (embedding::testing::data_dir() / "tiny_model").string();
  use_model(folder);
  const auto [result, printed] = embed("A dog sitting on a red bicycle.");
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(printed, "");
  EXPECT_EQ(result->model, folder);
  EXPECT_EQ(result->dim, 32);
  ASSERT_EQ(result->blob.size(), 4u * 32u);

  const auto model = embedding::SentenceEncoder::load(folder);
  EXPECT_EQ(read_f32_le(result->blob),
            model->encode_one("A dog sitting on a red bicycle.", embedding::Normalize::yes));
  double squares = 0.0;
  for (float v : read_f32_le(result->blob)) {
    squares += static_cast<double>(v) * v;
  }
  EXPECT_NEAR(std::sqrt(squares), 1.0, 1e-6);
}

TEST_F(CaptionEmbedding, PacksBytesLowestFirst) {
  EXPECT_EQ(pack_f32_le({1.0f, -2.5f}), std::string("\x00\x00\x80\x3f\x00\x00\x20\xc0", 8));
}

TEST_F(CaptionEmbedding, LoadsTheModelOncePerIdentifier) {
  const fs::path folder = dir() / "model";
  embedding::testing::copy_model("tiny_model", folder);
  use_model(folder.string());
  const auto [first, loaded] = embed("two cats");
  ASSERT_TRUE(first.has_value()) << loaded;

  // The files are gone, but the loaded model stays in use.
  fs::remove_all(folder);
  const auto [again, printed] = embed("two cats");
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(printed, "");
  EXPECT_EQ(again->blob, first->blob);

  // Another identifier replaces the cached model.
  const std::string cased = (embedding::testing::data_dir() / "tiny_model_cased").string();
  use_model(cased);
  const auto [second, quiet] = embed("two cats");
  ASSERT_TRUE(second.has_value()) << quiet;
  EXPECT_EQ(second->model, cased);
  EXPECT_EQ(second->dim, 64);

  // Each embedder keeps its own model: a new one must load it again.
  use_model(folder.string());
  CaptionEmbedder other(m_settings);
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(other.embed_text_to_f32_blob("two cats").has_value());
  EXPECT_THAT(::testing::internal::GetCapturedStdout(), StartsWith(k_disabled));
}

// An empty identifier is a choice, said once by the worker at its start:
// no embedding and no line per asset.
TEST_F(CaptionEmbedding, TheEmptyIdentifierChoosesNoEmbeddingsQuietly) {
  use_model("");
  for (int asset = 0; asset < 2; ++asset) {
    const auto [result, printed] = embed("a dog");
    EXPECT_FALSE(result.has_value());
    EXPECT_EQ(printed, "");
  }
}

TEST_F(CaptionEmbedding, UsesTheDefaultModelFromTheHubCacheWhenUnset) {
  const fs::path snapshot =
      dir() / "hub" / "models--sentence-transformers--all-MiniLM-L6-v2" / "snapshots" / "abc";
  embedding::testing::copy_model("tiny_model", snapshot);
  fs::create_directories(dir() / "hub" / "models--sentence-transformers--all-MiniLM-L6-v2" /
                         "refs");
  std::ofstream(dir() / "hub" / "models--sentence-transformers--all-MiniLM-L6-v2" / "refs" / "main")
      << "abc";
  const auto [result, printed] = embed("a dog");
  ASSERT_TRUE(result.has_value()) << printed;
  EXPECT_EQ(result->model, "sentence-transformers/all-MiniLM-L6-v2");
}

TEST_F(CaptionEmbedding, AFailedLoadClearsTheCacheAndIsRetriedNextCall) {
  const std::string good = (embedding::testing::data_dir() / "tiny_model").string();
  use_model(good);
  ASSERT_TRUE(embed("a dog").first.has_value());

  const fs::path folder = dir() / "later";
  fs::create_directories(folder);
  use_model(folder.string());
  const auto [missing, printed] = embed("a dog");
  EXPECT_FALSE(missing.has_value());
  EXPECT_EQ(printed,
            std::string(k_disabled) + "missing file: " + (folder / "config.json").string() + "\n");

  // Back to the first identifier: the cache was cleared, so it loads again
  // (silently); then the folder is filled and the next call loads it.
  use_model(good);
  EXPECT_EQ(embed("a dog").second, "");
  embedding::testing::copy_model("tiny_model", folder);
  use_model(folder.string());
  const auto [loaded, quiet] = embed("a dog");
  EXPECT_TRUE(loaded.has_value());
  EXPECT_EQ(quiet, "");
}

TEST_F(CaptionEmbedding, AnUnreachableModelPrintsTheDisabledLineEveryCall) {
  use_model("acme/not-cached");
  for (int asset = 0; asset < 2; ++asset) {
    const auto [result, printed] = embed("a dog");
    EXPECT_FALSE(result.has_value());
    EXPECT_THAT(printed, StartsWith(k_disabled));
    EXPECT_THAT(printed, HasSubstr("acme/not-cached is not in "));
  }
}

TEST_F(CaptionEmbedding, WeightsCutShortAfterLoadingFailTheEncodingOnly) {
  const fs::path folder = dir() / "cut";
  embedding::testing::copy_model("tiny_model", folder);
  use_model(folder.string());
  ASSERT_TRUE(embed("a dog").first.has_value());
  fs::resize_file(folder / "model.safetensors", 100);
  const auto [result, printed] = embed("a dog");
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(printed, "[worker] embedding failed: cannot read the embedding of token 2 from " +
                         (folder / "model.safetensors").string() + ": the file was cut short\n");
}

TEST_F(CaptionEmbedding, AnEncodingFailureKeepsTheModelCached) {
  const fs::path folder = dir() / "nan";
  embedding::testing::copy_model("tiny_model", folder);
  embedding::testing::fill_tensor(folder / "model.safetensors", "encoder.layer.0.output.dense.bias",
                                  std::nanf(""));
  use_model(folder.string());
  const auto [result, printed] = embed("a dog");
  EXPECT_FALSE(result.has_value());
  EXPECT_EQ(printed, "[worker] embedding failed: the model gave a vector with non-finite values\n");
  // The model stays loaded: with its files gone, encoding still fails
  // rather than loading.
  fs::remove_all(folder);
  EXPECT_EQ(embed("a cat").second,
            "[worker] embedding failed: the model gave a vector with non-finite values\n");
}

}  // namespace
}  // namespace lorvane::enrich
