#include "worker/enrich/display_name.hpp"

#include <exception>
#include <optional>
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

// Without a digest, two assets with their own files and the same title
// would share one name, and the later one's link would take the earlier
// one's place. A name whose link leads to another file gives way to one
// with the asset's id, its first 8 characters, else all of it: nothing when
// every one leads elsewhere (the name is then written, with no link).
// Assets that share one stored file keep sharing one name and one link.
std::optional<std::string> own_name(const store::Job& job, const std::string& base,
                                    const std::string& ext) {
  const std::string plain = compose_display_name(base, "", ext);
  const std::string storage_path = job.storage_path.value_or("");
  if (!alias_leads_elsewhere(storage_path, plain)) {
    return plain;
  }
  const std::string id = slugify_filename_base(job.asset_id);
  for (const std::string& part : {id.substr(0, 8), id}) {
    const std::string with_id = compose_display_name(base + "--" + part, "", ext);
    if (!part.empty() && !alias_leads_elsewhere(storage_path, with_id)) {
      return with_id;
    }
  }
  return std::nullopt;
}

}  // namespace

NamePlan plan_display_name(const SettingsSource& settings, LorvaneProvider& provider,
                           const store::Job& job, PayloadReuse& payloads) {
  NamePlan plan;
  plan.generate = setting_switch(settings, setting::k_generate_names);
  if (!plan.generate) {
    return plan;
  }
  const std::string mode = to_lower(setting_text(settings, setting::k_name_mode));
  if (mode == setting::k_name_from_query) {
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
  std::string pretty = compose_display_name(base, sha8, ext);
  bool may_link = true;
  if (sha8.empty()) {
    const std::optional<std::string> own = own_name(job, base, ext);
    may_link = own.has_value();
    pretty = own.value_or(pretty);
  }

  // The host's own name is kept before the first rename writes over it.
  store::keep_host_name(con, job.asset_id, pretty);
  store::set_original_name(con, job.asset_id, pretty);

  if (!setting_switch(settings, setting::k_create_named_alias) || !may_link) {
    return;
  }
  const std::string older_suffix = !sha8.empty() && !ext.empty() ? "--" + sha8 + ext : "";
  // Assets that share one stored file share the digest too: their current
  // aliases end like this asset's older ones and must stay. Their names are
  // read only when an older alias lies there (a first processing finds
  // none), once per asset; when they cannot be read, nothing is removed.
  std::optional<std::set<std::string>> others_names;
  bool unreadable = false;
  const OthersNames is_others_name = [&](const std::string& name) {
    if (!others_names && !unreadable) {
      try {
        others_names = store::other_assets_names_ending_with(con, job.asset_id, older_suffix);
      } catch (const std::exception&) {
        unreadable = true;
      }
    }
    return unreadable || others_names->count(name) > 0;
  };
  make_named_alias(job.storage_path.value_or(""), pretty, older_suffix, is_others_name);
}

}  // namespace lorvane::enrich
