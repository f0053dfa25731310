// The contribution report and its local view as compact JSON text.
#include "veradazud_types/types/telemetry/local_stats.hpp"
#include "veradazud_types/types/telemetry/push.hpp"

#include "../general/compact_json.hpp"

namespace veradazud_types::types::telemetry {

std::string telemetry_push_json(TelemetryPush const& push) { return general::detail::compact_json_text(push); }

std::string local_stats_overview_json(LocalStatsOverview const& overview) {
  return general::detail::compact_json_text(overview);
}

}  // namespace veradazud_types::types::telemetry
