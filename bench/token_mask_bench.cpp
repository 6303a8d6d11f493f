// Masking a token in texts of the sizes a server may send back: an error
// body of a few KiB, and the largest answer the client takes (16 MiB), with
// and without the token in it (every character escaped).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "worker/providers/token_mask.hpp"

namespace {

const std::string k_token = "hf_AbCdEfGhIjKlMnOpQrStUvWxYz0123456789";

std::string escaped_token() {
  std::string out;
  for (const char c : k_token) {
    char unit[8];
    std::snprintf(unit, sizeof unit, "\\u%04x", static_cast<unsigned char>(c));
    out += unit;
  }
  return out;
}

// `bytes` of JSON-like text, the escaped token every 64 KiB when `with_token`.
std::string body(std::size_t bytes, bool with_token) {
  std::string out;
  const std::string filler =
      "{\"error\": \"the model said no\", \"detail\": \"caf\\u00e9 %2F 100% sure\"} ";
  const std::string token = escaped_token();
  while (out.size() < bytes) {
    if (with_token && out.size() % (64 * 1024) < filler.size()) {
      out += token;
    }
    out += filler;
  }
  out.resize(bytes);
  return out;
}

void BM_MaskToken(benchmark::State& state) {
  const lorvane::TokenMask mask(k_token);
  const std::string text = body(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(mask.apply(text));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_MaskToken)
    ->Args({4096, 0})
    ->Args({4096, 1})
    ->Args({1 << 20, 1})
    ->Args({16 << 20, 0})
    ->Args({16 << 20, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
