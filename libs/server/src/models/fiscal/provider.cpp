#include "veradazud_server/models/fiscal/provider.hpp"

#include <atomic>
#include <cstdio>
#include <limits>
#include <mutex>
#include <vector>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/integrations/devices.hpp"
#include "veradazud_types/text_trim.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_types/types/integrations/fiscal_devices.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_server::models::fiscal {

namespace {

using veradazud_types::in_error;
using veradazud_types::types::settings::PaymentMethod;
using veradazud_types::types::settings::PaymentMethods;
namespace text = veradazud_types::text;
namespace integrations = veradazud_types::types::integrations;

// The cached answer: not loaded, or loaded (with or without a provider).
struct ProviderCache {
  std::mutex mu;
  bool loaded = false;
  std::optional<FiscalProvider> provider;
};
ProviderCache& cache() {
  static ProviderCache* c = new ProviderCache();  // outlives every task at exit
  return *c;
}
std::atomic<std::uint64_t> cache_generation{0};

std::int64_t row_amount(Transaction const& row) {
  std::int64_t sum = 0;
  if (__builtin_add_overflow(row.gross_amount, row.tip_amount, &sum))
    sum = row.tip_amount > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return sum;
}

PaymentMethod const* active_method(PaymentMethods const& methods, std::string_view id) {
  for (auto const& m : methods.methods)
    if (m.active && m.id == id) return &m;
  return nullptr;
}

// The routing text of a row for the provider: "card" or "cash" in any ASCII
// case; anything else does not route.
bool routes_for(FiscalProvider p, PaymentMethods const& methods, Transaction const& row) {
  if (row_amount(row) <= 0) return false;
  auto const* m = active_method(methods, row.payment_method);
  if (!m) return false;
  std::string_view route;
  if (p == FiscalProvider::Odeal) {
    if (!m->pos_route) return false;
    route = *m->pos_route;
  } else {
    route = m->method_type;
  }
  return text::equals_ignore_ascii_case(route, "card") || text::equals_ignore_ascii_case(route, "cash");
}

}  // namespace

std::string_view provider_key(FiscalProvider p) {
  switch (p) {
    case FiscalProvider::Odeal: return "odeal";
    case FiscalProvider::Checkbox: return "checkbox";
    case FiscalProvider::Facturapi: return "facturapi";
    case FiscalProvider::ErpNetFp: return "erpnet_fp";
  }
  return "";
}

std::optional<FiscalProvider> provider_of_brand(std::string_view brand) {
  for (auto p : {FiscalProvider::Odeal, FiscalProvider::Checkbox, FiscalProvider::Facturapi, FiscalProvider::ErpNetFp})
    if (text::equals_ignore_ascii_case(brand, provider_key(p))) return p;
  return std::nullopt;
}

Result<std::optional<FiscalProvider>> active_provider(veradazud_db::DbConn& db) {
  auto& c = cache();
  {
    std::lock_guard g(c.mu);
    if (c.loaded) return c.provider;
  }
  auto const generation = cache_generation.load();
  std::optional<FiscalProvider> found;
  {
    auto conn = db.get_conn();
    auto devices = veradazud_db::integrations::queries::list_fiscal_devices(*conn);
    if (!devices) return {in_error, devices.error()};
    if (auto const* device = integrations::active_provider_device(*devices)) found = provider_of_brand(device->brand);
  }
  if (cache_generation.load() == generation) {
    std::lock_guard g(c.mu);
    if (cache_generation.load() == generation) {
      c.loaded = true;
      c.provider = found;
    }
  }
  return found;
}

void invalidate_provider_cache() {
  cache_generation.fetch_add(1);
  auto& c = cache();
  std::lock_guard g(c.mu);
  c.loaded = false;
  c.provider.reset();
}

Result<std::optional<std::string>> active_provider_key(veradazud_db::DbConn& db) {
  auto p = active_provider(db);
  if (!p) return {in_error, p.error()};
  if (!*p) return std::optional<std::string>{};
  return std::optional<std::string>{std::string(provider_key(**p))};
}

Result<std::string> settlement_provider_key(veradazud_db::DbConn& db) {
  auto k = active_provider_key(db);
  if (!k) return {in_error, k.error()};
  if (!*k) return {in_error, std::string(FISCAL_PROVIDER_NOT_ACTIVE)};
  return {boost::system::in_place_value, **k};
}

Result<bool> settlement_required(veradazud_db::DbConn& db, std::span<Transaction const> rows) {
  auto p = active_provider(db);
  if (!p) return {in_error, p.error()};
  if (!*p) return false;
  // Rows the provider would not take (nothing to pay, a method it does not
  // route) need no document, with or without its driver.
  auto const methods = veradazud_types::types::settings::global_settings()->snapshot().payment_methods;
  bool any = false;
  for (auto const& row : rows) any = any || routes_for(**p, methods, row);
  if (!any) return false;
  // No driver of any provider is built in: refusing keeps a sale from being
  // booked without the document the provider would have to issue.
  return {in_error, std::string(FISCAL_PROVIDER_UNSUPPORTED) + ":" + std::string(provider_key(**p))};
}

bool routes_to_provider(veradazud_db::DbConn& db, PaymentMethods const& methods, Transaction const& row) {
  auto p = active_provider(db);
  if (!p) {
    std::fprintf(stderr, "fiscal provider lookup failed; treating row as not routed: %s\n", p.error().c_str());
    return false;
  }
  return *p && routes_for(**p, methods, row);
}

bool basket_involves_card(veradazud_db::DbConn& db, std::span<Transaction const> rows, PaymentMethods const& methods) {
  auto p = active_provider(db);
  if (!p) {
    std::fprintf(stderr, "fiscal provider lookup failed; treating basket as non-card: %s\n", p.error().c_str());
    return false;
  }
  // Only the card terminal paired with the provider takes a card basket:
  // Odeal's own terminal by the method's card route. A Checkbox terminal
  // must be selected first, and this server keeps no such selection.
  if (!*p || **p != FiscalProvider::Odeal) return false;
  for (auto const& row : rows) {
    if (row_amount(row) <= 0) continue;
    auto const* m = active_method(methods, row.payment_method);
    if (m && m->pos_route && *m->pos_route == "card") return true;
  }
  return false;
}

std::string fresh_settlement_reference(std::string_view base) {
  auto const id = veradazud_types::new_uuid_v4();
  std::string out(base);
  for (char ch : id) {
    if (ch == '-') continue;
    out.push_back(ch);
    if (out.size() == base.size() + 8) break;
  }
  return out;
}

Result<std::string> next_settlement_reference(veradazud_db::DbConn& db, std::string_view base) {
  (void)base;  // each provider numbers its references itself; none is built in
  auto k = settlement_provider_key(db);
  if (!k) return {in_error, k.error()};
  return {in_error, std::string(FISCAL_PROVIDER_UNSUPPORTED) + ":" + *k};
}

}  // namespace veradazud_server::models::fiscal
