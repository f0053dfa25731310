// Virtual printing over the whole client link: a simulated station plays the
// station's side of the sealed print channel on loopback, uploads a PDF, and
// the job is measured by a real probe child, quoted, printed through stand-in
// print tools first on the search path and billed into a real database file;
// the cashier's print queue is worked through the real dispatcher.

// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "../../libs/virtual_print/tests/pdf_fixture.hpp"
#include "session_time_cafe.hpp"
#include "test_support.hpp"
#include "veradazud_server/models/admin_reset/identity.hpp"
#include "veradazud_server/models/app_paths.hpp"
#include "veradazud_server/models/server/virtual_print/server_env.hpp"
#include "veradazud_server/models/server/virtual_print/service.hpp"
#include "veradazud_types/network/datagram_crypto.hpp"
#include "veradazud_types/network/print_channel.hpp"
#include "veradazud_types/network/wire.hpp"

using namespace session_time_cafe;
namespace fs = std::filesystem;
namespace vpa = veradazud_server::models::server::virtual_print;
namespace vpr = veradazud_virtual_print;
namespace wire = veradazud_types::network::wire;
namespace dc = veradazud_types::network::datagram_crypto;
namespace pc = veradazud_types::network::print_channel;
using Bytes = std::vector<std::uint8_t>;

namespace {

constexpr std::int64_t BW_PAGE = 20;

// A PDF of `pages` A4 pages.
Bytes a4_pdf(int pages) { return pdf_fixture::pages_pdf(pages, "/MediaBox [0 0 595 842]"); }

// The stream is a temporary, so the file is written out and closed by the end of that statement,
// before it is made executable and before anything tries to run it.
void script(fs::path const& p, std::string const& body) {
  std::ofstream(p) << "#!/bin/sh\n" << body;
  ::chmod(p.c_str(), 0755);
}

// The café with its virtual printer "Office" on, b/w pages at 20, the probe
// run by the plain probe program, and the print service's tools replaced by
// scripts that log their arguments.
struct PrintCafe : Cafe {
  vz_test::TempHome home;
  fs::path tools;
  // Copied when the object is built, before the constructor body changes PATH; the pointer from
  // getenv may not stay valid after setenv.
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";

  explicit PrintCafe(st::VirtualPrintApproval approval) {
    // The paths have to point into the temporary home before the spool folder is asked for on the
    // next line.
    veradazud_server::models::app_paths::init(home.install_root(), {});
    EXPECT_TRUE(vpa::prepare_spool_folder(vpa::spool_folder()));
    tools = home.root() / "tools";
    fs::create_directories(tools);
    auto const log = (tools / "lp.args").string();
    // Writes each argument on a line of its own and truncates the log first, so the file holds the
    // latest call only. The echoed line has the form of lp's answer with a request id.
    script(tools / "lp", "printf '%s\\n' \"$@\" > '" + log + "'\necho 'request id is Office-17 (1 file(s))'\n");
    // The asterisk marks the current choice: A4 paper, and no two-sided printing on offer. The
    // media and sides arguments checked in the first test agree with this.
    script(tools / "lpoptions", "echo 'PageSize/Media Size: *A4 Letter'\necho 'Duplex/2-Sided Printing: *None'\n");
    script(tools / "lpstat", "exit 0\n");
    // Reports the job as completed at once, so the test does not depend on a real print queue.
    script(tools / "ipptool", "echo 'job-state,job-state-reasons'\necho '9,job-completed-successfully'\n");
    ::setenv("PATH", (tools.string() + ":" + old_path).c_str(), 1);
    vpa::use_probe_program(VZ_PROBE_HOST);
    // The lock is held until the constructor ends, so the printer and price settings change
    // together.
    auto live = st::global_settings()->lock();
    live->printers.virtual_print.enabled = true;
    live->printers.virtual_print.system_printer_name = "Office";
    live->printers.virtual_print.approval = approval;
    live->pricing.print_pricing_enabled = true;
    live->pricing.bw_print_price_per_page = BW_PAGE;
    live->pricing.color_print_price_per_page = 150;
  }
  // PATH and the probe program belong to the whole process and are put back for the next test.
  // This runs before the Cafe base is taken down.
  ~PrintCafe() {
    ::setenv("PATH", old_path.c_str(), 1);
    vpa::use_probe_program("");
  }

