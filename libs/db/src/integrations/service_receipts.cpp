#include "veradazud_db/integrations/service_receipts.hpp"

namespace veradazud_db::checkbox_service_receipts::queries {

veradazud_types::Result<std::optional<ServiceReceipt>> forget_service_receipt(Connection& c, std::string_view source,
                                                                              std::string_view source_id) {
  using veradazud_types::in_error;
  std::optional<ServiceReceipt> found;
  {
    auto s = c.prepare(
        "SELECT source, source_id, receipt_id, amount_minor, state FROM checkbox_service_receipts "
        "WHERE source = ?1 AND source_id = ?2");
    if (!s) return {in_error, s.error().message};
    s->bind_all(source, source_id);
    auto step = s->step();
    if (!step) return {in_error, step.error().message};
    if (!*step) return std::optional<ServiceReceipt>{};
    found = ServiceReceipt{s->text(0), s->text(1), s->text(2), s->int64(3), s->text(4)};
  }
  auto& r = *found;
  if (r.state != STATE_CONFIRMED) {
    auto d = c.exec("DELETE FROM checkbox_service_receipts WHERE source = ?1 AND source_id = ?2 AND state <> ?3",
                    source, source_id, STATE_CONFIRMED);
    if (!d) return {in_error, d.error().message};
  }
  return found;
}

}  // namespace veradazud_db::checkbox_service_receipts::queries
