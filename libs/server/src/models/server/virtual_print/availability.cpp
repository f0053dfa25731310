#include "veradazud_server/models/server/virtual_print/availability.hpp"

#include <map>
#include <mutex>
#include <sstream>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "veradazud_server/models/client.hpp"
#include "veradazud_server/models/server/link/version_gates.hpp"
#include "veradazud_server/models/server/pushes/pushes.hpp"
#include "veradazud_server/network/tcp_connection.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_server/sync/run_blocking.hpp"
#include "veradazud_types/types/global_settings.hpp"
#include "veradazud_virtual_print/probe.hpp"

namespace veradazud_server::models::server::virtual_print {

namespace asio = boost::asio;
namespace cmd = veradazud_types::types::client_server::command;

namespace {

#if defined(__linux__)
constexpr std::string_view BUILD_OS = "linux";
#elif defined(__APPLE__)
constexpr std::string_view BUILD_OS = "macos";
#else
constexpr std::string_view BUILD_OS = "other";
#endif

struct Delivered {
  std::mutex mu;
  std::map<std::string, std::pair<std::string, bool>> by_mac;
};
Delivered& memo() {
  static Delivered& d = *new Delivered;
  return d;
}

asio::thread_pool& check_pool() {
  static asio::thread_pool& p = *new asio::thread_pool(1);
  return p;
}

std::string address_text(asio::ip::tcp::endpoint const& ep) {
  std::ostringstream out;
  out << ep;  // "1.2.3.4:5" or "[::1]:5"
  return out.str();
}

bool blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

}  // namespace

bool configured_available(bool enabled, std::string_view printer_name, std::string_view os) {
  if (!enabled || blank(printer_name)) return false;
  if (os == "linux") return veradazud_virtual_print::probe::limits_supported();
  if (os == "macos") return false;
  return true;
}

asio::awaitable<bool> available() {
  veradazud_types::types::settings::VirtualPrintSettings vp;
  {
    auto live = veradazud_types::types::settings::global_settings()->lock();
    vp = live->printers.virtual_print;
  }
  auto job = [vp] { return configured_available(vp.enabled, vp.system_printer_name, BUILD_OS); };
  auto run = sync::run_blocking(check_pool().get_executor(), std::move(job));
  co_return co_await std::move(run);
}

void note_delivery(std::string const& mac, std::string const& address, bool flag, bool sent) {
  auto& d = memo();
  std::lock_guard lock(d.mu);
  if (sent) {
    d.by_mac[mac] = {address, flag};
  } else {
    d.by_mac.erase(mac);
  }
}

std::optional<std::pair<std::string, bool>> delivered(std::string const& mac) {
  auto& d = memo();
  std::lock_guard lock(d.mu);
  auto it = d.by_mac.find(mac);
  if (it == d.by_mac.end()) return std::nullopt;
  return it->second;
}

asio::awaitable<void> push_availability(ServerHandle h, std::optional<std::string> mac) {
  auto flag_task = available();
  bool const flag = co_await std::move(flag_task);
  std::vector<std::pair<std::string, ClientHandle>> targets;
  {
    auto g = co_await h->lock();
    if (mac) {
      if (auto rec = g->get_client(*mac)) targets.emplace_back(*mac, *rec);
    } else {
      for (auto const& [m, rec] : g->clients) targets.emplace_back(m, rec);
    }
  }
  std::vector<std::string> send;
  std::map<std::string, std::string> addresses;
  for (auto const& [m, rec] : targets) {
    std::string address;
    {
      auto r = co_await rec->lock();
      if (!r->connection || !client_supports_virtual_print(r->version)) continue;
      address = address_text(r->connection->addr());
    }
    if (mac && delivered(m) == std::optional<std::pair<std::string, bool>>{{address, flag}}) continue;
    addresses[m] = address;
    send.push_back(m);
  }
  if (send.empty()) co_return;
  auto fan = send_command_many(h, send, veradazud_types::types::client_server::Command{cmd::VirtualPrintAvailability{flag}});
  auto const results = co_await std::move(fan);
  for (auto const& [m, result] : results) note_delivery(m, addresses[m], flag, static_cast<bool>(result));
}

}  // namespace veradazud_server::models::server::virtual_print
