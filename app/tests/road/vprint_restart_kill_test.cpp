// A virtual print job whose server is killed right after `lp` answered: the
// next start's sweep asks the print service how the job ended, finds it
// completed and bills it once, from the member's paid wallet, with one
// ledger row. The server is a child program (road/vprint_child.cpp); the
// test plays the station over loopback and the print service's tools are
// scripts first on the child's search path.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <fstream>

#include "../../../libs/virtual_print/tests/pdf_fixture.hpp"
#include "../process.hpp"
#include "kill_support.hpp"
#include "road.hpp"
#include "veradazud_server/models/admin_reset/identity.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_types/network/datagram_crypto.hpp"
#include "veradazud_types/network/print_channel.hpp"
#include "veradazud_types/network/wire.hpp"

namespace {

using namespace std::chrono_literals;
namespace cmd = road::cs::command;
namespace wire = veradazud_types::network::wire;
namespace dc = veradazud_types::network::datagram_crypto;
namespace pc = veradazud_types::network::print_channel;
using road_kill::StationSide;
using road_kill::wait_file;
using Bytes = std::vector<std::uint8_t>;

// Goes into both the connection options and station_finish, so the job key is worked out for the
// same station that connected.
constexpr char MAC[] = "02:5f:00:00:0b:01";

// Three pages at the child's 20 per b/w page make the 60 that the quote and the ledger are checked
// against; 595 x 842 points is A4, the size the lpoptions script reports.
Bytes three_page_pdf() { return pdf_fixture::pages_pdf(3, "/MediaBox [0 0 595 842]"); }

void script(road::fs::path const& p, std::string const& body) {
  // The temporary stream closes at the end of this statement, so the script is completely written
  // before it is made executable and run.
  std::ofstream(p) << "#!/bin/sh\n" << body;
  ::chmod(p.c_str(), 0755);
}

// Starts the child on `dir` and returns once it has announced its port. Both runs get the same
// folder, so the second finds the database the first one left.
std::unique_ptr<vz_test::Process> serve(road::fs::path const& dir, std::string const& kill_at, std::string const& tag,
                                        std::uint16_t& port) {
  auto child = std::make_unique<vz_test::Process>(
      std::vector<std::string>{VZ_VPRINT_CHILD, "serve", dir.string(), VZ_PROBE_HOST, kill_at},
      std::map<std::string, std::string>{}, std::vector<std::string>{}, dir, tag);
  EXPECT_TRUE(child->started());
  // EXPECT_TRUE does not leave the function, so a child that failed to start is handed back here
  // instead of being waited on.
  if (!child->started()) return child;
  EXPECT_TRUE(wait_file(dir / "ready", *child, 120s)) << child->err();
  std::ifstream(dir / "ready") >> port;
  // The child renames a finished file to this name, so the port read above is complete. Removing
  // it makes the next start wait for its own file instead of reading the old port.
  road::fs::remove(dir / "ready");
  return child;
}

// Reads the child's database file through a connection of its own, so it sees committed rows only.
// Any failure gives -1, which no expected count equals.
std::int64_t count(road::fs::path const& dir, std::string const& sql) {
  auto db = veradazud_db::DbConn::open((dir / "veradazud.db").string());
  EXPECT_TRUE(db);
  if (!db) return -1;
  auto c = (*db)->get_conn();
  auto r = c->query_int64(sql);
  EXPECT_TRUE(r) << sql;
  return r && *r ? **r : -1;
}

}  // namespace

