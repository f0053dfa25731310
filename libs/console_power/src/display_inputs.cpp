// The TV input that a wake selects on an LG display.

#include "veradazud_console_net/tv/webos.hpp"
#include "veradazud_db/consoles/power_queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/console_power/power.hpp"

namespace veradazud_server::models::console_power {

namespace asio = boost::asio;
namespace pq = veradazud_db::consoles::power_queries;
using veradazud_types::in_error;

asio::awaitable<Result<std::vector<std::pair<std::string, std::string>>>> display_inputs(state::AppState app,
                                                                                      std::uint32_t console_id) {
  using R = Result<std::vector<std::pair<std::string, std::string>>>;
  std::optional<gen::ConsolePowerLink> link;
  {
    auto conn = app.db->get_conn();
    auto l = pq::get_power_link(*conn, console_id, gen::ConsolePowerRole::Display);
    if (!l) co_return R{in_error, l.error()};
    link = std::move(*l);
  }
  if (!link) co_return R{in_error, ERR_NOT_PAIRED};
  if (link->protocol != gen::ConsolePowerProtocol::LgTv) co_return std::vector<std::pair<std::string, std::string>>{};
  if (!link->ip_address || link->ip_address->empty()) co_return R{in_error, ERR_NO_ADDRESS};
  auto credential = load_credential_checked(app, console_id, gen::ConsolePowerRole::Display);
  if (!credential) co_return R{in_error, credential.error()};
  if (!credential->access_token) co_return R{in_error, ERR_NOT_PAIRED};
  auto const rt = runtime();
  if (!rt.webos_manifest)
    co_return R{in_error, std::string(veradazud_console_net::error::ConsoleNetError{
                                          veradazud_console_net::error::Kind::Refused, {}}
                                          .error_key())};
  auto connecting = veradazud_console_net::tv::webos::WebOsClient::connect(*link->ip_address, credential->access_token,
                                                                           *rt.webos_manifest, rt.ports.webos);
  auto client = co_await std::move(connecting);
  if (!client) co_return R{in_error, std::string(client.error().error_key())};
  auto listing = client->inputs();
  auto inputs = co_await std::move(listing);
  if (!inputs) co_return R{in_error, std::string(inputs.error().error_key())};
  std::vector<std::pair<std::string, std::string>> out;
  for (auto const& i : *inputs) out.emplace_back(i.id, i.label);
  co_return out;
}

asio::awaitable<Result<void>> set_display_input(state::AppState app, std::uint32_t console_id,
                                                std::optional<std::string> input_id) {
  using R = Result<void>;
  {
    auto conn = app.db->get_conn();
    auto l = pq::get_power_link(*conn, console_id, gen::ConsolePowerRole::Display);
    if (!l) co_return R{in_error, l.error()};
    if (!*l) co_return R{in_error, ERR_NOT_PAIRED};
    auto const& link = **l;
    if (!link.ip_address || link.ip_address->empty()) co_return R{in_error, ERR_NO_ADDRESS};
    pq::PowerLinkInput in;
    in.protocol = link.protocol;
    in.host_id = link.host_id;
    in.host_name = link.host_name;
    in.ip_address = link.ip_address;
    in.mac_address = link.mac_address;
    in.input_id = std::move(input_id);
    in.manual_address = true;
    auto w = pq::upsert_power_link(*conn, console_id, gen::ConsolePowerRole::Display, in);
    if (!w) co_return R{in_error, w.error()};
  }
  auto sweeping = sweep(app);
  (void)co_await std::move(sweeping);
  co_return R{};
}

}  // namespace veradazud_server::models::console_power
