#pragma once
// The virtual printer inside the station server: the one process-wide spool
// over the server's environment, its start with the station server, and the
// handlers of the four station messages. Include from .cpp files (Asio).

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "veradazud_server/models/server.hpp"
#include "veradazud_virtual_print/spool.hpp"

namespace veradazud_server::models::server::virtual_print {

namespace cs = veradazud_types::types::client_server;

// The process-wide spool of the station server, created on the first call
// with its print worker on `ex`; later calls for the same server return it
// and ignore `ex`. A call for another server object (a station server made
// afresh, as tests do) gets a new spool.
std::shared_ptr<veradazud_virtual_print::Spool> spool(ServerHandle server, boost::asio::any_io_executor ex);

// The program the analyses of environments without one of their own run as
// their child from now on (a plain build of the probe, for builds whose own
// program cannot live inside the probe's memory budget); empty, this
// program itself.
void use_probe_program(std::string program);

// The jobs waiting for a cashier, oldest first.
boost::asio::awaitable<std::vector<veradazud_virtual_print::PendingJob>> pending_jobs(ServerHandle server);
// A cashier's approval or rejection of a waiting job ("printJobHandled",
// "printQueueFull").
boost::asio::awaitable<veradazud_types::Result<void>> resolve_job(ServerHandle server, std::string key, bool approve,
                                                                  std::string cashier_id);

// Creates the spool folder owner-only and empties it (files left by an
// earlier run belong to no live job); answers how many entries went, or
// the error.
veradazud_types::Result<std::size_t> prepare_spool_folder(std::filesystem::path const& dir);

// With the station server: the spool folder made ready, the spool and its
// print worker started, and its sweep run at once and every 30 s.
void start(ServerHandle server, boost::asio::any_io_executor ex);

boost::asio::awaitable<cs::VirtualPrintOpened> open(ServerHandle server, std::string mac, cs::VirtualPrintOpenRequest request);
boost::asio::awaitable<std::optional<cs::VirtualPrintQuote>> upload_slice(ServerHandle server, std::string mac,
                                                                          cs::VirtualPrintChunk chunk);
boost::asio::awaitable<cs::VirtualPrintDecisionReply> decide_job(ServerHandle server, std::string mac,
                                                                 cs::VirtualPrintDecision decision);
boost::asio::awaitable<std::vector<cs::VirtualPrintStatus>> sync(ServerHandle server, std::string mac,
                                                                 std::vector<std::string> job_ids);

}  // namespace veradazud_server::models::server::virtual_print
