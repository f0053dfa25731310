#include "access.hpp"

#include <mutex>

namespace VeradAzud::commands {

namespace {
std::mutex g_mu;
AdminCheck g_check;
AdminCheck g_write_check;
}  // namespace

void install_admin_check(AdminCheck check) {
  std::lock_guard lk(g_mu);
  g_check = std::move(check);
}

veradazud_types::Result<void> require_admin_ok(veradazud_server::state::AppState const& state) {
  AdminCheck check;
  {
    std::lock_guard lk(g_mu);
    check = g_check;
  }
  if (!check) return {veradazud_types::in_error, "cashierRequired"};
  return check(state);
}

void install_admin_write_check(AdminCheck check) {
  std::lock_guard lk(g_mu);
  g_write_check = std::move(check);
}

veradazud_types::Result<void> require_admin_write_access(veradazud_server::state::AppState const& state) {
  AdminCheck check;
  {
    std::lock_guard lk(g_mu);
    check = g_write_check;
  }
  if (!check) return {veradazud_types::in_error, "cashierRequired"};
  return check(state);
}

}  // namespace VeradAzud::commands
