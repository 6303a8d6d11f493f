// The engine's vectors against the reference written by
// scripts/make_test_model.py (an independent tokenizer and encoder in
// Python and numpy), on two tiny models that differ in casing, accent and
// CJK options, pooling, weight dtype, tensor names and folder layout.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>

#include "tests/enrich/embedding_test_support.hpp"
#include "worker/common/json_reader.hpp"
#include "worker/enrich/embedding/bert_config.hpp"
#include "worker/enrich/embedding/bert_encoder.hpp"
#include "worker/enrich/embedding/embedding_error.hpp"
#include "worker/enrich/embedding/model_files.hpp"
#include "worker/enrich/embedding/pooling.hpp"
#include "worker/enrich/embedding/safetensors_reader.hpp"
#include "worker/enrich/embedding/sentence_encoder.hpp"

namespace lorvane::enrich::embedding {
namespace {

using testing::data_dir;

// One expected result from the reference file: the model folder, the input text, its token ids and
// its normalised vector.
struct ReferenceCase {
  std::string model;
  std::string text;
  std::vector<std::int32_t> ids;
  std::vector<float> vector;
};

// The reference file is expected to hold, for each model, a folder and a list of cases, and for
// each case a text, its ids and its vector; every case of every model becomes one test parameter.
std::vector<ReferenceCase> reference_cases() {
  const JsonValue doc = read_json_file(data_dir() / "tiny_model_reference.json");
  std::vector<ReferenceCase> out;
  for (const JsonValue& model : doc.find("models")->as_array()) {
    for (const JsonValue& c : model.find("cases")->as_array()) {
      ReferenceCase rc;
      rc.model = model.find("folder")->as_string();
      rc.text = c.find("text")->as_string();
      for (const JsonValue& id : c.find("ids")->as_array()) {
        rc.ids.push_back(static_cast<std::int32_t>(id.as_int()));
      }
      for (const JsonValue& v : c.find("vector")->as_array()) {
        // A JSON number written without a fraction, such as 0, is parsed as an integer, so both
        // kinds are accepted.
        rc.vector.push_back(static_cast<float>(v.is_integer() ? v.as_int() : v.as_double()));
      }
      out.push_back(std::move(rc));
    }
  }
  return out;
}

// Each folder is loaded once for the whole test binary and kept in a function-local static map, so
// every parameterised case of one model shares one encoder.
const SentenceEncoder& model(const std::string& folder) {
  static std::map<std::string, std::unique_ptr<SentenceEncoder>> loaded;
  auto& slot = loaded[folder];
  if (!slot) {
    slot = SentenceEncoder::load(data_dir() / folder);
  }
  return *slot;
}

class SentenceEncoderReference : public ::testing::TestWithParam<ReferenceCase> {};

TEST_P(SentenceEncoderReference, TokenIdsMatch) {
  const ReferenceCase& c = GetParam();
  EXPECT_EQ(model(c.model).token_ids(c.text), c.ids) << c.text;
}

TEST_P(SentenceEncoderReference, VectorMatchesWithin1e5PerElement) {
  const ReferenceCase& c = GetParam();
  const std::vector<float> v = model(c.model).encode_one(c.text, Normalize::yes);
  ASSERT_EQ(v.size(), c.vector.size()) << c.text;
  for (std::size_t i = 0; i < v.size(); ++i) {
    EXPECT_NEAR(v[i], c.vector[i], 1e-5) << c.text << " element " << i;
  }
}

TEST_P(SentenceEncoderReference, VectorHasUnitLength) {
  const ReferenceCase& c = GetParam();
  const std::vector<float> v = model(c.model).encode_one(c.text, Normalize::yes);
  double squares = 0.0;
  for (float x : v) {
    squares += static_cast<double>(x) * x;
  }
  EXPECT_NEAR(std::sqrt(squares), 1.0, 1e-6) << c.text;
}

// reference_cases runs when the suite is registered, before any test starts; each test is named by
// folder and index, for example tiny_model_0.
INSTANTIATE_TEST_SUITE_P(TinyModels, SentenceEncoderReference,
                         ::testing::ValuesIn(reference_cases()),
                         [](const ::testing::TestParamInfo<ReferenceCase>& info) {
                           return info.param.model + "_" + std::to_string(info.index);
                         });

TEST(SentenceEncoder, CutsALongCaptionAtMaxSeqLength) {
  const SentenceEncoder& m = model("tiny_model");
  ASSERT_EQ(m.max_seq_length(), 32u);
  std::string caption;
  // Forty copies of dog would need 42 ids once CLS and SEP are added; the cut keeps CLS, 30 dogs
  // and SEP, 32 in all.
  for (int i = 0; i < 40; ++i) {
    caption += "dog ";
  }
  const std::vector<std::int32_t> ids = m.token_ids(caption);
  ASSERT_EQ(ids.size(), 32u);
  EXPECT_EQ(m.tokenizer().token(ids.front()), "[CLS]");
  EXPECT_EQ(m.tokenizer().token(ids[30]), "dog");
  EXPECT_EQ(m.tokenizer().token(ids.back()), "[SEP]");
}

TEST(SentenceEncoder, DimensionCountsEveryPoolingMode) {
  EXPECT_EQ(model("tiny_model").dimension(), 32u);             // mean
  EXPECT_EQ(model("tiny_model_cased").dimension(), 64u);       // CLS + max
  EXPECT_EQ(model("tiny_model_cased").max_seq_length(), 24u);  // tokenizer's model_max_length
}

TEST(SentenceEncoder, EncodesEachTextOfAList) {
  const SentenceEncoder& m = model("tiny_model");
  const auto vectors = m.encode({"a red car", "two cats"}, Normalize::yes);
  ASSERT_EQ(vectors.size(), 2u);
  // EXPECT_EQ compares the floats exactly, so the batch path must give bit-identical vectors to
  // encoding each text alone.
  EXPECT_EQ(vectors[0], m.encode_one("a red car", Normalize::yes));
  EXPECT_EQ(vectors[1], m.encode_one("two cats", Normalize::yes));
  EXPECT_NE(vectors[0], vectors[1]);
}

// Padding behind the mask must change neither the real tokens' states nor
// the pooled vector: no token attends to it and pooling skips it.
TEST(BertEncoder, MaskedPaddingLeavesRealTokensUnchanged) {
  const auto folder = data_dir() / "tiny_model";
  const BertConfig config = read_bert_config(folder / "config.json");
  SafetensorsReader weights(folder / "model.safetensors");
  const BertEncoder encoder(config, weights);
  const std::vector<std::int32_t> ids = model("tiny_model").token_ids("a dog on a red bicycle");
  // Every real token is marked 1; the five ids appended below are 0 both as ids and in the mask.
  const std::vector<std::uint8_t> mask(ids.size(), 1);
  std::vector<std::int32_t> padded = ids;
  std::vector<std::uint8_t> padded_mask = mask;
  padded.resize(ids.size() + 5, 0);
  padded_mask.resize(ids.size() + 5, 0);

  const auto plain = encoder.forward(ids, mask);
  const auto with_padding = encoder.forward(padded, padded_mask);
  const std::size_t h = static_cast<std::size_t>(config.hidden_size);
  // Only the first plain.size() values, the states of the real tokens, are compared; the states of
  // the padded rows themselves are not checked.
  for (std::size_t i = 0; i < plain.size(); ++i) {
    EXPECT_NEAR(with_padding[i], plain[i], 1e-5) << "value " << i;
  }
  // The default PoolingConfig and two other flag combinations, each pooled once without and once
  // with the padding.
  for (const PoolingConfig& pooling : {PoolingConfig{}, PoolingConfig{true, true, false, false},
                                       PoolingConfig{false, false, false, true}}) {
    const auto a = pool(pooling, plain, mask, h);
    const auto b = pool(pooling, with_padding, padded_mask, h);
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_NEAR(b[i], a[i], 1e-5) << "pooled value " << i;
    }
  }
}

TEST(BertEncoder, RefusesIdsOutsideTheVocabularyAndEmptyInput) {
  const auto folder = data_dir() / "tiny_model";
  const BertConfig config = read_bert_config(folder / "config.json");
  SafetensorsReader weights(folder / "model.safetensors");
  const BertEncoder encoder(config, weights);
  // vocab_size is one past the last valid id, so it is the smallest id that must be refused; 2
  // stands beside it as an id in range.
  const std::vector<std::int32_t> bad{2, static_cast<std::int32_t>(config.vocab_size)};
  const std::vector<std::uint8_t> mask(2, 1);
  EXPECT_THAT(
      [&] { (void)encoder.forward(bad, mask); },
      ::testing::ThrowsMessage<EmbeddingError>(::testing::HasSubstr("outside the vocabulary")));
  // An empty sequence is refused outright rather than pooled over zero tokens.
  EXPECT_THAT(
      [&] { (void)encoder.forward({}, {}); },
      ::testing::ThrowsMessage<EmbeddingError>(::testing::HasSubstr("cannot encode 0 tokens")));
}

}  // namespace
}  // namespace lorvane::enrich::embedding
