/*
 * Loads a sentence-transformers folder and turns texts into vectors. load() reads the layout, the
 * BERT config, the tokenizer options and vocab, and picks the sequence length. It then opens the
 * safetensors weights and builds the encoder and pooling; the constructor only moves these in.
 * Both encoding paths get ids from token_ids(), so lower-casing and the length cut agree.
 * encode_one() runs one text through forward() and rejects non-finite results. encode_packed()
 * tokenises first, then runs passes of concatenated whole texts under a mutex that guards the
 * shared workspace, and pools each text's rows separately.
 */
#include "worker/enrich/embedding/sentence_encoder.hpp"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "worker/common/text.hpp"
#include "worker/enrich/embedding/blas_threads.hpp"
#include "worker/enrich/embedding/embedding_error.hpp"
#include "worker/enrich/embedding/model_layout.hpp"
#include "worker/enrich/embedding/safetensors_reader.hpp"

namespace lorvane::enrich::embedding {

namespace {

// Tokens per pass of the batch path: tall enough that the dense layers' products run near the
// machine's matrix-product rate, small enough to keep a pass's working memory to a few MiB.
constexpr std::size_t k_pass_tokens = 1024;

// The weights file of a transformer folder, refusing pickled weights.
std::filesystem::path weights_file(const std::filesystem::path& folder) {
  // model.safetensors is checked first, so a folder holding both it and a pickle loads from
  // safetensors; a pickle is refused only when no safetensors file exists. With an error_code, a
  // filesystem error reads as "not there" instead of throwing.
  const auto safetensors = folder / "model.safetensors";
  std::error_code ec;
  if (std::filesystem::is_regular_file(safetensors, ec)) {
    return safetensors;
  }
  for (const char* pickled : {"pytorch_model.bin", "model.pt", "model.pth", "model.ckpt"}) {
    if (std::filesystem::exists(folder / pickled, ec)) {
      throw EmbeddingError("refusing pickled weights " + (folder / pickled).string() +
                           " (loading a pickle can run code); the folder has no model.safetensors");
    }
  }
  if (std::filesystem::exists(folder / "model.safetensors.index.json", ec)) {
    throw EmbeddingError("sharded weights are not supported: " +
                         (folder / "model.safetensors.index.json").string());
  }
  throw EmbeddingError("missing file: " + safetensors.string());
}

// An explicit max_seq_length wins. Otherwise model_max_length can only shorten the position
// table's length. With a table of 512: model_max_length 128 gives 128, and max_seq_length 1000 is
// cut to 512 on return.
std::size_t choose_max_seq_length(const SentenceBertConfig& st, const TokenizerOptions& tok,
                                  const BertConfig& bert) {
  std::int64_t length = bert.max_position_embeddings;
  if (st.max_seq_length) {
    length = *st.max_seq_length;
  } else if (tok.model_max_length) {
    length = std::min(length, *tok.model_max_length);
  }
  // This check runs before the cast to size_t, so a zero or negative setting is reported here
  // instead of wrapping. A length of 2 is allowed and leaves room for no pieces.
  if (length < 2) {
    throw EmbeddingError("max_seq_length " + std::to_string(length) +
                         " leaves no room for [CLS] and [SEP]");
  }
  // Positions beyond the table do not exist: a longer setting is cut to it.
  return static_cast<std::size_t>(std::min(length, bert.max_position_embeddings));
}

}  // namespace

std::unique_ptr<SentenceEncoder> SentenceEncoder::load(const std::filesystem::path& folder) {
  std::error_code ec;
  if (!std::filesystem::is_directory(folder, ec)) {
    throw EmbeddingError("model folder not found: " + folder.string());
  }
  const ModelLayout layout = read_model_layout(folder);
  const auto transformer = join_relative(folder, layout.transformer_path);
  const BertConfig config = read_bert_config(transformer / "config.json");
  const SentenceBertConfig st = read_sentence_bert_config(transformer);
  TokenizerOptions options = read_tokenizer_options(transformer);
  WordpieceTokenizer tokenizer(transformer / "vocab.txt", options);
  // Token ids run from 0 to vocab_size() - 1. A longer vocab.txt would yield ids at or beyond
  // config.json's vocab_size.
  if (tokenizer.vocab_size() > static_cast<std::size_t>(config.vocab_size)) {
    throw EmbeddingError(
        (transformer / "vocab.txt").string() + " has " + std::to_string(tokenizer.vocab_size()) +
        " tokens, config.json's vocab_size is " + std::to_string(config.vocab_size));
  }
  const std::size_t max_len = choose_max_seq_length(st, options, config);
  const auto weights_path = weights_file(transformer);
  SafetensorsReader weights(weights_path);
  BertEncoder encoder(config, weights);
  // Without a pooling module, the default-constructed PoolingConfig is used.
  PoolingConfig pooling;
  if (layout.pooling_path) {
    pooling = read_pooling_config(join_relative(folder, *layout.pooling_path) / "config.json",
                                  config.hidden_size);
  }
  use_single_blas_thread();
  return std::unique_ptr<SentenceEncoder>(new SentenceEncoder(
      std::move(tokenizer), std::move(encoder), pooling, max_len, st.do_lower_case));
}

SentenceEncoder::SentenceEncoder(WordpieceTokenizer tokenizer, BertEncoder encoder,
                                 PoolingConfig pooling, std::size_t max_seq_length,
                                 bool lower_case_input)
    : m_tokenizer(std::move(tokenizer)),
      m_encoder(std::move(encoder)),
      m_pooling(pooling),
      m_max_seq_length(max_seq_length),
      m_lower_case_input(lower_case_input) {}

std::size_t SentenceEncoder::dimension() const {
  // Hidden size times the number of pooling modes: 384 hidden gives 384 with one mode and 768 with
  // two.
  return static_cast<std::size_t>(m_encoder.config().hidden_size) * m_pooling.mode_count();
}

std::vector<std::int32_t> SentenceEncoder::token_ids(std::string_view text) const {
  // This follows the sentence-transformers config's do_lower_case, apart from the tokenizer's own
  // lower_case option.
  if (m_lower_case_input) {
    return m_tokenizer.encode(to_lower(text), m_max_seq_length);
  }
  return m_tokenizer.encode(text, m_max_seq_length);
}

std::vector<float> SentenceEncoder::encode_one(std::string_view text, Normalize normalize) const {
  const std::vector<std::int32_t> ids = token_ids(text);
  // One text has no padding, so every position is marked as a real token.
  const std::vector<std::uint8_t> mask(ids.size(), 1);
  const std::vector<float> hidden = m_encoder.forward(ids, mask);
  std::vector<float> vector =
      pool(m_pooling, hidden, mask, static_cast<std::size_t>(m_encoder.config().hidden_size));
  if (normalize == Normalize::yes) {
    normalize_l2(vector);
  }
  // A NaN survives normalisation, so the check comes after it. Only this path checks;
  // encode_packed() returns vectors as they are.
  if (!std::all_of(vector.begin(), vector.end(), [](float v) { return std::isfinite(v); })) {
    throw EmbeddingError("the model gave a vector with non-finite values");
  }
  return vector;
}

std::vector<std::vector<float>> SentenceEncoder::encode(const std::vector<std::string>& texts,
                                                        Normalize normalize) const {
  std::vector<std::vector<float>> out;
  out.reserve(texts.size());
  for (const std::string& text : texts) {
    // The first non-finite vector throws out of encode_one(), and the vectors built so far are
    // lost with it.
    out.push_back(encode_one(text, normalize));
  }
  return out;
}

std::size_t SentenceEncoder::pass_tokens() const {
  // At least max_seq_length, so a text of the longest allowed length fits one pass. A length of
  // 512 gives 1024, and 2048 gives 2048.
  return std::max(k_pass_tokens, m_max_seq_length);
}

std::vector<std::vector<float>> SentenceEncoder::encode_packed(
    const std::vector<std::string>& texts, Normalize normalize) const {
  const auto h = static_cast<std::size_t>(m_encoder.config().hidden_size);
  const std::size_t budget = pass_tokens();
  std::vector<std::vector<std::int32_t>> ids;
  ids.reserve(texts.size());
  // Tokenising happens before the lock is taken, so threads wait on each other only for the
  // encoder passes.
  for (const std::string& text : texts) {
    ids.push_back(token_ids(text));
  }
  std::vector<std::vector<float>> out;
  out.reserve(texts.size());
  // The workspace is mutable state shared by const calls. This lock makes concurrent calls run
  // their passes one after another.
  const std::lock_guard lock(m_packed_mutex);
  std::size_t first = 0;
  while (first < ids.size()) {
    // Whole texts, in order, up to the pass's budget (the first always fits).
    std::vector<std::int32_t> packed;
    std::vector<std::size_t> lengths;
    std::size_t end = first;
    // With a budget of 1024 and texts of 600, 300 and 200 ids, the first pass takes 600 + 300 =
    // 900. Adding 200 would make 1100, so that text starts the second pass.
    while (end < ids.size() && (end == first || packed.size() + ids[end].size() <= budget)) {
      packed.insert(packed.end(), ids[end].begin(), ids[end].end());
      lengths.push_back(ids[end].size());
      ++end;
    }
    // Rows come back text after text in packing order, with h floats per token.
    const std::span<const float> hidden =
        m_encoder.forward_packed(packed, lengths, m_packed_workspace);
    std::size_t row = 0;
    for (const std::size_t length : lengths) {
      const std::vector<std::uint8_t> mask(length, 1);
      // `row` counts the tokens of earlier texts in this pass. With lengths 5 and 7, the second
      // text's rows are 5 to 11, floats 5h to 12h.
      std::vector<float> vector = pool(m_pooling, hidden.subspan(row * h, length * h), mask, h);
      if (normalize == Normalize::yes) {
        normalize_l2(vector);
      }
      out.push_back(std::move(vector));
      row += length;
    }
    // Each pass appends its vectors in text order, so `out` lines up with `texts`.
    first = end;
  }
  return out;
}

}  // namespace lorvane::enrich::embedding