  // Gives one element per argument, in order, and an empty list if lp has not run, since the file
  // cannot be opened then.
  std::vector<std::string> lp_args() const {
    std::vector<std::string> out;
    std::ifstream in(tools / "lp.args");
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
  // Needs the spool folder to exist, because the iterator throws on a missing one; the constructor
  // has prepared it.
  std::size_t spool_files() const {
    std::size_t n = 0;
    for ([[maybe_unused]] auto const& e : fs::directory_iterator(vpa::spool_folder())) ++n;
    return n;
  }
};

// Returns null when the station could not join, so callers check the pointer first. The ping
// reports the station as idle before a test starts a session on it.
std::shared_ptr<fake_station::FakeStation> capable_station(Cafe& cafe, std::string const& mac) {
  fake_station::StationOptions o;
  o.key = e2e::KEY;
  o.mac = mac;
  o.version = "5.3.3";
  auto st = cafe.h.station(std::move(o));
  if (!st) return st;
  cs::PingInfo info;
  info.session_info.status = cs::ClientStatus::Idle;
  EXPECT_TRUE(cafe.h.run(st->ping_with(info)));
  return st;
}

// The station's side of one job: open with its X25519 key, check the
// server's signature, upload the file in sealed chunks and decide.
struct StationJob {
  std::string mac;
  std::string id;
  Bytes file;
  pc::Key32 secret{};
  // Stays empty until the server's answer has passed the signature check; the chunks cannot be
  // sealed without it.
  std::optional<pc::JobKey> key;
  // Given by the server when the job is opened, repeated in each chunk and expected again inside
  // the quote id.
  std::uint32_t generation = 0;

  // Each job draws its own secret, so no two jobs share a channel key.
  StationJob(std::string m, std::string job_id, Bytes bytes) : mac(std::move(m)), id(std::move(job_id)), file(std::move(bytes)) {
    EXPECT_TRUE(dc::random_bytes(secret));
  }

  // Opens the job and uploads it; the quote the last chunk was answered with.
  std::optional<cs::VirtualPrintQuote> upload(Cafe& cafe, fake_station::FakeStation& st, std::string const& session,
                                              std::size_t chunk_size = 4096) {
    cs::VirtualPrintOpenRequest req;
    req.job_id = id;
    // The size announced here is also part of the key derivation and is repeated in each chunk, so
    // the three have to agree.
    req.total_size = file.size();
    req.setup.copies = 1;
    auto const pub = *dc::x25519_public(secret);
    req.client_public.assign(pub.begin(), pub.end());
    auto answered = cafe.h.run(st.request(srv::Command{cs::command::VirtualPrintOpen{req}}));
    if (!answered || !srv::response_ok(*answered) || !answered->data) return std::nullopt;
    auto opened = wire::decode_wire<cs::VirtualPrintOpened>(*answered->data, wire::MESSAGE_LIMIT);
    if (!opened || !opened->value.accepted) return std::nullopt;
    // Combines the station's secret with the server's public value and checks the signature
    // against the server's identity key. Address, job id and size go in as well, so an answer
    // meant for another job gives no key, and upload stops before any of the file is sent.
    key = pc::station_finish(secret, veradazud_server::models::admin_reset::public_key_bytes(), mac, id, file.size(),
                             opened->value.server_public, opened->value.signature);
    if (!key) return std::nullopt;
    generation = opened->value.generation;
    // A file of 1500 bytes in chunks of 700 goes out as 0 to 700, 700 to 1400 and 1400 to 1500.
    // The third piece is only 100 long, and 1400 + 100 equals the size, which marks it as the
    // last.
    for (std::size_t off = 0; off < file.size(); off += chunk_size) {
      std::size_t const len = std::min(chunk_size, file.size() - off);
      bool const last = off + len == file.size();
      cs::VirtualPrintChunk c;
      c.job_id = id;
      c.generation = generation;
      c.offset = off;
      c.total_size = file.size();
      Bytes plain(file.begin() + static_cast<std::ptrdiff_t>(off), file.begin() + static_cast<std::ptrdiff_t>(off + len));
      // The offset and the last-piece flag go into the seal with the data, so they have to match
      // the plain fields sent beside it.
      c.sealed = *key->seal(off, last ? 1 : 0, plain);
      c.is_last = last;
      // The title and the session id travel once, sealed, with the first piece.
      if (off == 0) c.meta = *key->seal_meta({"Report.pdf", session});
      auto sent = cafe.h.run(st.request(srv::Command{cs::command::VirtualPrintUpload{std::move(c)}}));
      if (!sent || !srv::response_ok(*sent)) return std::nullopt;
      // Earlier pieces need only an ok; the reply to the last one has to carry the quote.
      if (last) {
        if (!sent->data || sent->data->empty()) return std::nullopt;
        auto quote = wire::decode_wire<cs::VirtualPrintQuote>(*sent->data, wire::MESSAGE_LIMIT);
        if (!quote) return std::nullopt;
        return quote->value;
      }
    }
    // Reached only for an empty file, where the loop does not run; otherwise the last piece has
    // returned already.
    return std::nullopt;
  }

