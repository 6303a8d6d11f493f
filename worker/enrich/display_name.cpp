#include "worker/enrich/display_name.hpp"

#include <exception>
#include <set>

#include "worker/common/settings_table.hpp"
#include "worker/common/text.hpp"
#include "worker/enrich/display_name_alias.hpp"
#include "worker/enrich/display_name_parts.hpp"
#include "worker/store/display_names.hpp"
#include "worker/store/host_names.hpp"

namespace lorvane::enrich {

namespace {

// The provider's title, trimmed; "" when the question fails in any ordinary
// way. An interrupt is not a std::exception and goes on.
std::string ask_title(LorvaneProvider& provider, PayloadReuse& payloads, const store::Job& job) {
  try {
    return trim(provider.query(job.storage_path.value_or(""), k_title_question, payloads));
  } catch (const std::exception&) {
    return "";
  }
}

}  // namespace

NamePlan plan_display_name(const SettingsSource& settings, LorvaneProvider& provider, const store::Job& job,
                           PayloadReuse& payloads) {
  NamePlan plan;
  plan.generate = setting_switch(settings, setting::k_generate_names);
  if (!plan.generate) {
    return plan;
  }
  const std::string mode = to_lower(setting_text(settings, setting::k_name_mode));
  if (mode == "query") {
    plan.title_answer = ask_title(provider, payloads, job);
  }
  return plan;
}

void maybe_rename_asset(store::Connection& con, const store::Job& job, const std::string& caption,
                        const NamePlan& plan, const SettingsSource& settings) {
  if (!plan.generate) {
    return;
  }
  const std::string title = plan.title_answer.empty() ? trim(caption) : plan.title_answer;
  if (title.empty()) {
    return;
  }
  const std::string base = slugify_filename_base(title);
  if (base.empty()) {
    return;
  }
  const std::string ext = pick_extension(job);
  const std::string sha8 = digest_prefix(job.sha256);
  const std::string pretty = compose_display_name(base, sha8, ext);

  // The host's own name is kept before the first rename writes over it.
  store::keep_host_name(con, job.asset_id, pretty);
  store::set_original_name(con, job.asset_id, pretty);

  if (!setting_switch(settings, setting::k_create_named_alias)) {
    return;
  }
  std::string older_suffix = !sha8.empty() && !ext.empty() ? "--" + sha8 + ext : "";
  // Assets that share one stored file share the digest too: their current
  // aliases end like this asset's older ones and must stay. When the names
  // cannot be read, nothing is removed.
  std::set<std::string> others_names;
  if (!older_suffix.empty()) {
    try {
      others_names = store::other_assets_names_ending_with(con, job.asset_id, older_suffix);
    } catch (const std::exception&) {
      older_suffix.clear();
    }
  }
  make_named_alias(job.storage_path.value_or(""), pretty, older_suffix, others_names);
}

}  // namespace lorvane::enrich
