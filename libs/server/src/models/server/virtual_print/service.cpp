#include "veradazud_server/models/server/virtual_print/service.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include "veradazud_server/models/server/virtual_print/server_env.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::models::server::virtual_print {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
using veradazud_types::in_error;

namespace {

constexpr std::chrono::seconds SWEEP_PERIOD{30};

struct SpoolCell {
  std::mutex mu;
  std::shared_ptr<veradazud_virtual_print::Spool> spool;
  ServerHandle server;
};
SpoolCell& cell() {
  static SpoolCell& c = *new SpoolCell;
  return c;
}

}  // namespace

std::shared_ptr<veradazud_virtual_print::Spool> spool(ServerHandle server, asio::any_io_executor ex) {
  auto& c = cell();
  std::lock_guard lock(c.mu);
  if (!c.spool || c.server != server) {
    c.server = server;
    c.spool = std::make_shared<veradazud_virtual_print::Spool>(
        std::make_shared<ServerEnv>(std::move(server)));
    asio::co_spawn(ex, c.spool->print_worker(), asio::detached);
  }
  return c.spool;
}


veradazud_types::Result<std::size_t> prepare_spool_folder(std::filesystem::path const& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return {in_error, ec.message()};
  if (::chmod(dir.c_str(), 0700) != 0) return {in_error, std::string(std::strerror(errno))};
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return {in_error, ec.message()};
  std::size_t removed = 0;
  for (auto const& entry : it) {
    std::error_code rm;
    auto const n = std::filesystem::remove_all(entry.path(), rm);
    if (!rm && n > 0) ++removed;
  }
  return removed;
}

void start(ServerHandle server, asio::any_io_executor ex) {
  auto const dir = spool_folder();
  auto prepared = prepare_spool_folder(dir);
  if (!prepared) {
    vzlog::warn("virtual_print", "virtual_print: spool directory not prepared",
                {{"error", prepared.error()}, {"dir", dir.string()}});
  } else if (*prepared > 0) {
    vzlog::info("virtual_print", "virtual_print: orphaned spool files removed", {{"removed", *prepared}});
  }
  auto s = spool(std::move(server), ex);
  // The sweep at once and then every 30 s; a pass still running delays the next.
  asio::co_spawn(
      ex,
      [s]() -> asio::awaitable<void> {
        asio::steady_timer timer(co_await asio::this_coro::executor);
        while (true) {
          auto const next = std::chrono::steady_clock::now() + SWEEP_PERIOD;
          auto pass = s->sweep();
          co_await std::move(pass);
          timer.expires_at(next);
          boost::system::error_code ec;
          co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
      },
      asio::detached);
}

asio::awaitable<cs::VirtualPrintOpened> open(ServerHandle server, std::string mac, cs::VirtualPrintOpenRequest request) {
  auto s = spool(std::move(server), co_await asio::this_coro::executor);
  auto run = s->open(std::move(mac), std::move(request));
  co_return co_await std::move(run);
}

asio::awaitable<std::optional<cs::VirtualPrintQuote>> upload_slice(ServerHandle server, std::string mac,
                                                                   cs::VirtualPrintChunk chunk) {
  auto s = spool(std::move(server), co_await asio::this_coro::executor);
  auto run = s->upload(std::move(mac), std::move(chunk));
  co_return co_await std::move(run);
}

asio::awaitable<cs::VirtualPrintDecisionReply> decide_job(ServerHandle server, std::string mac,
                                                          cs::VirtualPrintDecision decision) {
  auto s = spool(std::move(server), co_await asio::this_coro::executor);
  auto run = s->decide(std::move(mac), std::move(decision));
  co_return co_await std::move(run);
}

asio::awaitable<std::vector<cs::VirtualPrintStatus>> sync(ServerHandle server, std::string mac,
                                                          std::vector<std::string> job_ids) {
  auto s = spool(std::move(server), co_await asio::this_coro::executor);
  auto run = s->sync(std::move(mac), std::move(job_ids));
  co_return co_await std::move(run);
}

asio::awaitable<std::vector<veradazud_virtual_print::PendingJob>> pending_jobs(ServerHandle server) {
  auto s = spool(std::move(server), co_await asio::this_coro::executor);
  auto run = s->pending();
  co_return co_await std::move(run);
}

asio::awaitable<veradazud_types::Result<void>> resolve_job(ServerHandle server, std::string key, bool approve,
                                                           std::string cashier_id) {
  auto s = spool(std::move(server), co_await asio::this_coro::executor);
  auto run = s->resolve(std::move(key), approve, std::move(cashier_id));
  co_return co_await std::move(run);
}

}  // namespace veradazud_server::models::server::virtual_print
