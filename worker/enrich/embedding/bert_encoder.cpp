/*
 * Runs a BERT encoder on CPU with BLAS. The constructor reads every weight from a safetensors file
 * once. It keeps each dense weight transposed to [in x out], fuses query, key and value into one
 * matrix, and takes only the location of the word-embedding table. forward encodes one sequence
 * with a mask. forward_packed encodes several sequences laid end to end, each with its own
 * positions and attention, and can reuse a caller's Workspace. Both paths run embed, then
 * run_layers, which applies attention per sequence and then the dense, normalise and activate
 * steps of each layer.
 */
#include "worker/enrich/embedding/bert_encoder.hpp"

#include <cblas.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "worker/enrich/embedding/embedding_error.hpp"
#include "worker/enrich/embedding/safetensors_reader.hpp"
#include "worker/enrich/embedding/wide_loops.hpp"

namespace lorvane::enrich::embedding {

namespace {

using Shape = std::vector<std::int64_t>;

// Tensor names with the model's prefix ("" or "bert.") and the old layer-norm
// names ("gamma"/"beta") some checkpoints still carry.
class WeightNames {
 public:
  // The "bert." prefix is chosen only when the unprefixed word-embedding tensor is missing and the
  // prefixed one exists; otherwise names are used bare.
  explicit WeightNames(const SafetensorsReader& reader) : m_reader(reader) {
    if (!reader.contains("embeddings.word_embeddings.weight") &&
        reader.contains("bert.embeddings.word_embeddings.weight")) {
      m_prefix = "bert.";
    }
  }

  std::string name(const std::string& base) const {
    const std::string full = m_prefix + base;
    if (m_reader.contains(full)) {
      return full;
    }
    // A missing ".LayerNorm.weight" or ".LayerNorm.bias" is retried as ".LayerNorm.gamma" or
    // ".LayerNorm.beta", and used only if that tensor exists.
    for (const auto& [now, old] : {std::pair{".LayerNorm.weight", ".LayerNorm.gamma"},
                                   std::pair{".LayerNorm.bias", ".LayerNorm.beta"}}) {
      const std::string_view suffix = now;
      if (full.ends_with(suffix)) {
        const std::string legacy = full.substr(0, full.size() - suffix.size()) + old;
        if (m_reader.contains(legacy)) {
          return legacy;
        }
      }
    }
    return full;  // absent: the reader's error names it
  }

 private:
  const SafetensorsReader& m_reader;
  std::string m_prefix;
};

// y[n x out] = x[n x in] * w + bias (+ y when `accumulate`), w being the
// [in x out] matrix kept transposed from the stored [out x in] one, so that
// sgemm runs without a transpose (the faster path for a few rows).
void linear(const float* x, std::size_t n, std::size_t in, const std::vector<float>& w,
            const std::vector<float>& bias, std::size_t out, float* y, bool accumulate) {
  // The bias is written (or, when accumulating, added) before sgemm, which runs with beta 1. So y
  // ends as bias + x*w, or as the old y + bias + x*w; the second form adds the residual.
  for (std::size_t r = 0; r < n; ++r) {
    float* row = y + r * out;
    if (accumulate) {
      for (std::size_t c = 0; c < out; ++c) {
        row[c] += bias[c];
      }
    } else {
      std::copy(bias.begin(), bias.end(), row);
    }
  }
  cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(n), static_cast<int>(out),
              static_cast<int>(in), 1.0f, x, static_cast<int>(in), w.data(), static_cast<int>(out),
              1.0f, y, static_cast<int>(out));
}

// Writes the [rows x cols] matrix `m` transposed into `out`, a
// [cols x out_stride] matrix, starting at column `column`.
void transpose_into(const std::vector<float>& m, std::size_t rows, std::size_t cols,
                    std::vector<float>& out, std::size_t out_stride, std::size_t column) {
  // Element (r, c) goes to row c, column column + r. The three [h x h] query, key and value
  // weights land side by side in one [h x 3h] matrix at columns 0, h and 2h.
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < cols; ++c) {
      out[c * out_stride + column + r] = m[r * cols + c];
    }
  }
}

