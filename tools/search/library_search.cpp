/*
 * Chooses between search by meaning and full-text search, and formats the result. search_library
 * runs a chain of checks: stored embeddings for the configured model, a loadable model, a usable
 * query vector and at least one scorable row. At the first failure it hands off to full_text with
 * the reason, which becomes the outcome's how line. The outcome's mode then selects what
 * score_heading and score_text print, and search_text uses both for the ranked lines.
 */
#include "tools/search/library_search.hpp"

#include <cstdio>
#include <exception>

#include "tools/common/ops_error.hpp"
#include "tools/common/readonly_database.hpp"
#include "tools/common/report_text.hpp"
#include "tools/search/embedding_scan.hpp"
#include "tools/search/meaning_search.hpp"
#include "tools/search/query_embedding.hpp"
#include "tools/search/search_table.hpp"
#include "tools/search/text_search.hpp"
#include "worker/enrich/caption_embedding.hpp"

namespace lorvane::ops {

namespace {

// The split words joined by single spaces form the text that is embedded, which may differ from
// the query as it was typed.
std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    out += (out.empty() ? "" : " ") + w;
  }
  return out;
}

// An empty note means none is printed, either because the table is missing or because it stems
// words.
std::string stemming_note(const SearchTable& table) {
  if (!table.exists || table.stems) {
    return "";
  }
  // With no FTS5 and no tokenizer, the table is treated as an ordinary one matched by parts of
  // words.
  if (!table.fts5 && table.tokenizer.empty()) {
    return "note: asset_search is an ordinary table, matched by parts of words: \"circle\" finds"
           " \"circles\", but \"circles\" does not find \"circle\"; give the shortest form of a"
           " word";
  }
  return "note: the host's full-text table does not stem words (tokenizer: " + table.tokenizer +
         "): \"circles\" does not find \"circle\"; give every form you mean (circle circles)";
}

SearchOutcome full_text(ReadOnlyDatabase& db, const std::vector<std::string>& words,
                        std::size_t limit, const std::string& why) {
  SearchOutcome out;
  const SearchTable table = describe_search_table(db);
  // A non-FTS5 or missing table ranks by words found, so each score is a count shown as "2/3".
  out.mode = table.fts5 ? SearchMode::fts5_rank : SearchMode::words_found;
  out.word_count = words.size();
  out.how = "full-text search of asset_search (any of the words), because " + why;
  out.note = stemming_note(table);
  out.hits = full_text_search(db, words, limit);
  return out;
}

}  // namespace

std::string score_heading(const SearchOutcome& outcome) {
  switch (outcome.mode) {
    case SearchMode::meaning:
      return "rank, cosine similarity of caption and words (1 the same meaning, 0 unrelated)";
    case SearchMode::fts5_rank:
      return "rank, relevance against the best match (BM25, the best 100%)";
    case SearchMode::words_found:
      return "rank, words found in name, caption or tags";
  }
  // Reached only for a value outside the enum's three cases, and then gives an empty heading.
  return "";
}

std::string score_text(const SearchOutcome& outcome, const SearchHit& hit, double best) {
  char buf[64];
  switch (outcome.mode) {
    case SearchMode::meaning:
      std::snprintf(buf, sizeof buf, "%8.4f", hit.score);
      break;
    case SearchMode::fts5_rank:
      // Scores below a hundredth of the best print "<1%" rather than rounding down to "0%". With
      // best 12.0, a hit of 0.1 prints "<1%" and a hit of 6.0 prints "50%".
      if (best > 0 && hit.score > 0 && hit.score < best / 100) {
        std::snprintf(buf, sizeof buf, "%8s", "<1%");
      } else if (best > 0 && hit.score >= 0) {
        std::snprintf(buf, sizeof buf, "%7.0f%%", 100.0 * hit.score / best);
      } else {
        std::snprintf(buf, sizeof buf, "%8s", "-");
      }
      break;
    case SearchMode::words_found:
      // The score is truncated to a whole count; 2 of 3 words prints "     2/3".
      std::snprintf(buf, sizeof buf, "%8s",
                    (std::to_string(static_cast<long long>(hit.score)) + "/" +
                     std::to_string(outcome.word_count))
                        .c_str());
      break;
  }
  return buf;
}

SearchOutcome search_library(ReadOnlyDatabase& db, const std::vector<std::string>& words,
                             std::size_t limit, const SettingsSource& settings) {
  // Missing worker tables raise an error, not a fallback, before the model is even named.
  if (!db.has_worker_tables()) {
    throw OpsError(worker_not_run_message(db.path()));
  }
  const std::string model = enrich::embedding_model_name(settings);
  // This probe runs before embed_query, so the costly model load is skipped when it could not be
  // used.
  if (!has_embeddings(db, model)) {
    return full_text(db, words, limit,
                     "no embeddings of model '" + model +
                         "' are stored (the worker stores them when it can load that model)");
  }
  std::vector<float> query;
  // Any std::exception from loading or encoding turns into a full-text fallback carrying its
  // message.
  try {
    query = embed_query(model, join(words), settings);
  } catch (const std::exception& e) {
    return full_text(db, words, limit,
                     "the embedding model '" + model + "' is not available: " + e.what());
  }
  const CosineScorer scorer(query);
  // A zero-length vector has no cosine, so a meaning search is impossible.
  if (!scorer.usable()) {
    return full_text(db, words, limit, "the model gave the words a vector of zero length");
  }
  const ScoredEmbeddings scored = score_embeddings(db, model, scorer);
  // Empty when every row was skipped or no row has the query vector's length.
  if (scored.scores.empty()) {
    return full_text(db, words, limit,
                     "none of the stored embeddings of model '" + model + "' has its " +
                         std::to_string(query.size()) + " values");
  }
  SearchOutcome out;
  out.mode = SearchMode::meaning;
  out.word_count = words.size();
  out.how = "search by meaning: model '" + model + "', " + std::to_string(scored.scores.size()) +
            " embeddings compared";
  if (scored.skipped > 0) {
    out.how += " (" + std::to_string(scored.skipped) + " unusable rows skipped)";
  }
  // Trashed or vanished assets are passed over here, so the hits may number fewer than limit, and
  // fewer than the embeddings counted in how.
  out.hits = rank_by_meaning(db, scored, limit);
  return out;
}

std::string search_text(const std::string& query, const SearchOutcome& outcome) {
  std::string out = "query: " + printable(query) + "\n" + printable(outcome.how) + "\n";
  if (!outcome.note.empty()) {
    out += printable(outcome.note) + "\n";
  }
  if (outcome.hits.empty()) {
    return out + "no matches\n";
  }
  out += score_heading(outcome) + ":\n";
  // The first hit's score is the reference that the FTS5 percentages are measured against.
  const double best = outcome.hits.front().score;
  int rank = 0;
  for (const SearchHit& hit : outcome.hits) {
    char number[16];
    // The rank is padded to three places; ranks from 1000 up widen the line.
    std::snprintf(number, sizeof number, "%3d. ", ++rank);
    const std::string head = number + score_text(outcome, hit, best) + "  ";
    // A missing or empty display name is shown as "(no name)".
    const std::string name =
        hit.display_name && !hit.display_name->empty() ? printable(*hit.display_name) : "(no name)";
    out += head + name + "  [" + printable(hit.asset_id) + "]\n";
    // The caption is indented under its hit and printed only when it is non-empty.
    if (hit.caption && !hit.caption->empty()) {
      out += "               " + printable(*hit.caption) + "\n";
    }
  }
  return out;
}

}  // namespace lorvane::ops
