// A loaded sentence-embedding model: texts in, one float32 vector per text.
//
// Loads a sentence-transformers model folder (see model_layout.hpp) whose
// transformer is a BERT encoder: config.json, vocab.txt with its tokenizer
// configuration, model.safetensors, and the pooling configuration. Weights
// are only ever read from safetensors: a folder whose weights exist only in
// pickled form (pytorch_model.bin, *.pt, *.pth, *.ckpt) is refused, since
// loading a pickle can run code.
//
// Encoding tokenises each text (cut at max_seq_length tokens, [CLS] and
// [SEP] included), runs the encoder, pools, and optionally normalises to
// unit length. The loaded model holds its encoder weights in memory (4 bytes
// per parameter; about 45 MB for all-MiniLM-L6-v2) and keeps the weights
// file open for the word-embedding rows it reads as tokens need them, until
// destroyed. Its answers are fixed once loaded; every method is const and
// thread-safe (calls of the batch path take turns, see encode_packed()).
//
// Two paths: encode_one() (and encode(), text by text) runs one text
// through the encoder, which suits the worker's one caption per asset;
// encode_packed() runs many texts together, their tokens packed into tall
// matrix products, which is several times faster per text when a whole
// library is re-embedded.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "worker/enrich/embedding/bert_encoder.hpp"
#include "worker/enrich/embedding/pooling.hpp"
#include "worker/enrich/embedding/wordpiece_tokenizer.hpp"

namespace lorvane::enrich::embedding {

enum class Normalize { no, yes };

class SentenceEncoder {
 public:
  // Loads the model in `folder`. Throws EmbeddingError saying what is wrong:
  // the missing file, the refused pickle, the tensor with the wrong shape,
  // the unsupported architecture or module.
  [[nodiscard]] static std::unique_ptr<SentenceEncoder> load(const std::filesystem::path& folder);

  // One vector of dimension() values per text, in order. Throws
  // EmbeddingError when the model gives a vector that is not finite.
  [[nodiscard]] std::vector<std::vector<float>> encode(const std::vector<std::string>& texts,
                                                       Normalize normalize) const;
  [[nodiscard]] std::vector<float> encode_one(std::string_view text, Normalize normalize) const;

  // The vectors of `texts`, one per text in order, by the batch path: the
  // texts are tokenised as token_ids() does and packed, whole texts at a
  // time, into passes of at most pass_tokens() tokens that run through the
  // encoder together (BertEncoder::forward_packed); each text is then pooled
  // and normalised on its own. Each vector equals encode_one()'s within
  // float rounding. The vectors are not checked: one with values that are
  // not finite comes back as it is, so that one text cannot fail the
  // others. The passes run in one workspace that the model keeps from the
  // first call on, at most pass_tokens() x (5 x hidden + intermediate)
  // floats (13.5 MiB for all-MiniLM-L6-v2) whatever the number of texts;
  // beyond it, a call holds the texts' ids and the vectors. Calls from
  // several threads take turns. Throws EmbeddingError when the encoder fails
  // (a word-embedding row that cannot be read).
  [[nodiscard]] std::vector<std::vector<float>> encode_packed(const std::vector<std::string>& texts,
                                                              Normalize normalize) const;

  // The most tokens one pass of encode_packed() runs: 1024, or
  // max_seq_length() when that is more, so that any text fits in one pass.
  [[nodiscard]] std::size_t pass_tokens() const;

  // The token ids a text is encoded from ([CLS] ... [SEP], cut to
  // max_seq_length()).
  [[nodiscard]] std::vector<std::int32_t> token_ids(std::string_view text) const;

  [[nodiscard]] std::size_t dimension() const;
  [[nodiscard]] std::size_t max_seq_length() const { return m_max_seq_length; }
  [[nodiscard]] const WordpieceTokenizer& tokenizer() const { return m_tokenizer; }
  [[nodiscard]] const BertConfig& encoder_config() const { return m_encoder.config(); }

 private:
  SentenceEncoder(WordpieceTokenizer tokenizer, BertEncoder encoder, PoolingConfig pooling,
                  std::size_t max_seq_length, bool lower_case_input);

  WordpieceTokenizer m_tokenizer;
  BertEncoder m_encoder;
  PoolingConfig m_pooling;
  std::size_t m_max_seq_length;
  bool m_lower_case_input;
  // The batch path's matrices, kept between calls.
  mutable std::mutex m_packed_mutex;
  mutable BertEncoder::Workspace m_packed_workspace;
};

}  // namespace lorvane::enrich::embedding