std::vector<float> transposed(const std::vector<float>& m, std::size_t rows, std::size_t cols) {
  std::vector<float> out(m.size());
  transpose_into(m, rows, cols, out, rows, 0);
  return out;
}

void layer_norm(float* x, std::size_t n, std::size_t width, const std::vector<float>& weight,
                const std::vector<float>& bias, double eps) {
  // Mean and variance are summed in double and divided by width (the population variance). Epsilon
  // goes inside the square root, so a constant row gives a scale of 1/sqrt(eps) rather than a
  // division by zero.
  for (std::size_t r = 0; r < n; ++r) {
    float* row = x + r * width;
    double mean = 0.0;
    for (std::size_t c = 0; c < width; ++c) {
      mean += row[c];
    }
    mean /= static_cast<double>(width);
    double var = 0.0;
    for (std::size_t c = 0; c < width; ++c) {
      const double d = row[c] - mean;
      var += d * d;
    }
    var /= static_cast<double>(width);
    const double scale = 1.0 / std::sqrt(var + eps);
    for (std::size_t c = 0; c < width; ++c) {
      row[c] = static_cast<float>((row[c] - mean) * scale) * weight[c] + bias[c];
    }
  }
}

// Makes `v` hold at least `size` values; what it holds already stays, so a
// workspace's memory is reused as it is. Every user overwrites its values.
void ensure_size(std::vector<float>& v, std::size_t size) {
  if (v.size() < size) {
    v.resize(size);
  }
}

// The shape [vocab_size, hidden_size] is checked by locate. Only the tensor's dtype and offset in
// the file are kept; embed fetches one row per token through read_row.
EmbeddingRows open_word_embeddings(const BertConfig& config, const SafetensorsReader& weights) {
  const WeightNames names(weights);
  const auto where = weights.locate(names.name("embeddings.word_embeddings.weight"),
                                    {config.vocab_size, config.hidden_size});
  return EmbeddingRows(weights.path(), where.dtype, where.offset, config.vocab_size,
                       config.hidden_size);
}

}  // namespace

BertEncoder::BertEncoder(const BertConfig& config, SafetensorsReader& weights)
    : m_config(config), m_word_embeddings(open_word_embeddings(config, weights)) {
  const WeightNames names(weights);
  const std::int64_t h = config.hidden_size;
  const TensorRead read = [&](const std::string& base, const Shape& shape) {
    return weights.read_f32(names.name(base), shape);
  };
  m_position_embeddings =
      read("embeddings.position_embeddings.weight", {config.max_position_embeddings, h});
  m_token_type_embedding =
      read("embeddings.token_type_embeddings.weight", {config.type_vocab_size, h});
  // Only the first hidden_size values, row 0 of the token-type table, are kept: every token is
  // embedded as type 0.
  m_token_type_embedding.resize(static_cast<std::size_t>(h));
  m_embed_norm_weight = read("embeddings.LayerNorm.weight", {h});
  m_embed_norm_bias = read("embeddings.LayerNorm.bias", {h});

  for (std::int64_t i = 0; i < config.num_hidden_layers; ++i) {
    m_layers.push_back(read_layer("encoder.layer." + std::to_string(i) + ".", read));
  }
}