  // Sends back the quote id, so the answer belongs to one particular quote. An empty result means
  // the request failed or could not be decoded; a job state the station may not like still comes
  // back as a value.
  std::optional<cs::VirtualPrintDecisionReply> decide(Cafe& cafe, fake_station::FakeStation& st,
                                                      std::string const& quote_id, bool accept) {
    auto answered =
        cafe.h.run(st.request(srv::Command{cs::command::VirtualPrintDecide{{id, quote_id, accept, false}}}));
    if (!answered || !srv::response_ok(*answered) || !answered->data) return std::nullopt;
    auto reply = wire::decode_wire<cs::VirtualPrintDecisionReply>(*answered->data, wire::MESSAGE_LIMIT);
    if (!reply) return std::nullopt;
    return reply->value;
  }
};

// The job states pushed to the station, in order.
std::vector<cs::VirtualPrintState> pushed(fake_station::FakeStation const& st, std::string const& job) {
  // The station receives other commands too, so they are filtered by kind and job id. Order of
  // arrival and repeated states are kept, which lets the tests compare the whole sequence.
  std::vector<cs::VirtualPrintState> out;
  for (auto const& c : st.received())
    if (auto const* s = c.get_if<cs::command::VirtualPrintStatusChanged>())
      if (s->value.job_id == job) out.push_back(s->value.state);
  return out;
}

// The expected form is the job id, the generation and 16 lowercase hex digits, joined by dots. For
// job-3p in generation 1 the head "job-3p.1." has 9 characters, so the id must have 25. The length
// is checked first, so the later comparisons stay within the text.
bool id_shaped(std::string const& quote_id, std::string const& job, std::uint32_t generation) {
  std::string const head = job + "." + std::to_string(generation) + ".";
  if (quote_id.size() != head.size() + 16 || quote_id.compare(0, head.size(), head) != 0) return false;
  return quote_id.find_first_not_of("0123456789abcdef", head.size()) == std::string::npos;
}

}  // namespace

TEST(VirtualPrintLink, AThreePageUploadIsQuotedPrintedAndBilledOnce) {
  PrintCafe cafe(st::VirtualPrintApproval::Auto);
  std::string const mac = "02:5f:00:00:0a:01";
  auto station = capable_station(cafe, mac);
  ASSERT_TRUE(station);
  auto const sid = cafe.start(mac, cs::PaymentType::PostPaid);
  ASSERT_FALSE(sid.empty());
  StationJob job(mac, "job-3p", a4_pdf(3));
  // Pieces of 700 bytes instead of the default 4096 split the file further, so that joining the
  // pieces is tested as well.
  auto quote = job.upload(cafe, *station, sid, 700);
  ASSERT_TRUE(quote);
  EXPECT_EQ(quote->state, cs::VirtualPrintState::Quoted);
  EXPECT_EQ(quote->pages, 3u);
  // Three pages at 20 give 60.
  EXPECT_EQ(quote->bw_price_minor, 3 * BW_PAGE);
  EXPECT_FALSE(quote->cashier_approval);
  ASSERT_TRUE(quote->quote_id);
  EXPECT_TRUE(id_shaped(*quote->quote_id, job.id, job.generation)) << *quote->quote_id;

  auto reply = job.decide(cafe, *station, *quote->quote_id, true);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->state, cs::VirtualPrintState::Queued);
  // The decision answered Queued; then the job's states are pushed.
  ASSERT_TRUE(eventually([&] { return pushed(*station, job.id).size() >= 2; }, 20s))
      << pushed(*station, job.id).size() << " states pushed";
  EXPECT_EQ(pushed(*station, job.id),
            (std::vector<cs::VirtualPrintState>{cs::VirtualPrintState::Printing, cs::VirtualPrintState::Printed}));
  // `lp` got the printer, the title, one copy, black and white, one side,
  // the paper and the spool file, which is gone since.
  auto args = cafe.lp_args();
  ASSERT_FALSE(args.empty());
  // The spool file's name is not fixed, so only its folder is checked; the argument is then
  // removed and the rest compared exactly. The "--" before it ends the options, so a file name
  // could not be taken for one.
  EXPECT_EQ(fs::path(args.back()).parent_path(), vpa::spool_folder());
  args.pop_back();
  EXPECT_EQ(args, (std::vector<std::string>{"-d", "Office", "-t", "Report.pdf", "-n", "1", "-o", "ColorModel=Gray", "-o",
                                            "sides=one-sided", "-o", "media=A4", "-o", "fit-to-page", "--"}));
  // Polled, because the file may be removed a little after the last state was pushed.
  EXPECT_TRUE(eventually([&] { return cafe.spool_files() == 0; }));

