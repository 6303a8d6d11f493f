// The failure of the sentence-embedding engine.
//
// Every failure of the engine (a model that cannot be found, fetched, read or
// run) is an EmbeddingError whose message says what went wrong and where:
// which file is missing, which tensor has the wrong shape, which download
// failed. The caption embedding turns it into its log line.
#pragma once

#include <stdexcept>

namespace lorvane::enrich::embedding {

class EmbeddingError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace lorvane::enrich::embedding