TEST(VirtualPrintRestart, AJobKilledAfterLpAnsweredIsBilledOnceAfterTheRestart) {
  char tmpl[] = "/tmp/vz-vprint-kill-XXXXXX";
  road::fs::path const dir = ::mkdtemp(tmpl);
  road::fs::create_directories(dir / "tools");
  // Kept in the shared folder, so the calls of both child runs add up in one file.
  auto const calls = (dir / "tools" / "lp.calls").string();
  // Each run appends one line to lp.calls, then answers with the id Office-21 that the job row
  // must hold after the kill.
  script(dir / "tools" / "lp", "echo \"$*\" >> '" + calls + "'\necho 'request id is Office-21 (1 file(s))'\n");
  script(dir / "tools" / "lpoptions", "echo 'PageSize/Media Size: *A4'\n");
  script(dir / "tools" / "lpstat", "exit 0\n");
  // The answer to the question about the job's end: state 9, completed. The restarted child bills
  // on the strength of it.
  script(dir / "tools" / "ipptool", "echo 'job-state,job-state-reasons'\necho '9,job-completed-successfully'\n");

  std::uint16_t port = 0;
  // With "submitted" the child kills itself from its commit hook, as soon as a committed job row
  // holds the id from `lp`.
  auto child = serve(dir, "submitted", "first", port);
  ASSERT_TRUE(child && port);
  {
    StationSide side;
    fake_station::StationOptions o;
    o.key = road::KEY;
    o.mac = MAC;
    o.version = "5.3.3";
    boost::asio::ip::tcp::endpoint const at{boost::asio::ip::make_address("127.0.0.1"), port};
    auto st = side.run(fake_station::FakeStation::connect(side.io.get_executor(), at, o));
    ASSERT_TRUE(st) << st.error();
    road::cs::PingInfo idle;
    idle.session_info.status = road::cs::ClientStatus::Idle;
    ASSERT_TRUE(side.run((*st)->ping_with(idle, 30s)));
    auto login = side.run((*st)->request(road::srv::Command{cmd::UserLogin{road::cs::UserLoginData{"alice", "s3cret!"}}}, 30s));
    ASSERT_TRUE(login && road::srv::response_ok(*login) && login->data);
    // The session id in this reply is needed twice more: in the online ping and in the sealed
    // metadata of the upload.
    auto data = wire::decode_wire<road::cs::LoginData>(*login->data, wire::MESSAGE_LIMIT);
    ASSERT_TRUE(data && data->value.session_id);
    // The station runs the session it was given and says so.
    road::cs::PingInfo online;
    online.session_info.status = road::cs::ClientStatus::Online;
    online.session_info.session_id = data->value.session_id;
    online.session_info.user_type = data->value.user_type;
    online.session_info.member = data->value.member;
    online.session_info.payment_type = data->value.payment_type;
    online.session_info.start_time = data->value.start_time;
    online.session_info.active_from = data->value.start_time;
    auto reported = side.run((*st)->ping_with(online, 30s));
    ASSERT_TRUE(reported && road::srv::response_ok(*reported));

    // The station's side of the job: open, upload in one sealed chunk, accept.
    auto const file = three_page_pdf();
    // A fresh private key for this job. Only its public half travels in the open request; the
    // secret stays here for station_finish.
    pc::Key32 secret{};
    ASSERT_TRUE(dc::random_bytes(secret));
    road::cs::VirtualPrintOpenRequest req;
    req.job_id = "job-kill";
    // The same size is given again to station_finish and in the chunk, so all three have to agree.
    req.total_size = file.size();
    req.setup.copies = 1;
    auto const pub = *dc::x25519_public(secret);
    req.client_public.assign(pub.begin(), pub.end());
    auto answered = side.run((*st)->request(road::srv::Command{cmd::VirtualPrintOpen{req}}, 30s));
    ASSERT_TRUE(answered && road::srv::response_ok(*answered) && answered->data);
    auto opened = wire::decode_wire<road::cs::VirtualPrintOpened>(*answered->data, wire::MESSAGE_LIMIT);
    ASSERT_TRUE(opened && opened->value.accepted);
    // The child's identity key is in its settings folder.
    veradazud_server::models::app_paths::init(dir, {});
    // Works on the child's identity because app_paths was just pointed at the child's folder; only
    // the public key is used, next to the signature from the open reply.
    auto const identity =
        veradazud_server::models::admin_reset::load_or_create_identity(veradazud_server::models::admin_reset::identity_path());
    auto key = pc::station_finish(secret, identity.key.public_key(), MAC, req.job_id, file.size(),
                                  opened->value.server_public, opened->value.signature);
    ASSERT_TRUE(key);
    road::cs::VirtualPrintChunk c;
    c.job_id = req.job_id;
    // Echoes the generation from the open reply, tying the chunk to that opening of the job.
    c.generation = opened->value.generation;
    c.total_size = file.size();
    // The whole file fits in one chunk, which is why it is also marked as the last.
    c.sealed = *key->seal(0, 1, file);
    c.is_last = true;
    c.meta = *key->seal_meta({"Report.pdf", *data->value.session_id});
    auto sent = side.run((*st)->request(road::srv::Command{cmd::VirtualPrintUpload{c}}, 60s));
    ASSERT_TRUE(sent && road::srv::response_ok(*sent) && sent->data);
    auto quote = wire::decode_wire<road::cs::VirtualPrintQuote>(*sent->data, wire::MESSAGE_LIMIT);
    ASSERT_TRUE(quote && quote->value.quote_id) << (quote ? static_cast<int>(quote->value.state) : -1);
    // 3 pages x 1 copy x 20 = 60.
    EXPECT_EQ(quote->value.bw_price_minor, 60);
    auto decided = side.run(
        (*st)->request(road::srv::Command{cmd::VirtualPrintDecide{{req.job_id, *quote->value.quote_id, true, false}}}, 30s));
    ASSERT_TRUE(decided && road::srv::response_ok(*decided) && decided->data);
    auto reply = wire::decode_wire<road::cs::VirtualPrintDecisionReply>(*decided->data, wire::MESSAGE_LIMIT);
    ASSERT_TRUE(reply);
    // Accepting the quote does not print yet: the child's settings ask for a cashier's approval,
    // which its loop gives on one of its 50 ms rounds.
    EXPECT_EQ(reply->value.state, road::cs::VirtualPrintState::WaitingCashier);
    // The road's cashier approves it; the child dies once `lp` answered.
    auto const ended = child->wait(120s);
    ASSERT_TRUE(ended) << child->out() << child->err();
  }
  // The state the kill must leave behind: `lp` has answered and its id is stored, but no money has
  // moved. Any print transaction found later therefore comes from the second run.
  EXPECT_EQ(count(dir, "SELECT COUNT(*) FROM virtual_print_jobs WHERE stage = 'submitted' AND printer_job = 'Office-21'"), 1);
  EXPECT_EQ(count(dir, "SELECT COUNT(*) FROM transactions WHERE transaction_type = 'print'"), 0);

  // The restart: the sweep at start settles the job and bills it.
  auto again = serve(dir, "never", "second", port);
  ASSERT_TRUE(again && port);
  // Running out of time is not reported here; the count of billed jobs after the loop fails
  // instead.
  auto const until = std::chrono::steady_clock::now() + 90s;
  while (std::chrono::steady_clock::now() < until &&
         count(dir, "SELECT COUNT(*) FROM virtual_print_jobs WHERE stage = 'billed'") != 1)
    std::this_thread::sleep_for(100ms);
  // The log line may arrive after the row already reads billed, so it gets up to 100 x 100 ms,
  // about 10 seconds, more.
  for (int i = 0; i < 100; ++i) {
    if ((again->out() + again->err()).find("virtual_print: unpaid charge billed") != std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  std::string const logged = again->out() + again->err();
  EXPECT_NE(logged.find("virtual_print: reconciled after restart"), std::string::npos) << logged;
  EXPECT_NE(logged.find("virtual_print: unpaid charge billed"), std::string::npos) << logged;
  ::kill(-again->pid(), SIGKILL);
  // The negative pid above signals the child's whole process group. Waiting for the end keeps the
  // server from changing the database during the final counts.
  again->wait(10s);

  // One ledger row of 60 from the member's wallet, the job row charged with
  // it, nothing left on an order, and `lp` ran once.
  EXPECT_EQ(count(dir, "SELECT COUNT(*) FROM virtual_print_jobs WHERE stage = 'billed'"), 1);
  EXPECT_EQ(count(dir, "SELECT COUNT(*) FROM transactions WHERE transaction_type = 'print'"), 1);
  // COALESCE turns the sum over no rows into 0, so a missing wallet payment shows as 0 against 60.
  EXPECT_EQ(count(dir, "SELECT COALESCE(SUM(gross_amount), 0) FROM transactions WHERE transaction_type = 'print' "
                       "AND payment_method = 'member_wallet'"),
            60);
  EXPECT_EQ(count(dir, "SELECT COUNT(*) FROM print_jobs WHERE status = 'charged' AND tx_id IS NOT NULL"), 1);
  EXPECT_EQ(count(dir, "SELECT COUNT(*) FROM orders WHERE source = 'print'"), 0);
  // One line per run of `lp`: a second line would mean the restart had sent the job to the printer
  // again.
  std::ifstream in(calls);
  std::size_t lines = 0;
  for (std::string l; std::getline(in, l);) ++lines;
  EXPECT_EQ(lines, 1u);
  // With an error code remove_all reports a failed clean-up without throwing, so it cannot fail
  // the test.
  std::error_code ec;
  road::fs::remove_all(dir, ec);
}
