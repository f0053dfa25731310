// Which handler answers each station request.

#include "models/server/requests/requests.hpp"

namespace veradazud_server::models::server::requests {

namespace cmd = veradazud_types::types::client_server::command;

namespace {
template <class M>
constexpr std::uint32_t code() {
  return veradazud_types::types::client_server::code_of<M>();
}
}  // namespace

Handler handler_for(std::uint32_t c) {
  switch (c) {
    case code<cmd::GetProducts>(): return &get_products;
    case code<cmd::GetProductPhotos>(): return &get_product_photos;
    case code<cmd::PlaceOrder>(): return &place_order;
    case code<cmd::PlaceOrderV2>(): return &place_order_v2;
    case code<cmd::GetSessionOrders>(): return &get_session_orders;
    case code<cmd::GetOpenOrdersTotal>(): return &get_open_orders_total;
    case code<cmd::CallCashier>(): return &call_cashier;
    case code<cmd::HealthCheckReport>(): return &health_check_report;
    case code<cmd::SetMemberPassword>(): return &set_member_password;
    case code<cmd::SetMemberPasswordV2>(): return &set_member_password_v2;
    case code<cmd::SetMemberUsername>(): return &set_member_username;
    case code<cmd::GetMemberDashboard>(): return &get_member_dashboard;
    case code<cmd::AppUsageBatch>(): return &app_usage_batch;
    case code<cmd::AppList>():
    case code<cmd::StartupAppsList>():
    case code<cmd::WindowedAppsList>():
    case code<cmd::InstalledAppsList>(): return &app_list;
    case code<cmd::DiskProtectionAck>(): return &disk_protection_ack;
    case code<cmd::ClientHardwareReport>(): return &hardware_report;
    case code<cmd::ClientHardwareFingerprint>(): return &hardware_fingerprint;
    case code<cmd::BlockedAppAttempt>(): return &blocked_app_attempt;
    case code<cmd::ChatSend>():
    case code<cmd::ChatRead>():
    case code<cmd::VoiceMessageReceipt>():
    case code<cmd::GetCommunicationBootstrap>(): return &communication_request;
    case code<cmd::WalkinSignupStart>():
    case code<cmd::WalkinClaimAnswer>():
    case code<cmd::GetMemberShopPackages>():
    case code<cmd::MemberShopCheckoutStart>():
    case code<cmd::MemberShopCheckoutCancel>():
    case code<cmd::GetAiChatInfo>():
    case code<cmd::AiChatMessageInSession>(): return &switched_off_service;
    case code<cmd::VirtualPrintOpen>():
    case code<cmd::VirtualPrintUpload>():
    case code<cmd::VirtualPrintDecide>():
    case code<cmd::VirtualPrintSync>(): return &virtual_print_request;
    case code<cmd::GetWelcomeMessage>():
    case code<cmd::GetPreLoginWelcomeMessage>():
    case code<cmd::WelcomeMessageAck>():
    case code<cmd::PreLoginWelcomeAck>(): return &welcome_request;
    case code<cmd::WalkinSignupDirect>(): return &walkin_signup_direct;
    case code<cmd::RequestGameLicense>():
    case code<cmd::GameLicenseHeartbeat>():
    case code<cmd::ReleaseGameLicense>(): return &game_licence_request;
    case code<cmd::AccessConnectionBatch>():
    case code<cmd::AccessConnectionBatchV2>():
    case code<cmd::AccessConnectionBatchV3>(): return &access_connection_batch;
    case code<cmd::WebFilterStatusReport>():
    case code<cmd::WebFilterBlocks>():
    case code<cmd::WebFilterUnblockRequest>(): return &web_filter_report;
    case code<cmd::ScreenShot>():
    case code<cmd::WindowCapture>():
    case code<cmd::RemoteClipboardSync>():
    case code<cmd::RemoteClipboardSyncV2>():
    case code<cmd::RemoteClipboardFilesOffer>():
    case code<cmd::RemoteClipboardAck>():
    case code<cmd::RemoteFsListing>():
    case code<cmd::RemoteFsChunk>():
    case code<cmd::RemoteFsDeleteResult>():
    case code<cmd::RemoteFsStatResult>():
    case code<cmd::ShellCommandResult>():
    case code<cmd::FileTransferStatus>(): return &remote_reply;
    case code<cmd::UsbCopyReport>():
    case code<cmd::UsbCopyReportInSession>():
    case code<cmd::PrintJobReport>():
    case code<cmd::PrintJobReportInSession>(): return &usage_charge_report;
    case code<cmd::GetClientSyncManifest>():
    case code<cmd::GetClientSyncChunk>():
    case code<cmd::ClientSyncReport>():
    case code<cmd::InstallGameAck>(): return &client_sync_request;
    case code<cmd::GetProfileLayerFiles>():
    case code<cmd::ProfileLayerDeleteFiles>():
    case code<cmd::SetProfileLayerKeepFiles>():
    case code<cmd::ProfileLayerBrowseResult>(): return &profile_layer_request;
    case code<cmd::ClientLogs>(): return &client_sync_request;
    case code<cmd::GetClientMenu>(): return &get_client_menu;
    case code<cmd::GetClientMenuAsset>(): return &get_client_menu_asset;
    case code<cmd::GetClientBackgroundAsset>(): return &get_client_background_asset;
    case code<cmd::GetClientTasks>():
    case code<cmd::ClientTaskResults>(): return &client_tasks_request;
    case code<cmd::TrackMenuAnnouncementImpression>():
    case code<cmd::TrackMenuAnnouncementClick>():
    case code<cmd::TrackMenuEventImpression>():
    case code<cmd::TrackMenuEventClick>():
    case code<cmd::SubmitMenuEventParticipation>(): return &menu_engagement;
    default: return nullptr;
  }
}

}  // namespace veradazud_server::models::server::requests
