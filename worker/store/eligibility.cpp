#include "worker/store/eligibility.hpp"

#include "worker/store/sql_values.hpp"

namespace lorvane::store {

std::vector<AssetStatus> Eligibility::statuses() const {
  std::vector<AssetStatus> statuses{AssetStatus::pending, AssetStatus::processing};
  if (retry_failed == RetryFailed::yes) {
    statuses.push_back(AssetStatus::failed);
  }
  return statuses;
}

Eligibility read_eligibility(const SettingsSource& settings) {
  return Eligibility{settings.on_switch("LORVANE_RETRY_FAILED") ? RetryFailed::yes : RetryFailed::no};
}

std::string eligible_from_where(const Eligibility& eligibility, TrashFilter filter) {
  std::string sql =
      " FROM assets AS a JOIN asset_ai AS ai ON ai.asset_id = a.id"
      " WHERE ai.status IN (" + parameter_markers(eligibility.statuses().size()) + ")"
      " AND a.mime_type LIKE ?";
  if (filter == TrashFilter::on) {
    sql += " AND a.deleted_at IS NULL";
  }
  return sql;
}

std::vector<std::string> eligible_values(const Eligibility& eligibility) {
  std::vector<std::string> values;
  for (AssetStatus status : eligibility.statuses()) {
    values.emplace_back(status_text(status));
  }
  values.emplace_back("image/%");
  return values;
}

}  // namespace lorvane::store
