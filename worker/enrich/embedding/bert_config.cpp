/*
 * Reads a model's config.json into a BertConfig and rejects what the encoder cannot run. It checks
 * the architecture and the position-embedding kind, reads each size with a default, and maps the
 * activation name to an Activation. It then checks every size against one range and the head split
 * against the hidden size. Each error message starts with the file's path.
 */
#include "worker/enrich/embedding/bert_config.hpp"

#include <string>

#include "worker/enrich/embedding/embedding_error.hpp"
#include "worker/enrich/embedding/model_files.hpp"

namespace lorvane::enrich::embedding {

namespace {

// Both "gelu" spellings and "relu" map to the three evaluation formulas; any other name throws,
// naming the file.
Activation activation_of(const std::string& name, const std::string& file) {
  if (name == "gelu") {
    return Activation::gelu_erf;
  }
  if (name == "gelu_new" || name == "gelu_pytorch_tanh" || name == "gelu_fast") {
    return Activation::gelu_tanh;
  }
  if (name == "relu") {
    return Activation::relu;
  }
  throw EmbeddingError(file + ": unsupported hidden_act \"" + name + "\"");
}

}  // namespace

BertConfig read_bert_config(const std::filesystem::path& path) {
  const std::string file = path.string();
  const JsonValue doc = read_json_file(path);
  if (!doc.is_object()) {
    throw EmbeddingError(file + ": not a JSON object");
  }
  // An absent "model_type" counts as "bert", so configs that omit it are accepted.
  const std::string model_type = json_string(doc, "model_type", "bert", file);
  if (model_type != "bert") {
    throw EmbeddingError(file + ": unsupported model_type \"" + model_type +
                         "\" (only BERT encoders are run)");
  }
  const std::string positions = json_string(doc, "position_embedding_type", "absolute", file);
  if (positions != "absolute") {
    throw EmbeddingError(file + ": unsupported position_embedding_type \"" + positions + "\"");
  }
  BertConfig c;
  // Most sizes default to 0 when absent, so a missing one fails the range check below instead of
  // producing an empty model.
  c.vocab_size = json_int(doc, "vocab_size", 0, file);
  c.hidden_size = json_int(doc, "hidden_size", 0, file);
  c.num_hidden_layers = json_int(doc, "num_hidden_layers", 0, file);
  c.num_attention_heads = json_int(doc, "num_attention_heads", 0, file);
  c.intermediate_size = json_int(doc, "intermediate_size", 0, file);
  c.max_position_embeddings = json_int(doc, "max_position_embeddings", 0, file);
  c.type_vocab_size = json_int(doc, "type_vocab_size", 2, file);
  c.layer_norm_eps = json_number(doc, "layer_norm_eps", 1e-12, file);
  c.hidden_act = activation_of(json_string(doc, "hidden_act", "gelu", file), file);
  const std::pair<const char*, std::int64_t> sizes[] = {
      {"vocab_size", c.vocab_size},
      {"hidden_size", c.hidden_size},
      {"num_hidden_layers", c.num_hidden_layers},
      {"num_attention_heads", c.num_attention_heads},
      {"intermediate_size", c.intermediate_size},
      {"max_position_embeddings", c.max_position_embeddings},
      {"type_vocab_size", c.type_vocab_size},
  };
  // The range 1 to 16777216 (1 << 24) means any product of two sizes stays below 2^48.
  for (const auto& [name, value] : sizes) {
    // 1 << 24 bounds every size far above real models and keeps products of
    // two sizes within 64 bits.
    if (value <= 0 || value > (1 << 24)) {
      throw EmbeddingError(file + ": " + name + " must be between 1 and 16777216, is " +
                           std::to_string(value));
    }
  }
  // This check runs after the range check, so num_attention_heads is at least 1 here. For example,
  // 768 hidden and 12 heads divide evenly into 64 per head.
  if (c.hidden_size % c.num_attention_heads != 0) {
    throw EmbeddingError(file + ": hidden_size " + std::to_string(c.hidden_size) +
                         " is not divisible by num_attention_heads " +
                         std::to_string(c.num_attention_heads));
  }
  // Written as a negated ">=" so that a NaN epsilon is rejected along with negative ones.
  if (!(c.layer_norm_eps >= 0.0)) {
    throw EmbeddingError(file + ": layer_norm_eps must not be negative");
  }
  return c;
}

}  // namespace lorvane::enrich::embedding
