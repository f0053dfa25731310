// g++ 12 reports Asio's coroutine frames as mismatched new/delete: a false
// positive.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "scheduler/cloud_link_wiring.hpp"

#include "veradazud_server/models/cloud_link/link.hpp"
#include "veradazud_server/models/cloud_link/update_catalog.hpp"
#include "veradazud_server/models/remote_management/mobile_direct.hpp"
#include "veradazud_server/state.hpp"

namespace VeradAzud::cloud_link_wiring {

namespace asio = boost::asio;
namespace cl = veradazud_server::models::cloud_link;
using veradazud_types::Result;

namespace {

asio::awaitable<Result<void>> start_link(std::shared_ptr<veradazud_server::state::AppState> state,
                                         cl::SharedLinkState link_state, asio::any_io_executor ex,
                                         asio::any_io_executor blocking) {
  cl::set_link_blocking_executor(blocking);
  cl::LinkHandles h{state->db, std::move(link_state), state->server, state->cloud_link_switch, state->cloud_liveness};
  cl::start_cloud_link(std::move(h), ex);
  // The owner app's screenshot link on the LAN starts with the cloud link.
  veradazud_server::models::remote_management::init_mobile_direct(state->server, ex);
  co_return Result<void>{};
}

asio::awaitable<Result<void>> check_catalogue(std::shared_ptr<veradazud_server::state::AppState> state) {
  auto fetch = cl::fetch_update_catalog_target(state->db);
  bool const resolved = co_await std::move(fetch);
  if (resolved) {
    auto pass = cl::run_update_orchestration(state->db);
    co_await std::move(pass);
  }
  co_return Result<void>{};
}

}  // namespace

background::Pass link_pass(std::shared_ptr<veradazud_server::state::AppState> state, asio::any_io_executor ex,
                           asio::any_io_executor blocking) {
  // The link state is made here, at set-up, once.
  auto link_state = cl::new_link_state();
  return [state = std::move(state), link_state, ex, blocking] { return start_link(state, link_state, ex, blocking); };
}

background::Pass catalogue_pass(std::shared_ptr<veradazud_server::state::AppState> state) {
  return [state = std::move(state)] { return check_catalogue(state); };
}

}  // namespace VeradAzud::cloud_link_wiring