BertEncoder::Layer BertEncoder::read_layer(const std::string& p, const TensorRead& read) const {
  const std::int64_t h = m_config.hidden_size;
  const std::int64_t inter = m_config.intermediate_size;
  const auto hs = static_cast<std::size_t>(h);
  const auto is = static_cast<std::size_t>(inter);
  Layer layer;
  // qkv_bias is appended in the same query, key, value order as the weight columns. Each output
  // row of the fused product is then q | k | v.
  layer.qkv_weight.resize(hs * 3 * hs);
  std::size_t column = 0;
  for (const char* part : {"query", "key", "value"}) {
    const std::string base = p + "attention.self." + part;
    transpose_into(read(base + ".weight", {h, h}), hs, hs, layer.qkv_weight, 3 * hs, column);
    auto b = read(base + ".bias", {h});
    layer.qkv_bias.insert(layer.qkv_bias.end(), b.begin(), b.end());
    column += hs;
  }
  layer.attn_out_weight = transposed(read(p + "attention.output.dense.weight", {h, h}), hs, hs);
  layer.attn_out_bias = read(p + "attention.output.dense.bias", {h});
  layer.attn_norm_weight = read(p + "attention.output.LayerNorm.weight", {h});
  layer.attn_norm_bias = read(p + "attention.output.LayerNorm.bias", {h});
  // The stored [inter x h] intermediate weight becomes [h x inter]. The stored [h x inter] output
  // weight below becomes [inter x h], as linear expects.
  layer.inter_weight = transposed(read(p + "intermediate.dense.weight", {inter, h}), is, hs);
  layer.inter_bias = read(p + "intermediate.dense.bias", {inter});
  layer.out_weight = transposed(read(p + "output.dense.weight", {h, inter}), hs, is);
  layer.out_bias = read(p + "output.dense.bias", {h});
  layer.out_norm_weight = read(p + "output.LayerNorm.weight", {h});
  layer.out_norm_bias = read(p + "output.LayerNorm.bias", {h});
  return layer;
}

std::vector<float> BertEncoder::forward(std::span<const std::int32_t> ids,
                                        std::span<const std::uint8_t> mask) const {
  const std::size_t n = ids.size();
  // Position t reads row t of the position table, so a sequence may not exceed
  // max_position_embeddings tokens.
  if (n == 0 || n > static_cast<std::size_t>(m_config.max_position_embeddings)) {
    throw EmbeddingError("cannot encode " + std::to_string(n) + " tokens: the model takes 1 to " +
                         std::to_string(m_config.max_position_embeddings));
  }
  // With every entry masked, the softmax maximum would stay at minus infinity and the sum at zero.
  // So at least one kept token is required.
  if (mask.size() != n || std::none_of(mask.begin(), mask.end(), [](auto m) { return m != 0; })) {
    throw EmbeddingError("attention mask must have one entry per token and keep at least one");
  }
  const TokenSpan whole[] = {{0, n}};
  Workspace work;
  // A fresh Workspace is sized to exactly n * h here, so returning m_x yields exactly n rows of
  // hidden states.
  embed(ids, whole, Loops::one_text, work);
  run_layers(work, n, whole, mask, Loops::one_text);
  return std::move(work.m_x);
}

std::vector<float> BertEncoder::forward_packed(std::span<const std::int32_t> ids,
                                               std::span<const std::size_t> lengths) const {
  Workspace work;
  const std::span<const float> states = forward_packed(ids, lengths, work);
  return {states.begin(), states.end()};
}

