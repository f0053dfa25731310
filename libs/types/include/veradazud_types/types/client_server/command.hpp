#pragma once
// The message set of the client link: `Command`, the 205 messages that the
// server and the client program on a station exchange, in fixed wire order
// (the variant index is the message code, so rows are never inserted, removed
// or moved: a new message goes at the end).
//
// Everything about a message is generated from the one table below: one
// struct per message (in namespace `command`, named after the message, so
// that a message and a payload record of the same name can live side by side),
// the tagged union `Command` with its copy, comparison and visit, and through
// the generic codecs its binary form, its JSON form and its debug text. The codecs of `Command` are compiled in two
// translation units only (command_wire.cpp, command_json.cpp).
//
// Payload shapes: UNIT (no payload), VALUE (one value), TUPLE (two values in
// order) and FIELDS (two named fields in order). On the wire a message is its
// code as a 32-bit variable-length integer (one byte: every code is below
// 251) followed by its payload with nothing around it. In JSON a message
// without payload is its name as a string; any other message is an object
// whose one key is its name, holding the value, the array of the two values,
// or the object of the two fields. The debug text masks passwords and keys
// and shows byte lists by their length only.
//
// Six large payloads (Ping, Login, ClientMenu, CafeteriaOrderPlaced,
// AiChatReply, ProfileLayerGrant) are held out of line, so that moving a
// message moves a small value; this leaves no trace in any encoded form.

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "veradazud_types/network/wire.hpp"
#include "veradazud_types/record.hpp"
#include "veradazud_types/types/access_log/records.hpp"
#include "veradazud_types/types/cafeteria/order.hpp"
#include "veradazud_types/types/client_logs/records.hpp"
#include "veradazud_types/types/client_menu/client_menu_data.hpp"
#include "veradazud_types/types/client_restrictions/restrictions.hpp"
#include "veradazud_types/types/client_server/ai_chat.hpp"
#include "veradazud_types/types/client_server/client_sync.hpp"
#include "veradazud_types/types/client_server/disk_protection.hpp"
#include "veradazud_types/types/client_server/file_transfer.hpp"
#include "veradazud_types/types/client_server/launch.hpp"
#include "veradazud_types/types/client_server/member_shop.hpp"
#include "veradazud_types/types/client_server/orders.hpp"
#include "veradazud_types/types/client_server/ping.hpp"
#include "veradazud_types/types/client_server/remote_clipboard.hpp"
#include "veradazud_types/types/client_server/remote_fs.hpp"
#include "veradazud_types/types/client_server/remote_shell.hpp"
#include "veradazud_types/types/client_server/remote_view.hpp"
#include "veradazud_types/types/client_server/session.hpp"
#include "veradazud_types/types/client_server/station_reports.hpp"
#include "veradazud_types/types/client_server/system_reports.hpp"
#include "veradazud_types/types/client_server/virtual_print.hpp"
#include "veradazud_types/types/client_server/welcome.hpp"
#include "veradazud_types/types/client_tasks/tasks.hpp"
#include "veradazud_types/types/communication/records.hpp"
#include "veradazud_types/types/game_license/messages.hpp"
#include "veradazud_types/types/oauth/walkin.hpp"
#include "veradazud_types/types/profile_layer/records.hpp"
#include "veradazud_types/types/remote_management/control.hpp"
#include "veradazud_types/types/security.hpp"
#include "veradazud_types/types/web_filter/records.hpp"

