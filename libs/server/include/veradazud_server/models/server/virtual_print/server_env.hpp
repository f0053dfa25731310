#pragma once
// The server's spool environment: every operation answered from the station
// server object, the live settings, the database, the window, the probe, the
// system print service and the print billing. It keeps no state of its own;
// before start-up has installed the application state, the database
// operations fail or answer nothing and the log and window notices are
// dropped. Include from .cpp files (Asio).

#include <memory>
#include <string>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/server.hpp"
#include "veradazud_virtual_print/env.hpp"

namespace veradazud_server::models::server::virtual_print {

namespace vpr = veradazud_virtual_print;

// The spool folder: the application base folder (which does not move with
// the data folder) and "vprint-spool".
std::filesystem::path spool_folder();

class ServerEnv final : public vpr::Env {
 public:
  // `probe_program`: the program analyses run as their child; empty, this
  // program itself with the probe switch.
  explicit ServerEnv(ServerHandle server, std::string probe_program = {})
      : server_(std::move(server)), probe_program_(std::move(probe_program)) {}

  boost::asio::awaitable<vpr::Config> settings() const override;
  boost::asio::awaitable<vpr::StationInfo> station(std::string mac) const override;
  veradazud_types::network::ed25519::SigningKey identity() const override;
  std::filesystem::path spool_root() const override;
  boost::asio::awaitable<void> send_status(std::string mac,
                                           veradazud_types::types::client_server::VirtualPrintStatus status) const override;
  boost::asio::awaitable<void> invalidate_cashier_queue() const override;
  boost::asio::awaitable<vpr::Result<vpr::BillOutcome>> bill(vpr::Charge charge) const override;
  boost::asio::awaitable<void> record(vpr::ActivityRecord entry) const override;
  boost::asio::awaitable<std::optional<vpr::probe::PdfAnalysis>> analyze(std::filesystem::path path) const override;
  boost::asio::awaitable<vpr::core::PrinterCaps> capabilities(std::string printer) const override;
  boost::asio::awaitable<vpr::Result<std::string>> submit(vpr::PrintRequest request) const override;
  boost::asio::awaitable<vpr::Result<void, vpr::PrintOutcomeError>> wait_done(std::string printer,
                                                                              std::string request_id) const override;
  std::uint64_t now_ms() const override;
  boost::asio::awaitable<vpr::Result<void>> save_job(vpr::DurableJob job) const override;
  boost::asio::awaitable<std::optional<vpr::DurableJob>> load_job(std::string billing_id) const override;
  boost::asio::awaitable<std::vector<vpr::DurableJob>> unbilled_jobs() const override;
  boost::asio::awaitable<std::vector<vpr::DurableJob>> submitted_jobs() const override;

 private:
  boost::asio::awaitable<std::shared_ptr<veradazud_db::DbConn>> db() const;
  ServerHandle server_;
  std::string probe_program_;
};

}  // namespace veradazud_server::models::server::virtual_print
