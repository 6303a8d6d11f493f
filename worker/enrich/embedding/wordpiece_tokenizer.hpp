// BERT tokenisation of a text into the token ids a model takes.
//
// The vocabulary is a folder's vocab.txt, one token per line, the id being
// the line number from 0 (a repeated token keeps its last line). The options
// come from tokenizer_config.json and special_tokens_map.json, both
// optional, with BERT's defaults: lower-casing on, accent stripping following
// lower-casing unless "strip_accents" says otherwise, CJK ideographs split.
//
// The special tokens ([UNK], [SEP], [PAD], [CLS], [MASK] or the names the
// configuration gives) are first cut out of the text where they appear
// exactly, and stand for themselves. The text between them becomes words
// (basic_tokenizer.hpp), each word the longest
// vocabulary prefix and then the longest "##"-prefixed continuations; a word
// with a part not in the vocabulary, or longer than 100 characters, becomes
// the unknown token. The ids are [CLS], the pieces, [SEP], cut to a maximum
// length by dropping pieces from the end.
//
// Immutable after construction; const operations are thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "worker/enrich/embedding/basic_tokenizer.hpp"

namespace lorvane::enrich::embedding {

struct TokenizerOptions {
  bool lower_case = true;
  std::optional<bool> strip_accents;  // nothing: follow lower_case
  bool split_cjk = true;
  std::string unk_token = "[UNK]";
  std::string cls_token = "[CLS]";
  std::string sep_token = "[SEP]";
  std::string pad_token = "[PAD]";
  std::string mask_token = "[MASK]";
  std::size_t max_chars_per_word = 100;
  // The tokenizer's own length limit ("model_max_length"); nothing when the
  // configuration gives none or an effectively unlimited one.
  std::optional<std::int64_t> model_max_length;
};

// Reads tokenizer_config.json and special_tokens_map.json from `folder`;
// absent files leave the defaults. Throws EmbeddingError naming the file for
// a file that is not JSON or a member of the wrong kind.
[[nodiscard]] TokenizerOptions read_tokenizer_options(const std::filesystem::path& folder);

class WordpieceTokenizer {
 public:
  // Reads `vocab_file`. Throws EmbeddingError when it is missing or lacks
  // the unknown, CLS or SEP token.
  WordpieceTokenizer(const std::filesystem::path& vocab_file, TokenizerOptions options);

  // The word pieces of `text`, without [CLS] and [SEP].
  [[nodiscard]] std::vector<std::string> tokenize(std::string_view text) const;
  // The ids of `text`: [CLS], its pieces, [SEP], at most `max_length` ids
  // (`max_length` at least 2).
  [[nodiscard]] std::vector<std::int32_t> encode(std::string_view text,
                                                 std::size_t max_length) const;

  [[nodiscard]] std::size_t vocab_size() const { return m_tokens.size(); }
  // The token text of `id` (an id below vocab_size()).
  [[nodiscard]] const std::string& token(std::int32_t id) const { return m_tokens.at(id); }
  [[nodiscard]] const TokenizerOptions& options() const { return m_options; }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Table = std::unordered_map<std::string, std::int32_t, Hash, std::equal_to<>>;

  std::optional<std::int32_t> lookup(const Table& table, std::string_view piece) const;
  void append_pieces(const std::string& word, std::vector<std::int32_t>& out) const;
  // The ids of `text` without [CLS] and [SEP], stopping once `limit` ids are
  // there (the last word may pass it).
  std::vector<std::int32_t> piece_ids(std::string_view text, std::size_t limit) const;
  std::int32_t special_id(const std::string& token, const char* role) const;

  TokenizerOptions m_options;
  BasicTokenizerOptions m_basic;
  std::vector<std::string> m_tokens;
  Table m_words;          // tokens without the "##" prefix
  Table m_continuations;  // "##"-prefixed tokens, keyed without the prefix
  std::int32_t m_unk = 0;
  std::int32_t m_cls = 0;
  std::int32_t m_sep = 0;
  std::vector<std::pair<std::string, std::int32_t>> m_specials;  // those in the vocabulary
};

}  // namespace lorvane::enrich::embedding