// The message table: code, name, payload. VALUE's last argument holds the
// field flags of its value (DEBUG_SECRET for a bare text that is a password
// or a key).
#define VZ_CLIENT_LINK_COMMANDS(UNIT, VALUE, TUPLE, FIELDS) \
  VALUE(0, Ping, record::Box<client_server::PingInfo>, NONE) \
  VALUE(1, LoginRequest, client_server::LoginRequestData, NONE) \
  VALUE(2, Login, record::Box<client_server::LoginData>, NONE) \
  VALUE(3, UserLogin, client_server::UserLoginData, NONE) \
  VALUE(4, Logout, client_server::LogoutData, NONE) \
  UNIT(5, AdminLogin) \
  UNIT(6, Auth) \
  UNIT(7, Pause) \
  UNIT(8, Resume) \
  VALUE(9, AddTime, std::int32_t, NONE) \
  VALUE(10, SwitchClients, client_server::SwitchClientData, NONE) \
  VALUE(11, ChangeClient, client_server::SwitchClientData, NONE) \
  VALUE(12, SendFiles, client_server::SendFileData, NONE) \
  VALUE(13, SendMessage, std::string, NONE) \
  VALUE(14, TerminateApps, client_server::TerminateAppsData, NONE) \
  UNIT(15, SynchTime) \
  UNIT(16, WakeUp) \
  VALUE(17, SystemShutdown, client_server::ShutdownData, NONE) \
  VALUE(18, GetScreenShot, bool, NONE) \
  VALUE(19, CaptureWindow, std::uint32_t, NONE) \
  UNIT(20, GetRunningAppsList) \
  UNIT(21, GetVisitedWebsites) \
  UNIT(22, GetInstalledApps) \
  UNIT(23, GetInstalledHardwareList) \
  UNIT(24, GetInstalledAppsList) \
  UNIT(25, GetStartupAppsList) \
  UNIT(26, GetWindowsServicesList) \
  VALUE(27, GetWindowedAppsList, bool, NONE) \
  UNIT(28, CloseClient) \
  UNIT(29, UninstallClient) \
  UNIT(30, RequestPing) \
  TUPLE(31, ScreenShot, std::vector<std::uint8_t>, bool) \
  TUPLE(32, WindowCapture, std::vector<std::uint8_t>, std::uint32_t) \
  VALUE(33, RemoteManagement, client_server::RemoteManagementOffer, NONE) \
  VALUE(34, RemoteMgmtControl, remote_management::RemoteMgmtControl, NONE) \
  VALUE(35, RemoteClipboardSync, remote_management::RemoteClipboardSync, NONE) \
  VALUE(36, AppUsageBatch, client_server::AppUsageBatchPayload, NONE) \
  VALUE(37, AppList, std::vector<client_server::AppInfo>, NONE) \
  VALUE(38, StartupAppsList, std::vector<client_server::StartupAppsInfo>, NONE) \
  VALUE(39, WindowsServicesList, std::vector<client_server::WindowsServicesInfo>, NONE) \
  VALUE(40, WindowedAppsList, std::vector<client_server::WindowedAppsInfo>, NONE) \
  VALUE(41, InstalledAppsList, std::vector<client_server::InstalledAppsInfo>, NONE) \
  UNIT(42, GetClientMenu) \
  VALUE(43, GetClientBackgroundAsset, std::string, NONE) \
  VALUE(44, GetClientMenuAsset, std::string, NONE) \
  VALUE(45, ClientSyncTrigger, client_server::ClientSyncTriggerData, NONE) \
  VALUE(46, GetClientSyncManifest, client_server::ClientSyncManifestRequest, NONE) \
  VALUE(47, GetClientSyncChunk, client_server::ClientSyncChunkRequest, NONE) \
  VALUE(48, ClientSyncReport, client_server::ClientSyncReportData, NONE) \
  VALUE(49, TrackMenuAnnouncementImpression, std::string, NONE) \
  VALUE(50, TrackMenuAnnouncementClick, std::string, NONE) \
  VALUE(51, TrackMenuEventImpression, std::string, NONE) \
  VALUE(52, TrackMenuEventClick, std::string, NONE) \
  VALUE(53, SubmitMenuEventParticipation, client_menu::NewMenuEventSubmission, NONE) \
  VALUE(54, ClientMenu, record::Box<client_menu::ClientMenuData>, NONE) \
  VALUE(55, MemberQrStart, oauth::MemberQrStartData, NONE) \
  VALUE(56, MemberQrPoll, oauth::MemberQrPollData, NONE) \
  VALUE(57, MemberClaimStart, oauth::MemberClaimStartData, NONE) \
  UNIT(58, Ack) \
  VALUE(59, RemoteShell, client_server::RemoteShellRequest, NONE) \
  VALUE(60, ShellOutput, client_server::ShellOutputData, NONE) \
  VALUE(61, FilePush, client_server::FilePushData, NONE) \
  VALUE(62, FilePushAck, client_server::FilePushAckData, NONE) \
  VALUE(63, FilePull, client_server::FilePullRequest, NONE) \
  VALUE(64, FileData, client_server::FileDataChunk, NONE) \
  VALUE(65, ListDirectory, std::string, NONE) \
  VALUE(66, DirectoryListing, std::vector<client_server::FileEntry>, NONE) \
  UNIT(67, StartRemoteStream) \
  UNIT(68, StopRemoteStream) \
  VALUE(69, RemoteSignal, std::string, NONE) \
  VALUE(70, H264Frame, client_server::H264FrameData, NONE) \
  UNIT(71, RequestKeyframe) \
  VALUE(72, ConsentDenied, std::string, NONE) \
  VALUE(73, SetMemberPassword, std::string, DEBUG_SECRET) \
  VALUE(74, SetMemberPasswordV2, client_server::MemberPasswordChangeRequest, NONE) \
  VALUE(75, SetMemberUsername, std::string, NONE) \
  UNIT(76, GetMemberDashboard) \
  UNIT(77, GetProducts) \
  VALUE(78, PlaceOrder, client_server::PlaceOrderRequest, NONE) \
  VALUE(79, CallCashier, client_server::CallCashierRequest, NONE) \
  UNIT(80, None) \
  VALUE(81, CafeteriaOrderPlaced, record::Box<cafeteria::CafeteriaOrder>, NONE) \
  TUPLE(82, CafeteriaOrderStatusChanged, std::string, cafeteria::CafeteriaOrderStatus) \
  UNIT(83, CafeteriaMenuChanged) \
  VALUE(84, CafeteriaTableCodeRotated, std::string, NONE) \
  VALUE(85, CafeteriaPrintReceipt, std::string, NONE) \
  VALUE(86, ClientUpdateAvailable, client_server::ClientUpdateOffer, NONE) \
  VALUE(87, RequestGameLicense, game_license::GameLicenseRequestData, NONE) \
  VALUE(88, GameLicenseGranted, game_license::GameLicenseGrantData, NONE) \
  VALUE(89, GameLicenseDenied, game_license::GameLicenseDenialData, NONE) \
  VALUE(90, GameLicenseHeartbeat, game_license::GameLicenseHeartbeatData, NONE) \
  VALUE(91, ReleaseGameLicense, game_license::GameLicenseReleaseData, NONE) \
  VALUE(92, GameLicenseRevoked, game_license::GameLicenseRevokeData, NONE) \
  VALUE(93, GameLicenseConfigChanged, game_license::GameLicenseClientConfig, NONE) \
  VALUE(94, TamperReport, client_server::TamperReport, NONE) \
  VALUE(95, SecurityConfigChanged, security::ClientSecurityConfig, NONE) \
  VALUE(96, OpenUrl, std::string, NONE) \
  VALUE(97, FileTransferStatus, client_server::FileTransferStatusData, NONE) \
  VALUE(98, PrintJobReport, client_server::PrintJobReport, NONE) \
  VALUE(99, UsbCopyReport, client_server::UsbCopyReport, NONE) \
  VALUE(100, LaunchMenuApp, client_server::LaunchMenuAppData, NONE) \
  UNIT(101, GetGuestLoginOptions) \
  VALUE(102, GuestLoginRequest, client_server::GuestLoginRequestData, NONE) \
  UNIT(103, GuestLoginRequestCancel) \
  VALUE(104, GuestLoginRequestRejected, std::string, NONE) \
  VALUE(105, AiChatMessage, client_server::AiChatMessageData, NONE) \
  VALUE(106, AiChatReply, record::Box<client_server::AiChatReplyData>, NONE) \
  UNIT(107, GetAiChatInfo) \
  VALUE(108, AiChatInfo, client_server::AiChatInfoData, NONE) \
  VALUE(109, AdjustTimeSeconds, std::int64_t, NONE) \
  VALUE(110, OpenOrdersTotal, std::int64_t, NONE) \
  UNIT(111, GetOpenOrdersTotal) \
  VALUE(112, PrepaidOrderDeducted, client_server::PrepaidOrderDeductedData, NONE) \
  UNIT(113, RunHealthCheck) \
  VALUE(114, HealthCheckReport, client_server::HealthReportData, NONE) \
  VALUE(115, InstallGame, client_server::InstallGameData, NONE) \
  VALUE(116, InstallGameAck, client_server::InstallGameAckData, NONE) \
  VALUE(117, AccessLogConfig, access_log::AccessLogClientConfig, NONE) \
  VALUE(118, AccessConnectionBatch, access_log::AccessConnectionBatch, NONE) \
  UNIT(119, GetProductPhotos) \
  VALUE(120, AccessLogConfigV2, access_log::AccessLogClientConfigV2, NONE) \
  VALUE(121, AccessConnectionBatchV2, access_log::AccessConnectionBatchV2, NONE) \
  VALUE(122, AccessLogConfigV3, access_log::AccessLogClientConfigV3, NONE) \
  VALUE(123, AccessConnectionBatchV3, access_log::AccessConnectionBatchV3, NONE) \
  VALUE(124, CardLogin, client_server::CardLoginData, NONE) \
  UNIT(125, GetClientTasks) \
  VALUE(126, ClientTasks, client_tasks::ClientTasksBundle, NONE) \
  VALUE(127, ClientTaskResults, client_tasks::ClientTaskResultsData, NONE) \
  VALUE(128, RunClientTaskNow, client_tasks::ClientTaskWire, NONE) \
  VALUE(129, RequestClientLogs, client_logs::ClientLogRequest, NONE) \
  VALUE(130, ClientLogs, client_logs::ClientLogBundle, NONE) \
  VALUE(131, ClientHardwareReport, client_server::ClientHardwareReportData, NONE) \
  UNIT(132, AdminPasswordResetRequest) \
  UNIT(133, AdminPasswordResetRequestCancel) \
  VALUE(134, AdminPasswordResetResolved, bool, NONE) \
  FIELDS(135, AdjustTimeSecondsInSession, delta_seconds, std::int64_t, session_id, std::string) \
  FIELDS(136, AiChatMessageInSession, message, client_server::AiChatMessageData, session_id, std::string) \
  VALUE(137, ServerIdentityKey, std::string, DEBUG_SECRET) \
  VALUE(138, SetDiskProtection, client_server::DiskProtectionData, NONE) \
  VALUE(139, DiskProtectionAck, client_server::DiskProtectionAck, NONE) \
  VALUE(140, RunShellCommand, client_server::RunShellCommandData, NONE) \
  VALUE(141, ShellCommandResult, client_server::ShellCommandResultData, NONE) \
  VALUE(142, RemoteFsList, client_server::RemoteFsListRequest, NONE) \
  VALUE(143, RemoteFsListing, client_server::RemoteFsListing, NONE) \
  VALUE(144, RemoteFsGet, client_server::RemoteFsGetRequest, NONE) \
  VALUE(145, RemoteFsChunk, client_server::RemoteFsChunk, NONE) \
  VALUE(146, RemoteFsDelete, client_server::RemoteFsDeleteRequest, NONE) \
  VALUE(147, RemoteFsDeleteResult, client_server::RemoteFsDeleteResult, NONE) \
  VALUE(148, SendFilesTo, client_server::SendFilesToData, NONE) \
  VALUE(149, RemoteFsStat, client_server::RemoteFsStatRequest, NONE) \
  VALUE(150, RemoteFsStatResult, client_server::RemoteFsStatResult, NONE) \
  VALUE(151, CommunicationConfigChanged, communication::CommunicationClientConfig, NONE) \
  UNIT(152, GetCommunicationBootstrap) \
  VALUE(153, ChatSend, communication::ChatSendRequest, NONE) \
  VALUE(154, ChatDeliver, communication::ChatMessage, NONE) \
  VALUE(155, ChatRead, communication::ChatReadReceipt, NONE) \
  VALUE(156, VoiceMessageAvailable, communication::VoiceMessageOffer, NONE) \
  VALUE(157, VoiceMessageReceipt, communication::VoiceMessageReceipt, NONE) \
  VALUE(158, ClientRestrictionsChanged, client_restrictions::ClientRestrictionsConfig, NONE) \
  VALUE(159, BlockedAppAttempt, client_restrictions::BlockedAppAttempt, NONE) \
  FIELDS(160, UsbCopyReportInSession, report, client_server::UsbCopyReport, session_id, std::string) \
  FIELDS(161, PrintJobReportInSession, report, client_server::PrintJobReport, session_id, std::string) \
  VALUE(162, WebFilterPolicyChanged, web_filter::WebFilterClientPolicy, NONE) \
  VALUE(163, WebFilterListAccess, std::string, NONE) \
  VALUE(164, WebFilterStatusReport, web_filter::WebFilterClientStatus, NONE) \
  VALUE(165, WebFilterBlocks, web_filter::WebFilterBlockReport, NONE) \
  VALUE(166, WebFilterUnblockRequest, web_filter::WebFilterUnblockRequest, NONE) \
  VALUE(167, StartRemoteStreamSession, std::uint64_t, NONE) \
  VALUE(168, PlaceOrderV2, client_server::PlaceOrderV2Request, NONE) \
  UNIT(169, GetSessionOrders) \
  VALUE(170, GetWelcomeMessage, client_server::WelcomeMessageRequest, NONE) \
  VALUE(171, WelcomeMessageAck, client_server::WelcomeMessageAckData, NONE) \
  UNIT(172, ClientClosing) \
  VALUE(173, RemoteClipboardSyncV2, client_server::RemoteClipboardSyncV2, NONE) \
  VALUE(174, RemoteClipboardFilesOffer, client_server::RemoteClipboardFilesOffer, NONE) \
  VALUE(175, RemoteClipboardSetData, client_server::RemoteClipboardSetData, NONE) \
  VALUE(176, RemoteClipboardStage, client_server::RemoteClipboardStageRequest, NONE) \
  VALUE(177, RemoteClipboardApply, client_server::RemoteClipboardApplyRequest, NONE) \
  VALUE(178, RemoteClipboardAck, client_server::RemoteClipboardAck, NONE) \
  VALUE(179, WalkinSignupStart, oauth::WalkinSignupStartData, NONE) \
  VALUE(180, WalkinSignupCompleted, oauth::WalkinSignupCompletedData, NONE) \
  VALUE(181, WalkinSignupDirect, oauth::WalkinSignupDirectData, NONE) \
  VALUE(182, WalkinClaimPending, oauth::WalkinClaimPendingData, NONE) \
  VALUE(183, WalkinClaimAnswer, oauth::WalkinClaimAnswerData, NONE) \
  VALUE(184, WalkinClaimResolved, oauth::WalkinClaimResolvedData, NONE) \
  VALUE(185, ProfileLayerGrant, record::Box<profile_layer::ProfileLayerGrant>, NONE) \
  VALUE(186, ProfileLayerBrowse, profile_layer::ProfileLayerBrowseRequest, NONE) \
  VALUE(187, ProfileLayerBrowseResult, profile_layer::ProfileLayerBrowseReply, NONE) \
  UNIT(188, GetMemberShopPackages) \
  VALUE(189, MemberShopCheckoutStart, client_server::MemberShopCheckoutStartData, NONE) \
  VALUE(190, MemberShopCheckoutCancel, std::string, NONE) \
  VALUE(191, MemberShopCheckoutResult, client_server::MemberShopCheckoutResultData, NONE) \
  UNIT(192, GetProfileLayerFiles) \
  VALUE(193, ProfileLayerDeleteFiles, profile_layer::ProfileLayerDeleteRequest, NONE) \
  VALUE(194, SetProfileLayerKeepFiles, bool, NONE) \
  VALUE(195, ClientHardwareFingerprint, client_server::StationIdentity, NONE) \
  FIELDS(196, ShiftSessionUsage, delta_seconds, std::int64_t, session_id, std::string) \
  VALUE(197, GetPreLoginWelcomeMessage, std::string, NONE) \
  VALUE(198, PreLoginWelcomeAck, client_server::WelcomeMessageAckData, NONE) \
  VALUE(199, VirtualPrintUpload, client_server::VirtualPrintChunk, NONE) \
  VALUE(200, VirtualPrintDecide, client_server::VirtualPrintDecision, NONE) \
  VALUE(201, VirtualPrintStatusChanged, client_server::VirtualPrintStatus, NONE) \
  VALUE(202, VirtualPrintOpen, client_server::VirtualPrintOpenRequest, NONE) \
  VALUE(203, VirtualPrintSync, std::vector<std::string>, NONE) \
  VALUE(204, VirtualPrintAvailability, bool, NONE)