// Spans are laid out by running sum; lengths {3, 2} give spans {0, 3} and {3, 2} and require
// exactly 5 ids. Each length is checked against the position limit as in forward.
std::span<const float> BertEncoder::forward_packed(std::span<const std::int32_t> ids,
                                                   std::span<const std::size_t> lengths,
                                                   Workspace& work) const {
  if (lengths.empty()) {
    throw EmbeddingError("cannot encode an empty batch");
  }
  std::vector<TokenSpan> spans;
  spans.reserve(lengths.size());
  std::size_t begin = 0;
  for (const std::size_t length : lengths) {
    if (length == 0 || length > static_cast<std::size_t>(m_config.max_position_embeddings)) {
      throw EmbeddingError("cannot encode " + std::to_string(length) +
                           " tokens: the model takes 1 to " +
                           std::to_string(m_config.max_position_embeddings));
    }
    spans.push_back({begin, length});
    begin += length;
  }
  if (begin != ids.size()) {
    throw EmbeddingError("the sequences' lengths add up to " + std::to_string(begin) +
                         ", not to the " + std::to_string(ids.size()) + " tokens given");
  }
  const std::size_t n = ids.size();
  embed(ids, spans, Loops::wide, work);
  // The all-ones mask only grows and is never shrunk. Attention is limited by the spans alone,
  // since every token of a packed batch is kept.
  if (work.m_all_kept.size() < n) {
    work.m_all_kept.resize(n, 1);
  }
  run_layers(work, n, spans, work.m_all_kept, Loops::wide);
  // The workspace may be larger from an earlier, bigger batch, so only the first n * h values are
  // returned. They stay valid until the workspace is used again.
  return std::span<const float>(work.m_x).first(n * static_cast<std::size_t>(m_config.hidden_size));
}

void BertEncoder::embed(std::span<const std::int32_t> ids, std::span<const TokenSpan> spans,
                        Loops loops, Workspace& work) const {
  const auto h = static_cast<std::size_t>(m_config.hidden_size);
  ensure_size(work.m_x, ids.size() * h);
  float* x = work.m_x.data();
  for (const TokenSpan& span : spans) {
    for (std::size_t t = 0; t < span.length; ++t) {
      // The position index t restarts at 0 in each span, so every packed sequence is embedded as
      // if it stood alone.
      float* row = x + (span.begin + t) * h;
      m_word_embeddings.read_row(ids[span.begin + t], row);
      const float* pos = m_position_embeddings.data() + t * h;
      for (std::size_t c = 0; c < h; ++c) {
        row[c] = row[c] + pos[c] + m_token_type_embedding[c];
      }
    }
  }
  normalise(x, ids.size(), m_embed_norm_weight, m_embed_norm_bias, loops);
}

void BertEncoder::run_layers(Workspace& work, std::size_t n, std::span<const TokenSpan> spans,
                             std::span<const std::uint8_t> mask, Loops loops) const {
  const auto h = static_cast<std::size_t>(m_config.hidden_size);
  const auto inter = static_cast<std::size_t>(m_config.intermediate_size);
  // All buffers are grown before any raw pointer is taken, since a resize can move their data.
  ensure_size(work.m_qkv, n * 3 * h);
  ensure_size(work.m_context, n * h);
  ensure_size(work.m_hidden, n * inter);
  float* x = work.m_x.data();
  float* qkv = work.m_qkv.data();
  float* context = work.m_context.data();
  float* hidden = work.m_hidden.data();
  for (const Layer& layer : m_layers) {
    linear(x, n, h, layer.qkv_weight, layer.qkv_bias, 3 * h, qkv, false);
    for (const TokenSpan& span : spans) {
      // Attention runs on each span's rows and mask only, so tokens of one sequence never attend
      // to another's.
      attention(qkv + span.begin * 3 * h, mask.subspan(span.begin, span.length), span.length,
                context + span.begin * h);
    }
    // Attention output plus residual, normalised: x becomes the block's input.
    linear(context, n, h, layer.attn_out_weight, layer.attn_out_bias, h, x, true);
    normalise(x, n, layer.attn_norm_weight, layer.attn_norm_bias, loops);
    // The feed-forward block widens each row to intermediate_size, activates, then projects back
    // and adds the residual already in x before the final normalisation.
    linear(x, n, h, layer.inter_weight, layer.inter_bias, inter, hidden, false);
    activate(std::span<float>(hidden, n * inter), loops);
    linear(hidden, n, inter, layer.out_weight, layer.out_bias, h, x, true);
    normalise(x, n, layer.out_norm_weight, layer.out_norm_bias, loops);
  }
}

