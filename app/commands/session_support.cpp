// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "commands/session_support.hpp"

#include <algorithm>
#include <charconv>

#include "veradazud_db/clients/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/transactions/queries.hpp"
#include "veradazud_server/models/server/station_link.hpp"
#include "veradazud_server/models/server/session_lifecycle.hpp"
#include "veradazud_server/models/session_pricing/collection.hpp"
#include "veradazud_server/models/session_pricing/inputs.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_server/models/client.hpp"
#include "veradazud_types/text_trim.hpp"

namespace VeradAzud::commands {

namespace cs = veradazud_types::types::client_server;
namespace gen = veradazud_types::types::general;
namespace sp = veradazud_server::models::session_pricing;
namespace srv = veradazud_server::models::server;
namespace ledger = veradazud_db::transactions::queries;
namespace text = veradazud_types::text;

bool has_bill_discount(std::optional<gen::TransactionDraft> const& d) {
  return d && (d->discount_amount != 0 || d->adjustment_amount != 0);
}

bool blank(std::optional<std::string> const& s) { return !s || text::trim(*s).empty(); }

std::optional<std::int64_t> session_number(std::string_view s) {
  if (s.starts_with('+')) {
    s.remove_prefix(1);
    if (s.starts_with('-')) return std::nullopt;
  }
  std::int64_t v = 0;
  auto const [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (s.empty() || ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

std::string station_label(veradazud_db::DbConn& db, std::string const& mac) {
  auto conn = db.get_conn();
  auto row = veradazud_db::clients::queries::get_client_by_mac(*conn, mac);
  if (!row || !*row) return mac;
  if (auto n = text::trim((*row)->display_name); !n.empty()) return std::string(n);
  if (auto n = text::trim((*row)->hostname); !n.empty()) return std::string(n);
  return mac;
}

gen::Transaction session_row(veradazud_types::types::settings::Settings const& settings, gen::TransactionDraft draft,
                             std::string const& mac, std::int64_t charged, std::string const& cashier_id, std::string const& label,
                             std::optional<std::string> const& session_id) {
  draft.charged_amount = charged;
  // The row names its station even when the window left that out: the
  // key of a start kept for a retry is found by the station's MAC.
  if (!draft.mac || text::trim(*draft.mac).empty()) draft.mac = mac;
  draft.session_id = session_id ? session_number(text::trim(*session_id)) : std::nullopt;
  sp::PricingSettingsView view;
  view.pricing = settings.pricing;
  view.pricing_scheme = settings.pricing_scheme;
  view.sessions = settings.sessions;
  view.payment_methods = settings.payment_methods;
  auto const ctx = sp::build_compute_context_ad_hoc(view, std::max<std::int64_t>(charged, 0), draft.payment_method,
                                                    cashier_id);
  auto row = ledger::build_vat_included_transaction_from_draft(draft, ctx);
  row.device_label = label;
  return row;
}

boost::asio::awaitable<std::optional<RunningSession>> running_session(srv::ServerHandle server, std::string mac) {
  std::optional<srv::ClientHandle> handle;
  {
    auto g = co_await server->lock();
    handle = g->get_client(mac);
  }
  if (!handle) co_return std::nullopt;
  auto rec = co_await (*handle)->lock();
  if (!rec->session) co_return std::nullopt;
  co_return RunningSession{rec->session->session_id, rec->session->net_amount, rec->session->payment_type};
}

}  // namespace VeradAzud::commands
