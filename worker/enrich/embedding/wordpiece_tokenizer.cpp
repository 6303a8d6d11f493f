/*
 * Builds the WordPiece vocabulary from vocab.txt and the tokenizer options from
 * tokenizer_config.json and special_tokens_map.json, then turns text into ids. piece_ids() cuts
 * the text at special tokens and passes the plain spans through basic_tokenize. It splits each
 * word by greedy longest match in append_pieces(). encode() wraps the pieces in the CLS and SEP
 * ids within max_length, and tokenize() maps ids back to vocab strings. A word's first piece is
 * looked up among whole vocab lines, and its later pieces among "##" lines with the prefix
 * removed.
 */
#include "worker/enrich/embedding/wordpiece_tokenizer.hpp"

#include <limits>

#include "worker/enrich/embedding/embedding_error.hpp"
#include "worker/enrich/embedding/model_files.hpp"

namespace lorvane::enrich::embedding {

namespace {

constexpr std::string_view k_continuation = "##";

// A special token is written as its text or as {"content": text, ...}.
void read_special(const JsonValue& doc, const char* key, std::string& out,
                  const std::string& file) {
  // A missing or null key leaves `out` at the value it already holds.
  const JsonValue* value = doc.find(key);
  if (value == nullptr || value->is_null()) {
    return;
  }
  if (value->is_object()) {
    // In the object form, "content" must be present and a string, or the error below is thrown.
    value = value->find("content");
  }
  if (value == nullptr || !value->is_string()) {
    throw EmbeddingError(file + ": \"" + std::string(key) + "\" must be a token text");
  }
  out = value->as_string();
}

// Code-point boundaries of `word` as byte offsets, the end included.
std::vector<std::size_t> boundaries(const std::string& word) {
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < word.size(); ++i) {
    // UTF-8 continuation bytes have the form 10xxxxxx; any other byte starts a code point. "né" as
    // the bytes n, C3, A9 gives {0, 1, 3}.
    if ((static_cast<unsigned char>(word[i]) & 0xC0) != 0x80) {
      out.push_back(i);
    }
  }
  out.push_back(word.size());
  return out;
}

}  // namespace

TokenizerOptions read_tokenizer_options(const std::filesystem::path& folder) {
  TokenizerOptions o;
  const auto config_path = folder / "tokenizer_config.json";
  // When the file is absent, the defaults of TokenizerOptions stay.
  if (auto doc = read_optional_json_file(config_path)) {
    const std::string file = config_path.string();
    if (!doc->is_object()) {
      throw EmbeddingError(file + ": not a JSON object");
    }
    o.lower_case = json_bool(*doc, "do_lower_case", true, file);
    // When strip_accents is absent or null, it stays unset, and the constructor then falls back to
    // the lower_case setting.
    if (const JsonValue* v = doc->find("strip_accents"); v != nullptr && !v->is_null()) {
      o.strip_accents = json_bool(*doc, "strip_accents", false, file);
    }
    o.split_cjk = json_bool(*doc, "tokenize_chinese_chars", true, file);
    const std::int64_t limit = json_int(*doc, "model_max_length", 0, file);
    // A limit that is zero or below, or at or above 2^40, is ignored, and model_max_length stays
    // unset.
    if (limit > 0 && limit < (std::int64_t{1} << 40)) {
      o.model_max_length = limit;
    }
    read_special(*doc, "unk_token", o.unk_token, file);
    read_special(*doc, "cls_token", o.cls_token, file);
    read_special(*doc, "sep_token", o.sep_token, file);
    read_special(*doc, "pad_token", o.pad_token, file);
    read_special(*doc, "mask_token", o.mask_token, file);
  }
  // This file is read second, so each special token it names overrides the one from
  // tokenizer_config.json.
  const auto map_path = folder / "special_tokens_map.json";
  if (auto doc = read_optional_json_file(map_path)) {
    const std::string file = map_path.string();
    if (!doc->is_object()) {
      throw EmbeddingError(file + ": not a JSON object");
    }
    read_special(*doc, "unk_token", o.unk_token, file);
    read_special(*doc, "cls_token", o.cls_token, file);
    read_special(*doc, "sep_token", o.sep_token, file);
    read_special(*doc, "pad_token", o.pad_token, file);
    read_special(*doc, "mask_token", o.mask_token, file);
  }
  return o;
}

