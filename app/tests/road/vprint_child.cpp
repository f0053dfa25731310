// The server side of the virtual-print restart test, as a program of its own
// so that the test can have it killed at one exact moment and start it again
// on the same folder.
//
//   vz_vprint_child serve <dir> <probe> <kill-at>
//     starts as the program does (database, console start-up, station server
//     on loopback with the virtual printer "Office", b/w pages at 20, every
//     job approved by the road's cashier through the window's commands, its
//     role given the print queue's permission),
//     makes sure the member "alice" exists with 30.00 in the wallet, and
//     writes "<port>" into <dir>/ready. The print service's tools are the
//     scripts in <dir>/tools, first on the search path; analyses run <probe>.
//     <kill-at> says when it sends itself SIGKILL:
//       submitted  the moment the job's durable row holds the request id
//                  `lp` answered, before the job is followed to its end;
//       never      not at all.

#include <signal.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "road.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/server/virtual_print/service.hpp"

namespace {

constexpr std::int64_t WALLET_MINOR = 3000;

[[noreturn]] void fail(char const* what, std::string const& why) {
  std::fprintf(stderr, "vz_vprint_child: %s: %s\n", what, why.c_str());
  std::fflush(stderr);
  std::_Exit(2);
}

constexpr char SUBMITTED_TO_LP[] =
    "SELECT COUNT(*) FROM virtual_print_jobs WHERE stage = 'submitted' AND COALESCE(printer_job, '') <> ''";

std::string kill_file;
int on_commit(void*, sqlite3*, char const*, int) {
  if (road::count_in_file(kill_file, SUBMITTED_TO_LP) > 0) ::kill(::getpid(), SIGKILL);
  return SQLITE_OK;
}

// The printer "Office", b/w pages at 20, every job waiting for the cashier
// (start-up reads the settings file, so they are set before and after it).
void print_settings() {
  auto live = veradazud_types::types::settings::global_settings()->lock();
  live->printers.virtual_print.enabled = true;
  live->printers.virtual_print.system_printer_name = "Office";
  live->printers.virtual_print.approval = veradazud_types::types::settings::VirtualPrintApproval::Cashier;
  live->pricing.print_pricing_enabled = true;
  live->pricing.bw_print_price_per_page = 20;
}

int serve(road::fs::path const& dir, std::string const& probe, std::string const& kill_at) {
  if (kill_at != "submitted" && kill_at != "never") fail("kill-at", kill_at);
  std::string const path = (dir / "tools").string() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "");
  ::setenv("PATH", path.c_str(), 1);
  veradazud_server::models::app_paths::init(dir, {});
  veradazud_server::models::server::virtual_print::use_probe_program(probe);
  print_settings();
  road::Road r({dir, true, std::chrono::milliseconds(200)});
  if (auto up = r.start(); !up) fail("start", up.error());
  print_settings();
  if (auto made = road::ensure_wallet_member(r, "alice", "s3cret!", WALLET_MINOR); !made) fail("member", made.error());
  // The road's counter role may work the print queue (payment bit 1).
  {
    auto conn = r.db()->get_conn();
    if (auto up = conn->exec("UPDATE cashier_roles SET permissions_payment = permissions_payment | 1 WHERE name = 'Counter'");
        !up)
      fail("role", up.error().message);
  }
  if (kill_at != "never") {
    kill_file = (dir / "veradazud.db").string();
    auto conn = r.db()->get_conn();
    sqlite3_wal_hook(conn->raw(), on_commit, nullptr);
  }
  {
    std::ofstream(dir / "ready.tmp") << r.port() << '\n';
  }
  road::fs::rename(dir / "ready.tmp", dir / "ready");
  // The road's cashier approves whatever waits, until the test stops it.
  for (;;) {
    auto const waiting = r.call("virtual_print_pending", road::Json::object());
    if (!waiting.ok) fail("virtual_print_pending", waiting.value.dump());
    for (auto const& job : waiting.value) {
      auto const resolved = r.call("virtual_print_resolve", {{"id", job["id"]}, {"approve", true}});
      if (!resolved.ok) fail("virtual_print_resolve", resolved.value.dump());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "serve") return serve(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: vz_vprint_child serve <dir> <probe> submitted|never\n");
  return 64;
}
