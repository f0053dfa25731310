// The start marker of the periodic debt-sale booking.

#include "veradazud_server/models/server/sessions/debt_sales.hpp"

#include <algorithm>

#include "veradazud_db/app_settings.hpp"

namespace veradazud_server::models::server {

veradazud_types::Result<std::uint64_t> book_session_debt_sales_step(veradazud_db::Connection& c,
                                                                    std::string_view currency, double vat_percent,
                                                                    std::int64_t now,
                                                                    BookClosedSessionDebtSales const& book) {
  auto stored = veradazud_db::app_settings::get_i64(c, DEBT_SALES_SINCE_KEY);
  if (!stored) return {veradazud_types::in_error, "cannot read start: " + veradazud_db::to_text(stored.error())};
  std::int64_t since = now;
  if (!*stored) {
    if (auto w = veradazud_db::app_settings::set_i64(c, DEBT_SALES_SINCE_KEY, now); !w) {
      return {veradazud_types::in_error, "cannot stamp start: " + veradazud_db::to_text(w.error())};
    }
  } else {
    // The marker never moves; the 30-day cap and the amount booked per
    // session keep the repeated passes short.
    since = std::max(**stored, now - DEBT_SALES_LOOK_BACK_SECS);
  }
  return book(c, currency, since, vat_percent);
}

}  // namespace veradazud_server::models::server