namespace veradazud_types::types::client_server {

namespace command {

// Each message is a struct with hidden friends (found by argument-dependent
// lookup on that struct only, which keeps every lookup's overload set small).
#define VZ_CMD_UNIT(code, Name)                                                 \
  struct Name {                                                                 \
    using vz_command_message = void;                                            \
    bool operator==(Name const&) const = default;                               \
    friend constexpr std::uint32_t vz_command_code(Name const*) { return code; } \
    friend constexpr std::string_view record_name(Name const*) { return #Name; } \
    friend constexpr auto fields(Name const*) { return veradazud_types::record::field_list(); } \
  };

#define VZ_CMD_VALUE(code, Name, Type, flags)                                   \
  struct Name {                                                                 \
    using vz_command_message = void;                                            \
    Type value{};                                                               \
    bool operator==(Name const&) const = default;                               \
    friend constexpr std::uint32_t vz_command_code(Name const*) { return code; } \
    friend constexpr std::string_view record_name(Name const*) { return #Name; } \
    friend constexpr auto fields(Name const*) {                                 \
      using namespace veradazud_types::record;                                  \
      return field_list(field("value", &Name::value, UNNAMED | (flags)));      \
    }                                                                           \
  };

#define VZ_CMD_TUPLE(code, Name, T0, T1)                                           \
  struct Name {                                                                    \
    using vz_command_message = void;                                               \
    T0 v0{};                                                                       \
    T1 v1{};                                                                       \
    bool operator==(Name const&) const = default;                                  \
    friend constexpr std::uint32_t vz_command_code(Name const*) { return code; }    \
    friend constexpr std::string_view record_name(Name const*) { return #Name; }    \
    friend constexpr auto fields(Name const*) {                                    \
      using namespace veradazud_types::record;                                     \
      return field_list(field("0", &Name::v0, UNNAMED), field("1", &Name::v1, UNNAMED)); \
    }                                                                              \
  };

#define VZ_CMD_FIELDS(code, Name, n0, T0, n1, T1)                               \
  struct Name {                                                                 \
    using vz_command_message = void;                                            \
    T0 n0{};                                                                    \
    T1 n1{};                                                                    \
    bool operator==(Name const&) const = default;                               \
    friend constexpr std::uint32_t vz_command_code(Name const*) { return code; } \
    friend constexpr std::string_view record_name(Name const*) { return #Name; } \
    friend constexpr auto fields(Name const*) {                                 \
      using namespace veradazud_types::record;                                  \
      return field_list(field(#n0, &Name::n0), field(#n1, &Name::n1));         \
    }                                                                           \
  };

VZ_CLIENT_LINK_COMMANDS(VZ_CMD_UNIT, VZ_CMD_VALUE, VZ_CMD_TUPLE, VZ_CMD_FIELDS)

#undef VZ_CMD_UNIT
#undef VZ_CMD_VALUE
#undef VZ_CMD_TUPLE
#undef VZ_CMD_FIELDS

}  // namespace command

inline constexpr std::uint32_t COMMAND_COUNT = 205;

// The code of a message type, for instance code_of<command::Ping>() == 0.
template <class M>
constexpr std::uint32_t code_of() {
  return vz_command_code(static_cast<M const*>(nullptr));
}

namespace detail {
template <class M>
concept Message = requires { typename std::remove_cvref_t<M>::vz_command_message; };

#define VZ_CMD_SIZE(code, Name, ...) sizeof(command::Name),
#define VZ_CMD_ALIGN(code, Name, ...) alignof(command::Name),
inline constexpr std::size_t MESSAGE_SIZE =
    std::max({VZ_CLIENT_LINK_COMMANDS(VZ_CMD_SIZE, VZ_CMD_SIZE, VZ_CMD_SIZE, VZ_CMD_SIZE) std::size_t{1}});
inline constexpr std::size_t MESSAGE_ALIGN =
    std::max({VZ_CLIENT_LINK_COMMANDS(VZ_CMD_ALIGN, VZ_CMD_ALIGN, VZ_CMD_ALIGN, VZ_CMD_ALIGN) std::size_t{1}});
#undef VZ_CMD_SIZE
#undef VZ_CMD_ALIGN
}  // namespace detail

// One message: its code and the payload that belongs to it. A tagged union
// generated from the table (std::variant's machinery grows quadratically with
// 205 alternatives at compile time); every operation is one switch on the code.
// A default-constructed message is `None`. Copies are deep.
class Command {
  // (Declared first: the members below use them, and their return types are
  // deduced.)
  template <class Self, class F>
  static decltype(auto) visit_impl(Self& self, F&& f);

 public:
  // The payload of message type M, or nullptr when this is another message.
  template <class M>
  M* get_if() {
    return code_ == code_of<M>() ? std::launder(reinterpret_cast<M*>(storage_)) : nullptr;
  }
  template <class M>
  M const* get_if() const {
    return code_ == code_of<M>() ? std::launder(reinterpret_cast<M const*>(storage_)) : nullptr;
  }

  // Calls f with the message (one of the command:: structs).
  template <class F>
  decltype(auto) visit(F&& f) {
    return visit_impl(*this, std::forward<F>(f));
  }
  template <class F>
  decltype(auto) visit(F&& f) const {
    return visit_impl(*this, std::forward<F>(f));
  }

  Command() { ::new (static_cast<void*>(storage_)) command::None{}; }
  // Any one message, for instance Command{command::Ping{info}}.
  template <class M>
    requires detail::Message<M>
  Command(M&& m) {  // NOLINT: implicit on purpose
    using T = std::remove_cvref_t<M>;
    ::new (static_cast<void*>(storage_)) T(std::forward<M>(m));
    code_ = code_of<T>();
  }
  Command(Command const& o);
  Command(Command&& o) noexcept;
  Command& operator=(Command const& o);
  Command& operator=(Command&& o) noexcept;
  ~Command();

  // The message code (its place in the table, 0 to 204).
  std::uint32_t code() const { return code_; }
  std::string_view name() const;

  // The message of the given code with its payload at its defaults.
  static Command with_code(std::uint32_t code);

  // Copies are deep; the copy, move, comparison and destruction of a message
  // are compiled once, with its codecs.
  friend bool operator==(Command const& a, Command const& b);
  friend constexpr std::string_view record_name(Command const*) { return "Command"; }

 private:
  void destroy();

  alignas(detail::MESSAGE_ALIGN) unsigned char storage_[detail::MESSAGE_SIZE];
  std::uint32_t code_ = 80;  // None
};

template <class Self, class F>
decltype(auto) Command::visit_impl(Self& self, F&& f) {
  switch (self.code_) {
#define VZ_CMD_VISIT(code, Name, ...) \
  case code:                          \
    return f(*self.template get_if<command::Name>());
    VZ_CLIENT_LINK_COMMANDS(VZ_CMD_VISIT, VZ_CMD_VISIT, VZ_CMD_VISIT, VZ_CMD_VISIT)
#undef VZ_CMD_VISIT
  }
  __builtin_unreachable();
}



// Each row's code is its place in the table: 0, 1, 2, ... 204.
namespace detail {
#define VZ_CMD_CODE(code, Name, ...) code,
inline constexpr std::uint32_t TABLE_CODES[] = {
    VZ_CLIENT_LINK_COMMANDS(VZ_CMD_CODE, VZ_CMD_CODE, VZ_CMD_CODE, VZ_CMD_CODE)};
#undef VZ_CMD_CODE
constexpr bool codes_in_order() {
  for (std::uint32_t i = 0; i < std::size(TABLE_CODES); ++i) {
    if (TABLE_CODES[i] != i) return false;
  }
  return std::size(TABLE_CODES) == COMMAND_COUNT;
}
static_assert(codes_in_order(), "the message table's rows must be numbered 0 to 204 in order");
static_assert(code_of<command::None>() == 80);
}  // namespace detail

// The name of a message code (codes 0 to 204), or an empty view.
std::string_view command_name(std::uint32_t code);

// Codecs of the whole message set (compiled once, in command_wire.cpp and
// command_json.cpp; the generic codecs pick them up by argument-dependent
// lookup). Decoding claims 4 bytes for the code before reading it and fails a
// code above 204 with an unknown variant of `Command`.
void vz_wire_size(network::wire::Sizer& s, Command const& c);
void vz_wire_write(network::wire::Writer& w, Command const& c);
bool vz_wire_read(network::wire::Reader& r, Command& c);
void vz_json_encode(nlohmann::json& out, Command const& c);
void vz_json_encode(nlohmann::ordered_json& out, Command const& c);
void vz_debug(std::string& out, Command const& c);

// The JSON form as compact text, keys in table order.
std::string command_json_text(Command const& c);
// The debug text with which the server labels a command it sends.
std::string debug_text(Command const& c);

}  // namespace veradazud_types::types::client_server
