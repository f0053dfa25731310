#pragma once
// What the virtual-print spool needs of the rest of the server, as one
// interface, and the records that cross it. The spool holds an `Env` and
// never touches the station server, the settings, the database or the print
// commands itself; the server implements it over the station server object
// and the tests with an environment of their own. Every operation may run
// concurrently with the others. Include from .cpp files (Asio).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_types/network/ed25519.hpp"
#include "veradazud_types/result.hpp"
#include "veradazud_types/types/client_server/virtual_print.hpp"
#include "veradazud_types/types/general.hpp"
#include "veradazud_types/types/settings/printers.hpp"
#include "veradazud_types/virtual_print_core.hpp"
#include "veradazud_virtual_print/probe.hpp"

namespace veradazud_virtual_print {

namespace core = veradazud_types::virtual_print_core;
using veradazud_types::Result;

struct Config {
  std::string system_printer_name;
  std::string currency_symbol;
  std::int64_t bw_print_price_per_page = 0;
  std::int64_t color_print_price_per_page = 0;
  // Enabled in the settings and the probe's budget can be applied here.
  bool available = false;
  veradazud_types::types::settings::VirtualPrintApproval approval =
      veradazud_types::types::settings::VirtualPrintApproval::Auto;
  bool color_capable = false;
  bool print_pricing_enabled = false;
  std::uint8_t fraction_digits = 0;
  bool operator==(Config const&) const = default;
};

struct StationInfo {
  // Display name, else host name; the MAC itself when not connected.
  std::string label;
  std::optional<std::string> session_id;
  std::optional<std::string> member_id;
  std::optional<std::string> member_username;
  bool operator==(StationInfo const&) const = default;
};

struct ActivityRecord {
  std::string mac;
  std::string message;
  std::optional<std::string> member_id;
  std::optional<std::string> cashier_id;
  std::string action;
  veradazud_types::types::general::LogLevel level = veradazud_types::types::general::LogLevel::Info;
};

// "vprint:" followed by the station's MAC, ":" and the job id.
std::string billing_id(std::string_view mac, std::string_view job_id);
// The MAC and the job id joined by "|": the key of a live job.
std::string job_key(std::string_view mac, std::string_view job_id);

struct Charge {
  std::string billing_id;
  std::string mac;
  std::string document;
  std::string currency;
  std::string printer_job;
  core::BillTarget target = core::MemberTarget{};
  std::uint64_t pages = 0;
  std::int64_t amount = 0;
  bool color = false;
  bool operator==(Charge const&) const = default;
};

enum class BillOutcome : std::uint8_t { Charged, AlreadyBilled, Free };

struct PrintRequest {
  std::string printer;
  std::filesystem::path path;
  std::string title;
  std::uint16_t copies = 1;
  core::Paper paper = core::Paper::A4;
  core::Duplex duplex = core::Duplex::Simplex;
  bool landscape = false;
  bool color = false;
};

struct PrintOutcomeError {
  enum class Kind : std::uint8_t { Cancelled, Failed, Uncertain };
  Kind kind = Kind::Failed;
  std::string text;
  // "cancelled: ...", "failed: ..." or "outcome unknown: ...".
  std::string display() const;
  bool operator==(PrintOutcomeError const&) const = default;
};

enum class DurableStage : std::uint8_t { Submitted, Printed, Billed, Failed, Uncertain };
std::string_view stage_text(DurableStage s);
std::optional<DurableStage> stage_from_text(std::string_view s);

// The durable record of a job that reached the print service.
struct DurableJob {
  std::string job_id;
  Charge charge;  // billing id, station, document, currency, request id, target, pages, amount, colour
  DurableStage stage = DurableStage::Submitted;
  bool operator==(DurableJob const&) const = default;
};

class Env {
 public:
  virtual ~Env() = default;
  virtual boost::asio::awaitable<Config> settings() const = 0;
  virtual boost::asio::awaitable<StationInfo> station(std::string mac) const = 0;
  virtual veradazud_types::network::ed25519::SigningKey identity() const = 0;
  virtual std::filesystem::path spool_root() const = 0;
  virtual boost::asio::awaitable<void> send_status(std::string mac,
                                                   veradazud_types::types::client_server::VirtualPrintStatus status) const = 0;
  virtual boost::asio::awaitable<void> invalidate_cashier_queue() const = 0;
  virtual boost::asio::awaitable<Result<BillOutcome>> bill(Charge charge) const = 0;
  virtual boost::asio::awaitable<void> record(ActivityRecord entry) const = 0;
  virtual boost::asio::awaitable<std::optional<probe::PdfAnalysis>> analyze(std::filesystem::path path) const = 0;
  virtual boost::asio::awaitable<core::PrinterCaps> capabilities(std::string printer) const = 0;
  virtual boost::asio::awaitable<Result<std::string>> submit(PrintRequest request) const = 0;
  virtual boost::asio::awaitable<Result<void, PrintOutcomeError>> wait_done(std::string printer,
                                                                            std::string request_id) const = 0;
  virtual std::uint64_t now_ms() const = 0;
  virtual boost::asio::awaitable<Result<void>> save_job(DurableJob job) const = 0;
  virtual boost::asio::awaitable<std::optional<DurableJob>> load_job(std::string billing_id) const = 0;
  virtual boost::asio::awaitable<std::vector<DurableJob>> unbilled_jobs() const = 0;
  virtual boost::asio::awaitable<std::vector<DurableJob>> submitted_jobs() const = 0;
};

}  // namespace veradazud_virtual_print
