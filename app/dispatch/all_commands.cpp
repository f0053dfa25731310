#include <vector>

#include "commands/commands.hpp"
#include "commands/hwid_bans.hpp"
#include "commands/session_running_commands.hpp"
#include "commands/session_time_commands.hpp"
#include "commands/station_login_commands.hpp"
#include "dispatch/table.hpp"

namespace VeradAzud::dispatch {

std::span<CommandRow const> all_commands() {
  static std::vector<CommandRow> const ALL = [] {
    std::vector<CommandRow> v;
    for (auto area : {commands::shell_commands(), commands::dispatch_commands(), commands::staff_commands(),
                      commands::till_commands(), commands::till_ledger_commands(), commands::transaction_commands(), commands::unresolved_write_commands(),
                      commands::station_commands(), commands::session_commands(), commands::session_area_commands(), commands::session_stop_commands(), commands::session_time_commands(),
                      commands::session_refund_commands(), commands::session_bulk_stop_commands(),
                      commands::session_remote_commands(), commands::health_check_commands(), commands::session_pause_commands(), commands::session_correction_commands(), commands::session_move_commands(), commands::settings_commands(),
                      commands::directory_commands(), commands::client_pc_commands(), commands::client_policy_commands(), commands::staff_account_commands(),
                      commands::staff_role_commands(), commands::staff_log_commands(), commands::staff_card_commands(),
                      commands::staff_reconnect_commands(), commands::pairing_commands(), commands::staff_settings_commands(),
                      commands::transaction_correction_commands(), commands::maintenance_commands(),
                      commands::member_commands(), commands::membership_action_commands(), commands::subscription_sale_commands(), commands::pricing_group_commands(),
                      commands::subscription_view_commands(),
                      commands::membership_view_commands(), commands::member_history_commands(),
                      commands::subscription_plan_commands(),
                      commands::loyalty_commands(), commands::member_card_commands(), commands::member_file_commands(), commands::member_photo_commands(), commands::member_profile_commands(), commands::station_guest_request_commands(), commands::walkin_signup_request_commands(), commands::hwid_ban_commands(),
                      commands::product_commands(), commands::product_photo_commands(), commands::stock_commands(), commands::order_commands(), commands::order_delivery_commands(), commands::order_stats_commands(), commands::guest_tab_commands(),
                      commands::campaign_commands(),
                      commands::purchasing_commands(),
                      commands::inventory_read_commands(), commands::expense_commands(),
                      commands::cashier_preference_commands(), commands::folder_commands(),
                      commands::settings_desk_commands(), commands::window_commands(), commands::file_dialog_commands(),
                      commands::station_login_commands()}) {
      v.insert(v.end(), area.begin(), area.end());
    }
    return v;
  }();
  return ALL;
}

}  // namespace VeradAzud::dispatch
