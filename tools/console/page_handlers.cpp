/*
 * Answers the console's GET routes. Most handlers first take a session through state.page_session,
 * which may set it on the response, and build the page from query values. They then read through a
 * freshly opened read-only database and wrap the result in page_html with the frame from
 * state.frame. A bad time argument answers 400 with a message page before the database is opened.
 * Missing assets or images answer 404. The metrics handler turns any read failure into an error
 * text instead of throwing.
 */
#include "tools/console/page_handlers.hpp"

#include <iostream>

#include "tools/common/ops_error.hpp"
#include "tools/common/readonly_database.hpp"
#include "tools/common/time_argument.hpp"
#include "tools/console/action_pages.hpp"
#include "tools/console/asset_pages.hpp"
#include "tools/console/console_state.hpp"
#include "tools/console/failure_list.hpp"
#include "tools/console/failures_page.hpp"
#include "tools/console/overview.hpp"
#include "tools/console/overview_page.hpp"
#include "tools/console/web_files.hpp"
#include "tools/gallery/gallery_page.hpp"
#include "tools/search/library_search.hpp"
#include "tools/status/failed_assets.hpp"
#include "tools/status/prometheus_text.hpp"
#include "tools/status/queue_status.hpp"
#include "worker/common/text.hpp"

namespace lorvane::console {

namespace {

// The live variant sends only the overview section for the script to swap in, while the full
// variant wraps the same section in the page frame. Both use one overview and one reembed progress
// snapshot.
void overview(ConsoleState& state, const HttpRequest& req, HttpResponse& res, bool live) {
  const Session s = state.page_session(req, res);
  const Overview o = state.overviews.overview(state.settings, now_seconds());
  if (live) {
    send_html(res, 200, overview_live_html(o, state.reembed.progress(), s.csrf));
  } else {
    send_html(res, 200,
              page_html(state.frame("Overview", "overview", s),
                        overview_body(o, state.reembed.progress(), s.csrf)));
  }
}

std::optional<ops::GalleryAsset> one_asset(ops::ReadOnlyDatabase& db, const std::string& id) {
  ops::GalleryFilter filter;
  // Status is not filtered, and the id list holds just this id; only the first row found is
  // returned.
  filter.any_status = true;
  filter.ids = std::vector<std::string>{id};
  auto found = ops::read_gallery_assets(db, filter);
  if (found.empty()) {
    return std::nullopt;
  }
  return std::move(found.front());
}

}  // namespace

void overview_page(ConsoleState& state, const RouteCall& call, HttpResponse& response) {
  overview(state, call.request, response, false);
}

void live_overview(ConsoleState& state, const RouteCall& call, HttpResponse& response) {
  overview(state, call.request, response, true);
}

// A database that cannot be read answers lorvane_up 0, as plain text.
void metrics_text(ConsoleState& state, const RouteCall&, HttpResponse& response) {
  // The exception is caught so that a scraper always gets a metrics text. The cause goes only to
  // stderr.
  std::string text;
  try {
    text = ops::prometheus_text(state.overviews.overview(state.settings, now_seconds()).queue);
  } catch (const std::exception& e) {
    std::cerr << "lorvane-console: /metrics: " << e.what() << std::endl;
    text = ops::prometheus_error_text(now_seconds());
  }
  response.set_content(std::move(text), "text/plain; version=0.0.4; charset=utf-8");
}

void failures_page(ConsoleState& state, const RouteCall& call, HttpResponse& res) {
  const HttpRequest& req = call.request;
  const Session s = state.page_session(req, res);
  FailureFilter filter;
  // Only the exact value "requeued" selects requeued entries; an absent or any other kind shows
  // the failed ones.
  filter.kind = query_value(req, "kind") == std::optional<std::string>("requeued")
                    ? FailureKind::requeued
                    : FailureKind::failed;
  filter.since_text = query_value(req, "since");
  if (filter.since_text) {
    // The time is read relative to now_micros. A UsageError becomes a 400 page here instead of
    // escaping as a 500, and since_text keeps the raw text for the page.
    try {
      filter.since = ops::parse_time_argument("since", *filter.since_text, now_micros());
    } catch (const ops::UsageError& e) {
      send_html(
          res, 400,
          page_html(state.frame("Failures", "failures", s), message_body("Failures", e.what())));
      return;
    }
  }
  filter.reason = query_value(req, "reason");
  filter.page = page_number(req);
  ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(state.options.db_path);
  const FailurePage page = read_failure_page(db, filter);
  send_html(res, 200,
            page_html(state.frame("Failures", "failures", s), failures_body(page, filter, s.csrf)));
}

void assets_page(ConsoleState& state, const RouteCall& call, HttpResponse& res) {
  const HttpRequest& req = call.request;
  const Session s = state.page_session(req, res);
  AssetFilterForm form;
  form.project = query_value(req, "project").value_or("");
  form.tag = query_value(req, "tag").value_or("");
  form.status = query_value(req, "status").value_or("");
  // The key's presence alone counts, so "?notags=" also selects assets without tags.
  form.without_tags = query_value(req, "notags").has_value();
  form.model_not = query_value(req, "model_not").value_or("");
  form.before = query_value(req, "before").value_or("");
  if (!form.before.empty()) {
    try {
      form.before_time = ops::parse_time_argument("before", form.before, now_micros());
    } catch (const ops::UsageError& e) {
      send_html(res, 400,
                page_html(state.frame("Assets", "assets", s), message_body("Assets", e.what())));
      return;
    }
  }
  form.page = page_number(req);
  ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(state.options.db_path);
  // The count and the card read use the same filter, so total matches the cards' selection across
  // pages.
  const ops::GalleryFilter filter = gallery_filter(form);
  const std::int64_t total = ops::count_gallery_assets(db, filter);
  const auto cards = state.cards_of(ops::read_gallery_assets(db, filter));
  send_html(res, 200,
            page_html(state.frame("Assets", "assets", s), assets_body(cards, total, form, s.csrf)));
}

void asset_page(ConsoleState& state, const RouteCall& call, HttpResponse& res) {
  const HttpRequest& req = call.request;
  const Session s = state.page_session(req, res);
  const auto id = query_value(req, "id");
  ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(state.options.db_path);
  // A missing id and an unknown one both end in the 404 below.
  auto found = id ? one_asset(db, *id) : std::nullopt;
  if (!found) {
    send_html(res, 404,
              page_html(state.frame("No such asset", "assets", s),
                        message_body("No such asset", "no asset with that id outside the trash")));
    return;
  }
  auto cards = state.cards_of({std::move(*found)});
  // Only the detail page loads an asset's failure history, which is added to its single card.
  cards.front().failures = ops::failure_history(db, cards.front().asset.asset_id);
  const std::string title =
      cards.front().asset.original_name.value_or(cards.front().asset.asset_id);
  send_html(res, 200,
            page_html(state.frame(title, "assets", s), asset_detail_body(cards.front(), s.csrf)));
}

void search_page(ConsoleState& state, const RouteCall& call, HttpResponse& res) {
  const HttpRequest& req = call.request;
  const Session s = state.page_session(req, res);
  const std::string query = query_value(req, "q").value_or("");
  std::vector<std::string> words = split_words(query);
  // Extra words beyond k_max_search_words are dropped, not rejected.
  if (words.size() > k_max_search_words) {
    words.resize(k_max_search_words);
  }
  std::optional<ops::SearchOutcome> outcome;
  std::vector<AssetCard> cards;
  // An empty query skips the database entirely, leaving outcome empty so the page shows no search.
  if (!words.empty()) {
    // The mutex serialises whole searches, from opening the database to reading the assets.
    const std::lock_guard lock(state.search_mutex);
    ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(state.options.db_path);
    outcome =
        ops::search_library(db, words, static_cast<std::size_t>(k_assets_per_page), state.settings);
    ops::GalleryFilter filter;
    filter.any_status = true;
    filter.ids = std::vector<std::string>{};
    for (const ops::SearchHit& hit : outcome->hits) {
      filter.ids->push_back(hit.asset_id);
    }
    std::vector<ops::GalleryAsset> found = ops::read_gallery_assets(db, filter);
    // The first hit's score is passed to score_text as the reference for every hit.
    const double best = outcome->hits.empty() ? 0.0 : outcome->hits.front().score;
    // Walking the hits, not the rows found, keeps the cards in search order. A hit whose asset the
    // gallery read does not return gets no card.
    for (const ops::SearchHit& hit : outcome->hits) {
      for (ops::GalleryAsset& a : found) {
        if (a.asset_id == hit.asset_id) {
          auto one = state.cards_of({a});
          one.front().score = ops::score_text(*outcome, hit, best);
          cards.push_back(std::move(one.front()));
          break;
        }
      }
    }
  }
  send_html(
      res, 200,
      page_html(state.frame("Search", "search", s), search_body(query, outcome, cards, s.csrf)));
}

void thumbnail(ConsoleState& state, const RouteCall& call, HttpResponse& res) {
  const HttpRequest& req = call.request;
  const auto id = query_value(req, "id");
  const auto side_text = query_value(req, "side").value_or(std::to_string(k_thumbnail_side));
  // Two sizes only, so the cache holds at most two copies of a picture.
  const std::int64_t side = side_text == "0" ? 0 : k_thumbnail_side;
  ops::ReadOnlyDatabase db = ops::ReadOnlyDatabase::open(state.options.db_path);
  const auto found = id ? one_asset(db, *id) : std::nullopt;
  // An asset without a stored path has no picture to serve, so it answers 404 just as an unknown
  // id does.
  if (!found || !found->storage_path || found->storage_path->empty()) {
    res.status = 404;
    res.set_content("no such image\n", "text/plain; charset=utf-8");
    return;
  }
  // A failure to produce the picture answers 404 with its reason instead of propagating as a 500.
  try {
    res.body = state.thumbs.get(*found->storage_path, side);
    res.content_type = "image/jpeg";
    res.set_header("Cache-Control", "private, max-age=300");
  } catch (const std::exception& e) {
    res.status = 404;
    res.set_content(std::string("cannot show the image: ") + e.what() + "\n",
                    "text/plain; charset=utf-8");
  }
}

void login_page(ConsoleState& state, const RouteCall& call, HttpResponse& res) {
  const Session s = state.page_session(call.request, res);
  // The frame is built directly: no active entry, an empty db_path so the path is not shown, and
  // signed_in false so there is no sign-out form. The session still supplies the csrf for the
  // sign-in form.
  send_html(res, 200, page_html(PageFrame{"Sign in", "", "", s.csrf, false}, login_body(false)));
}

void console_js(ConsoleState&, const RouteCall&, HttpResponse& res) {
  // no-cache makes the browser revalidate the script each time.
  res.set_header("Cache-Control", "no-cache");
  res.set_content(console_script(), "text/javascript; charset=utf-8");
}

void console_css(ConsoleState&, const RouteCall&, HttpResponse& res) {
  res.set_header("Cache-Control", "no-cache");
  // The gallery style comes first, so console rules of equal specificity that follow it win in the
  // cascade.
  res.set_content(std::string(ops::gallery_style()) + console_style(), "text/css; charset=utf-8");
}

}  // namespace lorvane::console