WordpieceTokenizer::WordpieceTokenizer(const std::filesystem::path& vocab_file,
                                       TokenizerOptions options)
    : m_options(std::move(options)) {
  m_basic.lower_case = m_options.lower_case;
  // With lower-casing on and no strip_accents given, accents are stripped.
  m_basic.strip_accents = m_options.strip_accents.value_or(m_options.lower_case);
  m_basic.split_cjk = m_options.split_cjk;

  const std::string text = read_text_file(vocab_file);
  std::size_t pos = 0;
  // Each line is a token, and its id is its zero-based line number. A final newline adds no empty
  // token because the loop ends at the text's end. An empty line in the middle takes an id as the
  // empty string.
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    const bool last = end == std::string::npos;
    std::string token = text.substr(pos, last ? std::string::npos : end - pos);
    pos = last ? text.size() : end + 1;
    // Files with CRLF line ends keep no trailing carriage return in their tokens.
    if (!token.empty() && token.back() == '\r') {
      token.pop_back();
    }
    // Ids must fit in int32.
    if (m_tokens.size() >= static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      throw EmbeddingError(vocab_file.string() + ": too many tokens");
    }
    const auto id = static_cast<std::int32_t>(m_tokens.size());
    // A line such as "##ing" goes into both tables: as "ing" among continuations and as "##ing"
    // among words. insert_or_assign means a repeated line keeps its last id.
    if (token.starts_with(k_continuation)) {
      m_continuations.insert_or_assign(token.substr(k_continuation.size()), id);
    }
    m_words.insert_or_assign(token, id);
    m_tokens.push_back(std::move(token));
  }
  // The unknown, CLS and SEP tokens must be in the vocabulary or loading throws. Pad and mask are
  // only matched when present.
  m_unk = special_id(m_options.unk_token, "unknown");
  m_cls = special_id(m_options.cls_token, "CLS");
  m_sep = special_id(m_options.sep_token, "SEP");
  // Only specials that are non-empty and found in the vocabulary are cut out of input text.
  for (const std::string* token : {&m_options.unk_token, &m_options.sep_token, &m_options.pad_token,
                                   &m_options.cls_token, &m_options.mask_token}) {
    auto it = m_words.find(*token);
    if (!token->empty() && it != m_words.end()) {
      m_specials.emplace_back(*token, it->second);
    }
  }
}

std::int32_t WordpieceTokenizer::special_id(const std::string& token, const char* role) const {
  auto it = m_words.find(token);
  if (it == m_words.end()) {
    throw EmbeddingError("vocab.txt lacks the " + std::string(role) + " token " + token);
  }
  return it->second;
}

std::optional<std::int32_t> WordpieceTokenizer::lookup(const Table& table,
                                                       std::string_view piece) const {
  auto it = table.find(piece);
  if (it == table.end()) {
    return std::nullopt;
  }
  return it->second;
}