void BertEncoder::attention(const float* qkv, std::span<const std::uint8_t> mask, std::size_t n,
                            float* context) const {
  // Each head takes dh = h / heads columns; for h 768 and 12 heads, dh is 64 and scale is 1/8. The
  // row stride of 3h lets q, k and v of one head be read in place from the fused rows.
  const auto h = static_cast<std::size_t>(m_config.hidden_size);
  const auto heads = static_cast<std::size_t>(m_config.num_attention_heads);
  const std::size_t dh = h / heads;
  const auto stride = static_cast<int>(3 * h);
  const float scale = 1.0f / std::sqrt(static_cast<float>(dh));
  // scores holds one [n x n] matrix, reused across heads and allocated once per call.
  std::vector<float> scores(n * n);
  for (std::size_t head = 0; head < heads; ++head) {
    const float* q = qkv + head * dh;
    const float* k = qkv + h + head * dh;
    const float* v = qkv + 2 * h + head * dh;
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, static_cast<int>(n), static_cast<int>(n),
                static_cast<int>(dh), scale, q, stride, k, stride, 0.0f, scores.data(),
                static_cast<int>(n));
    for (std::size_t i = 0; i < n; ++i) {
      float* row = scores.data() + i * n;
      // Masked keys are left out of the maximum and get weight zero. Subtracting the maximum of
      // the kept scores keeps exp from overflowing.
      float top = -std::numeric_limits<float>::infinity();
      for (std::size_t j = 0; j < n; ++j) {
        if (mask[j] != 0) {
          top = std::max(top, row[j]);
        }
      }
      float sum = 0.0f;
      for (std::size_t j = 0; j < n; ++j) {
        row[j] = mask[j] != 0 ? std::exp(row[j] - top) : 0.0f;
        sum += row[j];
      }
      for (std::size_t j = 0; j < n; ++j) {
        row[j] /= sum;
      }
    }
    // The output leading dimension h writes head i's [n x dh] result into columns i*dh onward, so
    // the heads interleave into one [n x h] context.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, static_cast<int>(n),
                static_cast<int>(dh), static_cast<int>(n), 1.0f, scores.data(), static_cast<int>(n),
                v, stride, 0.0f, context + head * dh, static_cast<int>(h));
  }
}

void BertEncoder::normalise(float* x, std::size_t n, const std::vector<float>& weight,
                            const std::vector<float>& bias, Loops loops) const {
  // The wide path uses layer_norm_wide; the other path calls layer_norm with width taken from
  // weight.size(), which is hidden_size.
  if (loops == Loops::wide) {
    layer_norm_wide(x, n, weight, bias, m_config.layer_norm_eps);
  } else {
    layer_norm(x, n, weight.size(), weight, bias, m_config.layer_norm_eps);
  }
}

void BertEncoder::activate(std::span<float> values, Loops loops) const {
  switch (m_config.hidden_act) {
    case Activation::gelu_erf:
      // Only gelu_erf has a wide variant; gelu_tanh and relu always run the scalar loop whatever
      // `loops` asks. Here sqrt2/2 equals 1/sqrt(2), so the argument is v/sqrt(2).
      if (loops == Loops::wide) {
        gelu_erf_wide(values);
        break;
      }
      for (float& v : values) {
        v = 0.5f * v * (1.0f + std::erf(v * std::numbers::sqrt2_v<float> / 2.0f));
      }
      break;
    case Activation::gelu_tanh: {
      // k is sqrt(2/pi), about 0.798, in the tanh approximation of GELU.
      const float k = std::sqrt(2.0f / std::numbers::pi_v<float>);
      for (float& v : values) {
        v = 0.5f * v * (1.0f + std::tanh(k * (v + 0.044715f * v * v * v)));
      }
      break;
    }
    case Activation::relu:
      for (float& v : values) {
        v = std::max(v, 0.0f);
      }
      break;
  }
}

}  // namespace lorvane::enrich::embedding