  // Billed once: the post-paid session owes the job as an open print order
  // on the station; no money row besides the session's own.
  auto const billing = vpr::billing_id(mac, job.id);
  // Billing is finished after the Printed state reaches the station, so the tables are read only
  // once the job's stage says billed.
  ASSERT_TRUE(eventually([&] {
    return cafe.count("SELECT COUNT(*) FROM virtual_print_jobs WHERE stage = 'billed'") == 1;
  }, 20s));
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM print_jobs WHERE job_id = ?1 AND status = 'charged'", billing), 1);
  // The sum covers open orders of this station and must be 60. The count after it takes print
  // orders in any state, so a second one, closed or on another station, would show.
  EXPECT_EQ(cafe.count("SELECT COALESCE(SUM(total_amount), 0) FROM orders WHERE source = 'print' AND status = 'open' "
                       "AND mac = ?1",
                       mac),
            3 * BW_PAGE);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM orders WHERE source = 'print'"), 1);
  EXPECT_EQ(cafe.count("SELECT COUNT(*) FROM transactions WHERE transaction_type = 'print'"), 0);
}

TEST(VirtualPrintLink, TheCashierRejectsOrApprovesAWaitingJob) {
  PrintCafe cafe(st::VirtualPrintApproval::Cashier);
  std::string const mac = "02:5f:00:00:0a:02";
  auto station = capable_station(cafe, mac);
  ASSERT_TRUE(station);
  auto const sid = cafe.start(mac, cs::PaymentType::PostPaid);
  ASSERT_FALSE(sid.empty());
  StationJob job(mac, "job-wait", a4_pdf(3));
  auto quote = job.upload(cafe, *station, sid);
  ASSERT_TRUE(quote && quote->quote_id);
  EXPECT_TRUE(quote->cashier_approval);
  auto reply = job.decide(cafe, *station, *quote->quote_id, true);
  ASSERT_TRUE(reply);
  // The customer's yes is not enough in this mode; the job moves on to wait for the cashier and
  // nothing is printed.
  EXPECT_EQ(reply->state, cs::VirtualPrintState::WaitingCashier);

  // The reply's text, read in the order it lists the keys.
  auto const answer = vz_test::dispatch_and_wait(cafe.dispatcher, "virtual_print_pending", Json::object());
  ASSERT_TRUE(answer && answer->ok);
  // The usual JSON type sorts its keys, which would hide the order in which the reply lists them;
  // the ordered type keeps it.
  auto const list = nlohmann::ordered_json::parse(answer->text);
  ASSERT_TRUE(list.is_array() && list.size() == 1) << answer->text;
  auto const& row = list[0];
  std::vector<std::string> keys;
  for (auto it = row.begin(); it != row.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "mac", "pc_name", "member_name", "document", "pages", "color",
                                            "cost_minor", "currency", "fraction_digits", "created_at", "copies",
                                            "duplex", "paper", "landscape", "session_ended"}));
  auto const key = vpr::job_key(mac, job.id);
  EXPECT_EQ(row["id"], key);
  EXPECT_EQ(row["mac"], mac);
  // The session was started without a member, and the key is still present with null.
  EXPECT_TRUE(row["member_name"].is_null());
  EXPECT_EQ(row["document"], "Report.pdf");
  EXPECT_EQ(row["pages"], 3);
  EXPECT_EQ(row["cost_minor"], 3 * BW_PAGE);
  EXPECT_EQ(row["currency"], "$");
  EXPECT_EQ(row["paper"], "A4");
  EXPECT_EQ(row["duplex"], false);
  EXPECT_EQ(row["session_ended"], false);
  EXPECT_EQ(cafe.spool_files(), 1u);

  // Every slot of the print queue taken: the approval is refused and the
  // job keeps waiting.
  auto spool = vpa::spool(cafe.h.server, cafe.h.io.get_executor());
  // The registry is shared with the running print service, so the counter is changed only under
  // the spool's lock. Setting the counter fills the queue without any real jobs.
  auto set_slots = [&](std::size_t n) {
    auto g = spool->lock();
    spool->registry().queue_slots_taken = n;
  };
  set_slots(vpr::PRINT_QUEUE_SLOTS);
  EXPECT_EQ(cafe.call("virtual_print_resolve", {{"id", key}, {"approve", true}}), "printQueueFull");
  set_slots(0);
  // The refused approval did not use the job up: it is still listed and can be rejected next.
  EXPECT_EQ(cafe.call("virtual_print_pending", Json::object()).size(), 1u);

  bool ok = false;
  auto const rejected = cafe.call("virtual_print_resolve", {{"id", key}, {"approve", false}}, &ok);
  EXPECT_TRUE(ok) << rejected;
  // Success with nothing to report is null, so the ok flag is what tells it from a failure.
  EXPECT_TRUE(rejected.is_null());
  // Rejected must be the only state pushed; the earlier WaitingCashier came as the reply to the
  // decision.
  EXPECT_TRUE(eventually([&] { return pushed(*station, job.id) == std::vector{cs::VirtualPrintState::Rejected}; }));
  EXPECT_EQ(cafe.spool_files(), 0u);
  {
    // The block releases the lock before the next command, which needs the same registry. Both the
    // total and the station's own share must be back at their starting values, or rejected jobs
    // would go on using up space.
    auto g = spool->lock();
    EXPECT_EQ(spool->registry().ledger.total_bytes, 0u);
    EXPECT_EQ(spool->registry().ledger.stations[mac], vpr::core::StationUsage{});
  }
  EXPECT_EQ(cafe.call("virtual_print_pending", Json::object()), Json::array());
  // Settling the same job twice is refused with a message of its own, so a second cashier learns
  // that it was already handled.
  EXPECT_EQ(cafe.call("virtual_print_resolve", {{"id", key}, {"approve", false}}), "printJobHandled");

  cafe.sign_in(std::nullopt);
  EXPECT_EQ(cafe.call("virtual_print_pending", Json::object()), "cashierRequired");
  // The job is already settled, yet the answer is the missing cashier: sign-in is checked before
  // the job is looked up.
  EXPECT_EQ(cafe.call("virtual_print_resolve", {{"id", key}, {"approve", true}}), "cashierRequired");
}