void WordpieceTokenizer::append_pieces(const std::string& word,
                                       std::vector<std::int32_t>& out) const {
  const std::vector<std::size_t> cuts = boundaries(word);
  const std::size_t chars = cuts.size() - 1;
  // A word longer than max_chars_per_word code points becomes a single unknown id without being
  // searched.
  if (chars > m_options.max_chars_per_word) {
    out.push_back(m_unk);
    return;
  }
  const std::size_t first = out.size();
  std::size_t start = 0;
  while (start < chars) {
    std::optional<std::int32_t> found;
    // Greedy longest match: the whole rest of the word is tried first, then one code point shorter
    // each time. With "play" and "##ing" in the vocabulary, "playing" gives play, ##ing.
    std::size_t end = chars;
    for (; end > start; --end) {
      const std::string_view piece(word.data() + cuts[start], cuts[end] - cuts[start]);
      found = lookup(start == 0 ? m_words : m_continuations, piece);
      if (found) {
        break;
      }
    }
    // When any remainder has no piece, the pieces already appended for this word are removed and
    // the whole word becomes one unknown id.
    if (!found) {
      out.resize(first);
      out.push_back(m_unk);
      return;
    }
    out.push_back(*found);
    start = end;
  }
}

std::vector<std::int32_t> WordpieceTokenizer::piece_ids(std::string_view text,
                                                        std::size_t limit) const {
  std::vector<std::int32_t> ids;
  // Where each special token next appears at or after `pos`, so that a long
  // text is searched once per token, not once per cut.
  std::vector<std::size_t> next(m_specials.size(), 0);
  for (std::size_t i = 0; i < m_specials.size(); ++i) {
    next[i] = text.find(m_specials[i].first);
  }
  std::size_t pos = 0;
  while (ids.size() < limit) {
    // The earliest special token from `pos`, the longest one at a tie.
    std::size_t found = std::string_view::npos;
    const std::pair<std::string, std::int32_t>* special = nullptr;
    for (std::size_t i = 0; i < m_specials.size(); ++i) {
      if (next[i] != std::string_view::npos && next[i] < pos) {
        next[i] = text.find(m_specials[i].first, pos);
      }
      const std::size_t at = next[i];
      // `special` cannot be null here, because `found` equals a position other than npos only
      // after a special has been chosen.
      if (at < found || (at == found && at != std::string_view::npos &&
                         m_specials[i].first.size() > special->first.size())) {
        found = at;
        special = &m_specials[i];
      }
    }
    const std::string_view plain =
        text.substr(pos, found == std::string_view::npos ? std::string_view::npos : found - pos);
    // The limit is checked before each word, but one word can add several pieces. `ids` can
    // therefore end up longer than `limit`, and encode() trims it.
    for (const std::string& word : basic_tokenize(plain, m_basic)) {
      if (ids.size() >= limit) {
        break;
      }
      append_pieces(word, ids);
    }
    // No special token remains, so the rest of the text was plain and is done.
    if (special == nullptr) {
      break;
    }
    // A special token maps straight to its id and never goes through basic_tokenize or the piece
    // search.
    ids.push_back(special->second);
    pos = found + special->first.size();
  }
  return ids;
}

std::vector<std::string> WordpieceTokenizer::tokenize(std::string_view text) const {
  std::vector<std::string> out;
  // The largest size_t as the limit means the whole text is tokenised.
  for (std::int32_t id : piece_ids(text, std::numeric_limits<std::size_t>::max())) {
    out.push_back(m_tokens[static_cast<std::size_t>(id)]);
  }
  return out;
}

std::vector<std::int32_t> WordpieceTokenizer::encode(std::string_view text,
                                                     std::size_t max_length) const {
  // Two places are kept for CLS and SEP, so max_length 128 leaves 126 pieces. Below 2 no pieces
  // are kept, yet the result still holds both ids.
  const std::size_t limit = max_length < 2 ? 0 : max_length - 2;
  std::vector<std::int32_t> pieces = piece_ids(text, limit);
  // piece_ids() can overshoot the limit by the last word's pieces or a trailing special id. The
  // cut here can split a word between its pieces.
  if (pieces.size() > limit) {
    pieces.resize(limit);
  }
  std::vector<std::int32_t> ids;
  ids.reserve(pieces.size() + 2);
  ids.push_back(m_cls);
  ids.insert(ids.end(), pieces.begin(), pieces.end());
  ids.push_back(m_sep);
  return ids;
}

}  // namespace lorvane::enrich::embedding
