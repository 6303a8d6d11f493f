// The engine's batch path against its one-text path: texts of very different
// lengths packed together (one cut at the model's longest), batches of more
// tokens than one pass holds, both tiny models, with and without
// normalisation; and the packed encoder's refusals.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>

#include "tests/enrich/embedding_test_support.hpp"
#include "worker/enrich/caption_embedding.hpp"
#include "worker/enrich/embedding/bert_config.hpp"
#include "worker/enrich/embedding/bert_encoder.hpp"
#include "worker/enrich/embedding/embedding_error.hpp"
#include "worker/enrich/embedding/safetensors_reader.hpp"
#include "worker/enrich/embedding/sentence_encoder.hpp"
#include "worker/enrich/embedding/wide_loops.hpp"

namespace lorvane::enrich::embedding {
namespace {

using testing::data_dir;
using ::testing::HasSubstr;

const SentenceEncoder& model(const std::string& folder) {
  static std::map<std::string, std::unique_ptr<SentenceEncoder>> loaded;
  auto& slot = loaded[folder];
  if (!slot) {
    slot = SentenceEncoder::load(data_dir() / folder);
  }
  return *slot;
}

std::string repeated(const std::string& word, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) {
    out += word + " ";
  }
  return out;
}

// One word, a caption, one far past the model's longest (cut), an empty
// text, a middling one: lengths from 2 tokens to the most the model takes.
std::vector<std::string> mixed_lengths() {
  return {"dog", "a red car parked beside two cats on a bicycle",
          repeated("dog on a red bicycle", 30), "", "Two CATS, café au lait; 東京 at night!"};
}

// More tokens than one pass of 1024 holds, in texts of assorted lengths, so
// that the batch runs in several passes and a pass ends mid-list.
std::vector<std::string> several_passes() {
  std::vector<std::string> out;
  for (int i = 0; i < 150; ++i) {
    out.push_back(repeated("a dog on a red bicycle", 1 + i % 7));
  }
  return out;
}

struct PackedCase {
  std::string name;
  std::string model;
  std::vector<std::string> texts;
  Normalize normalize = Normalize::yes;
};

class SentenceEncoderPacked : public ::testing::TestWithParam<PackedCase> {};

TEST_P(SentenceEncoderPacked, EachVectorEqualsTheOneTextPathWithin1e6PerElement) {
  const PackedCase& c = GetParam();
  const SentenceEncoder& m = model(c.model);
  const std::vector<std::vector<float>> packed = m.encode_packed(c.texts, c.normalize);
  ASSERT_EQ(packed.size(), c.texts.size());
  for (std::size_t t = 0; t < c.texts.size(); ++t) {
    const std::vector<float> alone = m.encode_one(c.texts[t], c.normalize);
    ASSERT_EQ(packed[t].size(), alone.size()) << "text " << t;
    for (std::size_t i = 0; i < alone.size(); ++i) {
      ASSERT_NEAR(packed[t][i], alone[i], 1e-6)
          << "text " << t << " (" << c.texts[t] << ") element " << i;
    }
  }
}

// The cases are what their names say: the mixed batch holds a text cut at
// the model's longest and one of two tokens; the long batch needs more than
// two passes.
TEST_P(SentenceEncoderPacked, CasesCoverWhatTheyClaim) {
  const PackedCase& c = GetParam();
  const SentenceEncoder& m = model(c.model);
  std::size_t total = 0;
  std::size_t longest = 0;
  std::size_t shortest = m.max_seq_length();
  for (const std::string& text : c.texts) {
    const std::size_t n = m.token_ids(text).size();
    total += n;
    longest = std::max(longest, n);
    shortest = std::min(shortest, n);
  }
  EXPECT_EQ(longest, m.max_seq_length());
  if (c.texts.size() > 10) {
    EXPECT_GT(total, 2 * m.pass_tokens());
  } else {
    EXPECT_EQ(shortest, 2u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    TinyModels, SentenceEncoderPacked,
    ::testing::Values(
        PackedCase{"MixedLengths", "tiny_model", mixed_lengths()},
        PackedCase{"MixedLengthsNotNormalised", "tiny_model", mixed_lengths(), Normalize::no},
        PackedCase{"MixedLengthsClsAndMaxPooling", "tiny_model_cased", mixed_lengths()},
        PackedCase{"SeveralPasses", "tiny_model", several_passes()},
        PackedCase{"SeveralPassesClsAndMaxPooling", "tiny_model_cased", several_passes()}),
    [](const ::testing::TestParamInfo<PackedCase>& info) { return info.param.name; });

TEST(SentenceEncoderPacked, AnEmptyListGivesNoVectors) {
  EXPECT_TRUE(model("tiny_model").encode_packed({}, Normalize::yes).empty());
}

TEST(SentenceEncoderPacked, APassHoldsAtLeastTheLongestText) {
  EXPECT_EQ(model("tiny_model").pass_tokens(), 1024u);
}

// The stored form of a batch: each blob unpacks to the one-text path's
// vector under the model name given.
TEST(EmbedCaptions, GivesEachCaptionTheStoredFormOfItsVector) {
  const SentenceEncoder& m = model("tiny_model");
  const std::vector<std::string> texts = mixed_lengths();
  const std::vector<CaptionEmbeddingResult> results = embed_captions(m, "the-model", texts);
  ASSERT_EQ(results.size(), texts.size());
  for (std::size_t t = 0; t < texts.size(); ++t) {
    ASSERT_TRUE(results[t].embedding) << results[t].error;
    const CaptionEmbedding alone = embed_caption(m, "the-model", texts[t]);
    EXPECT_EQ(results[t].embedding->model, "the-model");
    EXPECT_EQ(results[t].embedding->dim, alone.dim);
    ASSERT_EQ(results[t].embedding->blob.size(), alone.blob.size());
    for (std::size_t i = 0; i < alone.blob.size(); i += 4) {
      float packed = 0;
      float one = 0;
      std::memcpy(&packed, results[t].embedding->blob.data() + i, 4);
      std::memcpy(&one, alone.blob.data() + i, 4);
      EXPECT_NEAR(packed, one, 1e-6) << "text " << t << " element " << i / 4;
    }
  }
}

// The batch path's GELU against the float formula the one-text path runs:
// within a few units in the last place (and 1e-7 where the result is about
// 0), over the whole range a hidden value takes and past the point where
// erf is 1; a NaN stays a NaN.
TEST(WideGelu, MatchesTheOneTextFormula) {
  std::vector<float> values;
  for (float x = -12.0f; x <= 12.0f; x += 1.0f / 4096.0f) {
    values.push_back(x);
  }
  for (float x : {0.0f, -0.0f, 1e-30f, -1e-30f, 100.0f, -100.0f, 3.0e38f}) {
    values.push_back(x);
  }
  std::vector<float> wide = values;
  gelu_erf_wide(wide);
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float x = values[i];
    const float exact = 0.5f * x * (1.0f + std::erf(x * std::numbers::sqrt2_v<float> / 2.0f));
    const float ulp = std::nextafter(std::fabs(exact), INFINITY) - std::fabs(exact);
    ASSERT_LE(std::fabs(wide[i] - exact), std::max(4 * ulp, 1e-7f)) << "GELU(" << x << ")";
  }
  std::vector<float> nan = {std::nanf("")};
  gelu_erf_wide(nan);
  EXPECT_TRUE(std::isnan(nan[0]));
}

// The batch path's layer norm against the plain formula in long double, on
// rows whose width is and is not a multiple of its eight running sums.
TEST(WideLayerNorm, NormalisesEachRowLikeThePlainFormula) {
  for (const std::size_t width : {1u, 5u, 8u, 13u, 384u}) {
    SCOPED_TRACE("width " + std::to_string(width));
    constexpr std::size_t k_rows = 3;
    std::vector<float> x(k_rows * width);
    std::vector<float> weight(width);
    std::vector<float> bias(width);
    for (std::size_t i = 0; i < x.size(); ++i) {
      x[i] = static_cast<float>(std::sin(0.7 * static_cast<double>(i)) * 3.0 +
                                static_cast<double>(i % 5));
    }
    for (std::size_t c = 0; c < width; ++c) {
      weight[c] = 0.5f + static_cast<float>(c % 3);
      bias[c] = static_cast<float>(c % 4) * 0.25f - 0.5f;
    }
    std::vector<float> wide = x;
    layer_norm_wide(wide.data(), k_rows, weight, bias, 1e-12);
    for (std::size_t r = 0; r < k_rows; ++r) {
      long double mean = 0;
      for (std::size_t c = 0; c < width; ++c) {
        mean += x[r * width + c];
      }
      mean /= static_cast<long double>(width);
      long double var = 0;
      for (std::size_t c = 0; c < width; ++c) {
        var += (x[r * width + c] - mean) * (x[r * width + c] - mean);
      }
      var /= static_cast<long double>(width);
      for (std::size_t c = 0; c < width; ++c) {
        const auto expected = static_cast<float>(
            (x[r * width + c] - mean) / std::sqrt(var + 1e-12L) * weight[c] + bias[c]);
        ASSERT_NEAR(wide[r * width + c], expected, 1e-6) << "row " << r << " value " << c;
      }
    }
  }
}

struct RefusedBatch {
  std::string name;
  std::vector<std::int32_t> ids;
  std::vector<std::size_t> lengths;
  std::string message;
};

class BertEncoderPackedRefuses : public ::testing::TestWithParam<RefusedBatch> {};

TEST_P(BertEncoderPackedRefuses, WithTheReason) {
  const auto folder = data_dir() / "tiny_model";
  const BertConfig config = read_bert_config(folder / "config.json");
  SafetensorsReader weights(folder / "model.safetensors");
  const BertEncoder encoder(config, weights);
  const RefusedBatch& c = GetParam();
  EXPECT_THAT([&] { (void)encoder.forward_packed(c.ids, c.lengths); },
              ::testing::ThrowsMessage<EmbeddingError>(HasSubstr(c.message)));
}

INSTANTIATE_TEST_SUITE_P(
    TinyModel, BertEncoderPackedRefuses,
    ::testing::Values(RefusedBatch{"NoSequence", {}, {}, "cannot encode an empty batch"},
                      RefusedBatch{"AnEmptySequence",
                                   {2, 5, 3},
                                   {3, 0},
                                   "cannot encode 0 tokens: the model takes 1 to 64"},
                      RefusedBatch{"ASequencePastThePositions",
                                   std::vector<std::int32_t>(70, 5),
                                   {3, 67},
                                   "cannot encode 67 tokens: the model takes 1 to 64"},
                      RefusedBatch{"LengthsShortOfTheIds",
                                   {2, 5, 3, 2, 3},
                                   {3, 1},
                                   "the sequences' lengths add up to 4, not to the 5 tokens given"},
                      RefusedBatch{"AnIdOutsideTheVocabulary",
                                   {2, 5, 3, 2, 999, 3},
                                   {3, 3},
                                   "token id 999 is outside the vocabulary"}),
    [](const ::testing::TestParamInfo<RefusedBatch>& info) { return info.param.name; });

}  // namespace
}  // namespace lorvane::enrich::embedding
