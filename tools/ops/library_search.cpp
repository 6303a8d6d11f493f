/*
 * Picks between search by meaning and full-text search for lorvane-search, and renders the outcome
 * as text. search_library tries its steps in order, each needing the one before: worker tables,
 * stored embeddings of the configured model, loading that model, a non-zero query vector, and
 * stored vectors of the query's length. A missing table throws, while every later failure falls
 * back to full_text with its reason. search_text then prints ranked hits from either path.
 */
#include "tools/ops/library_search.hpp"

#include <cstdio>
#include <exception>

#include "tools/ops/embedding_scan.hpp"
#include "tools/ops/meaning_search.hpp"
#include "tools/ops/ops_error.hpp"
#include "tools/ops/query_embedding.hpp"
#include "tools/ops/readonly_database.hpp"
#include "tools/ops/status_report.hpp"
#include "tools/ops/text_search.hpp"
#include "worker/enrich/caption_embedding.hpp"

namespace lorvane::ops {

namespace {

// Words are joined by single spaces with none leading, so {"red", "car"} gives "red car" and no
// words give "".
std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    out += (out.empty() ? "" : " ") + w;
  }
  return out;
}

SearchOutcome full_text(ReadOnlyDatabase& db, const std::vector<std::string>& words,
                        std::size_t limit, const std::string& why) {
  SearchOutcome out;
  // The reason is appended after "because", so every fallback line names its cause.
  out.how = "full-text search of asset_search (any of the words), because " + why;
  out.hits = full_text_search(db, words, limit);
  return out;
}

}  // namespace

SearchOutcome search_library(ReadOnlyDatabase& db, const std::vector<std::string>& words, std::size_t limit,
                             const SettingsSource& settings) {
  // Without the worker's tables there is nothing to fall back on, so this throws instead.
  if (!db.has_worker_tables()) {
    throw OpsError(worker_not_run_message(db.path()));
  }
  const std::string model = enrich::embedding_model_name(settings);
  // This is checked before embed_query, so the model, which is slow to load, is never loaded when
  // nothing could be compared.
  if (!has_embeddings(db, model)) {
    return full_text(db, words, limit,
                     "no embeddings of model '" + model +
                         "' are stored (the worker stores them when it can load that model)");
  }
  std::vector<float> query;
  try {
    query = embed_query(model, join(words), settings);
  } catch (const std::exception& e) {
    return full_text(db, words, limit,
                     "the embedding model '" + model + "' is not available: " + e.what());
  }
  const CosineScorer scorer(query);
  if (!scorer.usable()) {
    return full_text(db, words, limit, "the model gave the words a vector of zero length");
  }
  const ScoredEmbeddings scored = score_embeddings(db, model, scorer);
  // scores comes back empty when no stored vector has the query's length, for example when the
  // stored rows came from a model with another dimension.
  if (scored.scores.empty()) {
    return full_text(db, words, limit,
                     "none of the stored embeddings of model '" + model + "' has its " +
                         std::to_string(query.size()) + " values");
  }
  SearchOutcome out;
  out.by_meaning = true;
  out.how = "search by meaning: model '" + model + "', " + std::to_string(scored.scores.size()) +
            " embeddings compared";
  if (scored.skipped > 0) {
    out.how += " (" + std::to_string(scored.skipped) + " unusable rows skipped)";
  }
  out.hits = rank_by_meaning(db, scored, limit);
  return out;
}

std::string search_text(const std::string& query, const SearchOutcome& outcome) {
  std::string out = "query: " + printable(query) + "\n" + printable(outcome.how) + "\n";
  if (outcome.hits.empty()) {
    return out + "no matches\n";
  }
  int rank = 0;
  for (const SearchHit& hit : outcome.hits) {
    char head[64];
    // Cosines to four places; full-text ranks (BM25, or words found) to
    // three significant digits, as they can be very small.
    std::snprintf(head, sizeof head, outcome.by_meaning ? "%3d. %8.4f  " : "%3d. %8.3g  ", ++rank,
                  hit.score);
    // A missing or empty display name both print as "(no name)".
    const std::string name = hit.display_name && !hit.display_name->empty()
                                 ? printable(*hit.display_name)
                                 : "(no name)";
    out += head + name + "  [" + printable(hit.asset_id) + "]\n";
    if (hit.caption && !hit.caption->empty()) {
      // The 15 spaces line the caption up under the name, matching the head's width.
      out += "               " + printable(*hit.caption) + "\n";
    }
  }
  return out;
}

}  // namespace lorvane::ops
