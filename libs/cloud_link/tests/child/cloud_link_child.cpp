// A server process as far as the cloud link goes: it opens the database
// file, runs the link task against VERADAZUD_CLOUD_URL and keeps running
// until it is killed. The kill tests start it, let the cloud send it a
// command and, with VZ_CHILD_KILL_AT set, have it kill itself (SIGKILL) at the
// start of the first statement on its database connection whose text holds
// that value: the production path runs unchanged up to that statement.
//
// Usage: vz_cloud_link_child <database file>

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include "veradazud_db/db_conn.hpp"
#include "veradazud_server/models/cloud_credential.hpp"
#include "veradazud_server/models/cloud_link/link.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

std::string g_kill_at;

int on_statement(unsigned, void*, void*, void* sql) {
  if (!g_kill_at.empty() && sql != nullptr && std::strstr(static_cast<char const*>(sql), g_kill_at.c_str()) != nullptr)
    ::raise(SIGKILL);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  namespace cl = veradazud_server::models::cloud_link;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <database file>\n", argv[0]);
    return 2;
  }
  if (char const* k = std::getenv("VZ_CHILD_KILL_AT")) g_kill_at = k;
  veradazud_types::crypto::InstallationKey key{};
  key.fill(7);
  veradazud_server::models::cloud_credential::set_installation_key(key);
  veradazud_types::types::settings::global_settings()->lock()->pricing.fraction_digits = 2;
  auto db = veradazud_db::DbConn::open(argv[1]);
  if (!db) {
    std::fprintf(stderr, "open failed: %s\n", db.error().c_str());
    return 3;
  }
  {
    auto conn = (*db)->get_conn();
    sqlite3_trace_v2(conn->raw(), SQLITE_TRACE_STMT, on_statement, nullptr);
  }
  boost::asio::io_context io;
  cl::LinkHandles h{*db, cl::new_link_state(), std::nullopt, nullptr, {}};
  boost::asio::co_spawn(io, cl::link_loop(std::move(h), {}), boost::asio::detached);
  io.run();
  return 0;
}
