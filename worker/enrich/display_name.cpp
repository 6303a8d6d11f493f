#include "worker/enrich/display_name.hpp"

#include "worker/common/settings.hpp"
#include "worker/common/text.hpp"
#include "worker/enrich/display_name_alias.hpp"
#include "worker/enrich/display_name_parts.hpp"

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

void maybe_rename_asset(store::Connection& con, const store::Job& job, const std::string& caption,
                        LorvaneProvider& provider, PayloadReuse& payloads) {
  if (!env_off_switch("LORVANE_GENERATE_NAMES")) {
    return;
  }
  const std::string mode =
      to_lower(env_text("LORVANE_NAME_MODE", "caption", EmptyValue::means_default));
  std::string title;
  if (mode == "query") {
    title = ask_title(provider, payloads, job);
  }
  if (title.empty()) {
    title = trim(caption);
  }
  if (title.empty()) {
    return;
  }
  const std::string base = _slugify_filename_base(title);
  if (base.empty()) {
    return;
  }
  const std::string ext = _pick_extension(job);
  const std::string sha8 = _sha8(job.sha256);
  const std::string pretty = _display_name(base, sha8, ext);

  store::set_original_name(con, job.asset_id.value_or(""), pretty);

  if (!env_off_switch("LORVANE_CREATE_NAMED_ALIAS")) {
    return;
  }
  const std::string older_suffix = !sha8.empty() && !ext.empty() ? "--" + sha8 + ext : "";
  make_named_alias(job.storage_path.value_or(""), pretty, older_suffix);
}

}  // namespace lorvane::enrich
