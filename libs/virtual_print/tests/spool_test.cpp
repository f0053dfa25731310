// Opening virtual print jobs and uploading them in sealed chunks, with the
// tests playing the station and an environment of their own (the real probe
// through the plain probe host, a temporary spool folder): the handshake,
// the refusals of open and upload, what is kept or discarded, and the quote
// after the last chunk.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "pdf_fixture.hpp"
#include "veradazud_types/network/datagram_crypto.hpp"
#include "veradazud_virtual_print/spool.hpp"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace pc = veradazud_types::network::print_channel;
namespace dc = veradazud_types::network::datagram_crypto;
namespace ed = veradazud_types::network::ed25519;
namespace vpr = veradazud_virtual_print;
namespace cs = veradazud_types::types::client_server;
using State = cs::VirtualPrintState;
using Bytes = std::vector<std::uint8_t>;

// The station used unless a test needs a second one. The address goes into the key handshake, the
// job key and the billing id, so all of these must use the same text.
constexpr char MAC[] = "02:aa:00:00:00:01";

// The seed is fixed, so each call yields the same key pair: TestEnv hands it to the spool for
// signing, and StationJob checks the answer against its public half.
ed::SigningKey identity_key() {
  ed::Seed seed{};
  seed.fill(3);
  return *ed::SigningKey::from_seed(seed);
}

// Everything the spool asks of its surroundings is answered here, from fields that a test sets
// beforehand or reads afterwards. The interface's methods are const, which is why the recorded
// state is mutable. The probe alone is real; printing and billing follow the script.
class TestEnv final : public vpr::Env {
 public:
  vpr::Config config;
  std::map<std::string, vpr::StationInfo> stations;
  // Plays the durable store, keyed by billing id. A test acts out a restart by putting rows here
  // under a fresh spool that knows no jobs.
  mutable std::map<std::string, vpr::DurableJob> rows;
  fs::path root;
  // Milliseconds. Time stands still until a test moves it, so rate limits and expiry can be
  // checked to the millisecond.
  mutable std::uint64_t clock = 1'000'000;
  mutable int cashier_notices = 0;
  // The print service and the billing as the tests script them.
  std::optional<std::string> submit_error;
  // Left empty, the wait reports a finished print; otherwise wait_done returns this error.
  std::optional<vpr::PrintOutcomeError> wait_error;
  bool bill_fails = false;
  mutable std::vector<vpr::PrintRequest> submitted;
  mutable std::vector<vpr::Charge> billed;
  // Every save in order. The rows keep just the latest stage of a job, so the path it took can be
  // read only from here.
  mutable std::vector<vpr::DurableJob> saves;
  mutable std::vector<cs::VirtualPrintStatus> pushed;
  mutable std::vector<vpr::ActivityRecord> records;

  // The defaults make a station able to print: with an empty printer name or available set to
  // false, opens are answered Disabled.
  TestEnv() {
    char tmpl[] = "/tmp/vz-spool-XXXXXX";
    root = ::mkdtemp(tmpl);
    ::chmod(root.c_str(), 0700);
    config.system_printer_name = "Office";
    config.currency_symbol = "$";
    // Prices are in minor units per page, so three pages quote 60 and two pages 40.
    config.bw_print_price_per_page = 20;
    config.color_print_price_per_page = 150;
    config.available = true;
    config.print_pricing_enabled = true;
    config.fraction_digits = 2;
  }
  ~TestEnv() override { fs::remove_all(root); }

  asio::awaitable<vpr::Config> settings() const override { co_return config; }
  // An unknown station gets its MAC as its name and no session or member. The pending list shows
  // that name once a station is gone.
  asio::awaitable<vpr::StationInfo> station(std::string mac) const override {
    auto it = stations.find(mac);
    co_return it == stations.end() ? vpr::StationInfo{mac, {}, {}, {}} : it->second;
  }
  ed::SigningKey identity() const override { return identity_key(); }
  fs::path spool_root() const override { return root; }
  asio::awaitable<void> send_status(std::string, cs::VirtualPrintStatus status) const override {
    pushed.push_back(status);
    co_return;
  }
  asio::awaitable<void> invalidate_cashier_queue() const override {
    ++cashier_notices;
    co_return;
  }
  // The failure is checked before the charge is recorded, so billed holds only charges that went
  // through. The error text turns up again in the activity record of the failed charge.
  asio::awaitable<vpr::Result<vpr::BillOutcome>> bill(vpr::Charge charge) const override {
    if (bill_fails) co_return vpr::Result<vpr::BillOutcome>{veradazud_types::in_error, "ledger locked"};
    billed.push_back(charge);
    co_return vpr::Result<vpr::BillOutcome>{vpr::BillOutcome::Charged};
  }
  asio::awaitable<void> record(vpr::ActivityRecord entry) const override {
    records.push_back(entry);
    co_return;
  }
  // Runs the actual probe child on the spooled file, so page counts and sizes come from the
  // uploaded bytes and not from a script.
  asio::awaitable<std::optional<vpr::probe::PdfAnalysis>> analyze(fs::path path) const override {
    co_return vpr::probe::analyze(path.string(), VZ_PROBE_HOST);
  }
  asio::awaitable<vpr::core::PrinterCaps> capabilities(std::string) const override { co_return vpr::core::PrinterCaps{}; }
  // The request is recorded before the scripted error is looked at, so a refused submission also
  // appears in submitted.
  asio::awaitable<vpr::Result<std::string>> submit(vpr::PrintRequest request) const override {
    submitted.push_back(request);
    if (submit_error) co_return vpr::Result<std::string>{veradazud_types::in_error, *submit_error};
    co_return vpr::Result<std::string>{boost::system::in_place_value, "Office-42"};
  }
  asio::awaitable<vpr::Result<void, vpr::PrintOutcomeError>> wait_done(std::string, std::string) const override {
    if (wait_error) co_return vpr::Result<void, vpr::PrintOutcomeError>{*wait_error};
    co_return vpr::Result<void, vpr::PrintOutcomeError>{};
  }
  std::uint64_t now_ms() const override { return clock; }
  // Keeps the full history in saves and overwrites the row, so a job has one row carrying its
  // latest stage.
  asio::awaitable<vpr::Result<void>> save_job(vpr::DurableJob job) const override {
    saves.push_back(job);
    rows[job.charge.billing_id] = job;
    co_return vpr::Result<void>{};
  }
  asio::awaitable<std::optional<vpr::DurableJob>> load_job(std::string billing_id) const override {
    auto it = rows.find(billing_id);
    co_return it == rows.end() ? std::nullopt : std::optional<vpr::DurableJob>(it->second);
  }
  // Returns copies, so the caller may save jobs, and thereby change the rows, while it walks the
  // result.
  std::vector<vpr::DurableJob> in_stage(vpr::DurableStage stage) const {
    std::vector<vpr::DurableJob> out;
    for (auto const& [id, row] : rows)
      if (row.stage == stage) out.push_back(row);
    return out;
  }
  // Printed means that the paper is out but no charge has been stored yet.
  asio::awaitable<std::vector<vpr::DurableJob>> unbilled_jobs() const override {
    co_return in_stage(vpr::DurableStage::Printed);
  }
  // Submitted means that the job was on its way to the printer and its end is not recorded, which
  // is what a restart leaves to settle.
  asio::awaitable<std::vector<vpr::DurableJob>> submitted_jobs() const override {
    co_return in_stage(vpr::DurableStage::Submitted);
  }
};

struct Fixture {
  std::shared_ptr<TestEnv> env = std::make_shared<TestEnv>();
  std::shared_ptr<vpr::Spool> spool = std::make_shared<vpr::Spool>(env);
  // Declared last and so destroyed first: a coroutine still suspended in it, such as the print
  // worker, goes while the spool and the environment are still alive.
  asio::io_context io;

  // Runs one coroutine to its end on the test's own thread and returns its result; an exception
  // inside it comes out of get(). It suits work that finishes, since run() returns only when
  // nothing is left to do.
  template <class T>
  T run(asio::awaitable<T> a) {
    auto f = asio::co_spawn(io, std::move(a), asio::use_future);
    // A context that ran out of work counts as stopped, and without the restart the second call on
    // a fixture would run nothing.
    io.restart();
    io.run();
    return f.get();
  }
};

// The station's side of one job.
struct StationJob {
  std::string id;
  Bytes file;
  // The private half of the key exchange. It stays the same for every open request made from this
  // object.
  pc::Key32 secret{};
  // Empty until an open was accepted and its answer checked; chunk() dereferences it without
  // asking.
  std::optional<pc::JobKey> key;
  std::uint32_t generation = 0;

  StationJob(std::string job_id, Bytes bytes) : id(std::move(job_id)), file(std::move(bytes)) {
    EXPECT_TRUE(dc::random_bytes(secret));
  }
  // A total of 0 stands for the file's real size. Another value claims that size without holding
  // the bytes, which lets a test open 100 MiB with a tiny file. A claimed size of 0 must therefore
  // be set on the returned request.
  cs::VirtualPrintOpenRequest open_request(std::uint64_t total = 0) const {
    cs::VirtualPrintOpenRequest r;
    r.job_id = id;
    r.total_size = total ? total : file.size();
    r.setup.copies = 1;
    auto pub = *dc::x25519_public(secret);
    r.client_public.assign(pub.begin(), pub.end());
    return r;
  }
  // The job key is derived from the station's secret and the server's public key and is tied to
  // the server identity, the MAC, the job id and the size. A refusal or a failed derivation gives
  // false; the generation is needed for the chunks that follow.
  bool opened(cs::VirtualPrintOpened const& o) {
    if (!o.accepted) return false;
    key = pc::station_finish(secret, identity_key().public_key(), MAC, id, file.size(), o.server_public, o.signature);
    generation = o.generation;
    return key.has_value();
  }
  // Cuts length bytes at offset out of the file and seals them; the caller must keep offset plus
  // length within the file. Session is the one the print was made in, and whether it matches the
  // station's current session decides if a cashier is needed.
  cs::VirtualPrintChunk chunk(std::uint64_t offset, std::uint64_t length, bool last,
                              std::string const& session = "s-1") const {
    cs::VirtualPrintChunk c;
    c.job_id = id;
    c.generation = generation;
    c.offset = offset;
    c.total_size = file.size();
    Bytes plain(file.begin() + static_cast<std::ptrdiff_t>(offset),
                file.begin() + static_cast<std::ptrdiff_t>(offset + length));
    // The offset and the last flag go into the seal too, so neither can be changed afterwards
    // without the chunk being refused.
    c.sealed = *key->seal(offset, last ? 1 : 0, plain);
    c.is_last = last;
    // Title and session travel sealed with the first chunk only.
    if (offset == 0) c.meta = *key->seal_meta({"Report.pdf", session});
    return c;
  }
};

// Counts the entries directly in the spool folder; zero proves that an upload's file was removed
// or never created.
std::size_t spool_files(TestEnv const& env) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(env.root), fs::directory_iterator{}));
}

}  // namespace

TEST(SpoolUpload, ThreePagesAreQuotedAtTheirPrice) {
  Fixture f;
  // The running session is the "s-1" that chunk() names by default, so the quote goes straight to
  // the customer without a cashier.
  f.env->stations[MAC] = vpr::StationInfo{"Seat 1", std::string("s-1"), std::string("m-1"), std::string("ann")};
  StationJob job("job-1", pdf_fixture::pages_pdf(3, "/MediaBox [0 0 595 842]"));
  ASSERT_TRUE(job.opened(f.run(f.spool->open(MAC, job.open_request()))));
  EXPECT_EQ(job.generation, 1u);
  auto const half = job.file.size() / 2;
  EXPECT_EQ(f.run(f.spool->upload(MAC, job.chunk(0, half, false))), std::nullopt);
  // The same chunk again is acknowledged and stored once.
  EXPECT_EQ(f.run(f.spool->upload(MAC, job.chunk(0, half, false))), std::nullopt);
  // The second length is the remainder and not another half, so a file with an odd size is still
  // sent whole.
  auto quote = f.run(f.spool->upload(MAC, job.chunk(half, job.file.size() - half, true)));
  ASSERT_TRUE(quote);
  EXPECT_EQ(quote->state, State::Quoted);
  EXPECT_EQ(quote->pages, 3u);
  // Three pages at 20 each. The colour price stays empty although 150 is configured.
  EXPECT_EQ(quote->bw_price_minor, 60);
  EXPECT_EQ(quote->color_price_minor, std::nullopt);
  EXPECT_EQ(quote->currency_symbol, "$");
  EXPECT_EQ(quote->fraction_digits, 2);
  EXPECT_FALSE(quote->cashier_approval);
  ASSERT_TRUE(quote->quote_id);
  EXPECT_TRUE(quote->quote_id->starts_with("job-1.1."));
  EXPECT_EQ(quote->quote_id->size(), std::string("job-1.1.").size() + 16);
  {
    // The registry may be read only under the spool's lock. The scope ends before the next open,
    // so the spool is not still locked by the test when it runs.
    auto g = f.spool->lock();
    auto const& j = f.spool->registry().jobs.at(vpr::job_key(MAC, "job-1"));
    EXPECT_EQ(j.document, "Report.pdf");
    EXPECT_EQ(j.client_session, "s-1");
    EXPECT_EQ(j.terms->member_id, "m-1");
    EXPECT_EQ(j.member_username, "ann");
    // The file holds the plaintext, owner-only.
    struct stat st {};
    ASSERT_EQ(::stat(j.path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Equal to the upload's size even though the first half was sent twice: the repeat added
    // nothing.
    EXPECT_EQ(static_cast<std::size_t>(st.st_size), job.file.size());
    EXPECT_EQ(j.path.parent_path(), f.env->root);
  }
  // Reopening a quoted job answers its state and the same quote.
  auto again = f.run(f.spool->open(MAC, job.open_request()));
  EXPECT_FALSE(again.accepted);
  EXPECT_EQ(again.state, State::Quoted);
  ASSERT_TRUE(again.quote);
  EXPECT_EQ(again.quote->quote_id, quote->quote_id);
}

TEST(SpoolUpload, AnotherSessionWaitsForTheCashier) {
  Fixture f;
  // The station has moved on to "s-2" while the job's description says "s-1". Such a job must not
  // be charged to whoever sits there now, so it goes to the cashier.
  f.env->stations[MAC] = vpr::StationInfo{"Seat 1", std::string("s-2"), std::string("m-1"), std::string("ann")};
  StationJob job("job-2", pdf_fixture::pages_pdf(1, "/MediaBox [0 0 420 595]"));
  ASSERT_TRUE(job.opened(f.run(f.spool->open(MAC, job.open_request()))));
  auto quote = f.run(f.spool->upload(MAC, job.chunk(0, job.file.size(), true, "s-1")));
  ASSERT_TRUE(quote);
  EXPECT_EQ(quote->state, State::WaitingCashier);
  EXPECT_TRUE(quote->cashier_approval);
  EXPECT_EQ(f.env->cashier_notices, 1);
  // The page is A5; the printer has A4 only.
  ASSERT_TRUE(quote->setup);
  EXPECT_EQ(quote->setup->paper, vpr::core::Paper::A4);
  EXPECT_EQ(quote->unsupported, (std::vector<vpr::core::Unsupported>{vpr::core::Unsupported::Paper}));
}

// Follows one job from the cashier's list to approval. The list is built from the station as it is
// at the time of the call, which the test shows by removing the station between two calls.
TEST(SpoolCashier, WaitingJobsAreListedThenApprovedOnce) {
  Fixture f;
  f.env->stations[MAC] = vpr::StationInfo{"Seat 1", std::string("s-2"), std::string("m-1"), std::string("ann")};
  StationJob job("job-4", pdf_fixture::pages_pdf(2, "/MediaBox [0 0 595 842]"));
  ASSERT_TRUE(job.opened(f.run(f.spool->open(MAC, job.open_request()))));
  auto quote = f.run(f.spool->upload(MAC, job.chunk(0, job.file.size(), true, "s-1")));
  ASSERT_TRUE(quote);
  EXPECT_EQ(quote->state, State::WaitingCashier);

  // The quote's session is not the station's: listed as ended, no member.
  auto const waiting = f.run(f.spool->pending());
  ASSERT_EQ(waiting.size(), 1u);
  EXPECT_EQ(waiting[0].id, vpr::job_key(MAC, "job-4"));
  EXPECT_EQ(waiting[0].pc_name, "Seat 1");
  EXPECT_EQ(waiting[0].member_name, std::nullopt);
  EXPECT_EQ(waiting[0].pages, 2u);
  // Two pages at the black-and-white price of 20.
  EXPECT_EQ(waiting[0].cost_minor, 40);
  EXPECT_TRUE(waiting[0].session_ended);
  // A station that is gone is named by its MAC.
  f.env->stations.erase(MAC);
  EXPECT_EQ(f.run(f.spool->pending())[0].pc_name, MAC);

  // Cleared so that the comparison below sees only what the approval itself sends.
  f.env->pushed.clear();
  auto const approved = f.run(f.spool->resolve(vpr::job_key(MAC, "job-4"), true, "cashier-7"));
  EXPECT_TRUE(approved);
  EXPECT_EQ(f.env->pushed, (std::vector<cs::VirtualPrintStatus>{{"job-4", State::Queued}}));
  ASSERT_FALSE(f.env->records.empty());
  EXPECT_EQ(f.env->records.back().action, "virtual_print_approved");
  EXPECT_EQ(f.env->records.back().cashier_id, std::optional<std::string>("cashier-7"));
  EXPECT_EQ(f.env->records.back().message, "job=job-4");
  EXPECT_TRUE(f.run(f.spool->pending()).empty());
  // The second answer differs from the first on purpose: once a job is resolved, a late refusal
  // gets an error and cannot undo the approval.
  auto const again = f.run(f.spool->resolve(vpr::job_key(MAC, "job-4"), false, "cashier-7"));
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), vpr::PRINT_JOB_HANDLED);
}

TEST(SpoolOpen, Refusals) {
  Fixture f;
  // A valid request to start from. Each case changes one field of it, so a refusal can be blamed
  // on that field alone.
  StationJob ok("job-3", Bytes(100, 1));
  auto open_with = [&](cs::VirtualPrintOpenRequest r) { return f.run(f.spool->open(MAC, std::move(r))); };
  struct Case {
    std::string name;
    std::function<cs::VirtualPrintOpenRequest()> request;
    State want;
  };
  // The size limit is 100 MiB, which is 104,857,600 bytes. The case here is one byte more, and the
  // exact limit is opened further down. The public key must be 32 bytes, so one byte less and one
  // byte more are both refused.
  std::vector<Case> const cases = {
      {"empty id", [&] { auto r = ok.open_request(); r.job_id = ""; return r; }, State::Invalid},
      {"65-byte id", [&] { auto r = ok.open_request(); r.job_id = std::string(65, 'a'); return r; }, State::Invalid},
      {"non-ASCII id", [&] { auto r = ok.open_request(); r.job_id = "caf\xC3\xA9"; return r; }, State::Invalid},
      {"size 0", [&] { auto r = ok.open_request(); r.total_size = 0; return r; }, State::TooLarge},
      {"size past 100 MiB", [&] { auto r = ok.open_request(); r.total_size = 104'857'601; return r; }, State::TooLarge},
      {"31-byte key", [&] { auto r = ok.open_request(); r.client_public.resize(31); return r; }, State::Invalid},
      {"33-byte key", [&] { auto r = ok.open_request(); r.client_public.resize(33); return r; }, State::Invalid},
      {"all-zero key", [&] { auto r = ok.open_request(); r.client_public.assign(32, 0); return r; }, State::Invalid},
  };
  for (auto const& c : cases) {
    auto o = open_with(c.request());
    EXPECT_FALSE(o.accepted) << c.name;
    EXPECT_EQ(o.state, c.want) << c.name;
  }
  {
    auto g = f.spool->lock();
    EXPECT_TRUE(f.spool->registry().jobs.empty());  // nothing stored
    EXPECT_EQ(f.spool->registry().ledger.total_bytes, 0u);
  }
  // 100 MiB exactly opens.
  EXPECT_TRUE(open_with(ok.open_request(104'857'600)).accepted);

  // Switched off, or no printer: Disabled.
  f.env->config.system_printer_name.clear();
  EXPECT_EQ(open_with(StationJob("job-4", Bytes(10, 1)).open_request()).state, State::Disabled);
  f.env->config.system_printer_name = "Office";
  f.env->config.available = false;
  EXPECT_EQ(open_with(StationJob("job-4", Bytes(10, 1)).open_request()).state, State::Disabled);
  f.env->config.available = true;

  // A job that reached the printer before a restart is not opened again.
  vpr::DurableJob row;
  // The registry knows nothing of this job, so the answer must come from the stored row. A Billed
  // row reads as Printed to the station, and an Uncertain one as Failed, so neither is printed a
  // second time.
  row.stage = vpr::DurableStage::Billed;
  f.env->rows[vpr::billing_id(MAC, "job-5")] = row;
  EXPECT_EQ(open_with(StationJob("job-5", Bytes(10, 1)).open_request()).state, State::Printed);
  f.env->rows[vpr::billing_id(MAC, "job-5")].stage = vpr::DurableStage::Uncertain;
  EXPECT_EQ(open_with(StationJob("job-5", Bytes(10, 1)).open_request()).state, State::Failed);
}

TEST(SpoolOpen, BucketsAndSpoolSpacePerStation) {
  Fixture f;
  // Eleven opens of one id within a second: each replaces the upload before
  // it, the eleventh is refused and the tenth is gone as well.
  StationJob job("job-6", Bytes(100, 1));
  for (int i = 0; i < 10; ++i) EXPECT_TRUE(f.run(f.spool->open(MAC, job.open_request())).accepted) << i;
  auto eleventh = f.run(f.spool->open(MAC, job.open_request()));
  EXPECT_FALSE(eleventh.accepted);
  EXPECT_EQ(eleventh.state, State::Busy);
  {
    auto g = f.spool->lock();
    EXPECT_TRUE(f.spool->registry().jobs.empty());
    // The replaced uploads must give back their reserved bytes, otherwise repeated opens would use
    // up the space.
    EXPECT_EQ(f.spool->registry().ledger.total_bytes, 0u);
  }
  f.env->clock += 6000;
  EXPECT_TRUE(f.run(f.spool->open(MAC, job.open_request())).accepted);

  // A fifth job of one station is Busy; another station still opens.
  Fixture g;
  // A new fixture, because the first one has used up its station's opens. The limit here is four
  // jobs at a time, and it counts per station.
  for (int i = 0; i < 4; ++i)
    EXPECT_TRUE(g.run(g.spool->open(MAC, StationJob("j" + std::to_string(i), Bytes(10, 1)).open_request())).accepted);
  EXPECT_EQ(g.run(g.spool->open(MAC, StationJob("j4", Bytes(10, 1)).open_request())).state, State::Busy);
  // The same job id from another MAC is a separate job, as the key is made of both.
  EXPECT_TRUE(g.run(g.spool->open("02:aa:00:00:00:02", StationJob("j4", Bytes(10, 1)).open_request())).accepted);
}

TEST(SpoolUpload, ChunksThatDiscardTheUploadOrLeaveItAlone) {
  struct Case {
    std::string name;
    std::function<cs::VirtualPrintChunk(StationJob const&)> bad;
    State want;
    // Tells whether the upload survives. A chunk with the wrong generation or total size is turned
    // away without touching the job; the other faults end the upload.
    bool job_kept;
  };
  // Each case takes a good first chunk and spoils one thing. For "past the end" the sealed length
  // of 16 + 120 leaves 120 bytes of content after the 16 bytes of sealing, more than the 100-byte
  // job has room for.
  std::vector<Case> const cases = {
      {"old generation", [](StationJob const& j) { auto c = j.chunk(0, 10, false); c.generation -= 1; return c; },
       State::Invalid, true},
      {"other total", [](StationJob const& j) { auto c = j.chunk(0, 10, false); c.total_size += 1; return c; },
       State::Invalid, true},
      {"gap", [](StationJob const& j) { return j.chunk(10, 10, false); }, State::Invalid, false},
      {"past the end", [](StationJob const& j) { auto c = j.chunk(0, 10, false); c.sealed.resize(16 + 120); return c; },
       State::Invalid, false},
      {"changed byte", [](StationJob const& j) { auto c = j.chunk(0, 10, false); c.sealed[3] ^= 1; return c; },
       State::Invalid, false},
      {"wrong last flag", [](StationJob const& j) { auto c = j.chunk(0, 10, false); c.is_last = true; return c; },
       State::Invalid, false},
      {"no description", [](StationJob const& j) { auto c = j.chunk(0, 10, false); c.meta.clear(); return c; },
       State::Invalid, false},
      {"4097-byte title",
       [](StationJob const& j) {
         auto c = j.chunk(0, 10, false);
         // The long title is sealed with the job's real key, so the refusal is due to its length
         // and not to a broken seal.
         c.meta = *j.key->seal_meta({std::string(4097, 't'), "s"});
         return c;
       },
       State::Invalid, false},
  };
  for (auto const& c : cases) {
    // A fresh fixture for each case, because most of them discard the job.
    Fixture f;
    StationJob job("job-7", Bytes(100, 7));
    ASSERT_TRUE(job.opened(f.run(f.spool->open(MAC, job.open_request()))));
    auto answer = f.run(f.spool->upload(MAC, c.bad(job)));
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->state, c.want) << c.name;
    auto g = f.spool->lock();
    // A kept job still holds its 100 reserved bytes, and a discarded one gives them back. Neither
    // leaves a retired entry, and no file exists in either case, since not one chunk was accepted.
    EXPECT_EQ(f.spool->registry().jobs.size(), c.job_kept ? 1u : 0u) << c.name;
    EXPECT_EQ(f.spool->registry().ledger.total_bytes, c.job_kept ? 100u : 0u) << c.name;
    EXPECT_TRUE(f.spool->registry().retired.empty()) << c.name;
    g.unlock();
    EXPECT_EQ(spool_files(*f.env), 0u) << c.name;
  }
}

TEST(SpoolUpload, AChunkTheBucketCannotPayLeavesTheJobAlone) {
  Fixture f;
  // 20,000,000 bytes are well below the job limit, so the open succeeds and only the chunk meets a
  // limit.
  StationJob job("job-8", Bytes(20'000'000, 5));
  ASSERT_TRUE(job.opened(f.run(f.spool->open(MAC, job.open_request()))));
  // More than the 16 MiB the upload bucket holds.
  auto answer = f.run(f.spool->upload(MAC, job.chunk(0, 17'000'000, false)));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->state, State::Busy);
  auto g = f.spool->lock();
  auto const& j = f.spool->registry().jobs.at(vpr::job_key(MAC, "job-8"));
  // The cursor has not moved and the job is still receiving, so the station can send from offset 0
  // again later.
  EXPECT_EQ(j.io->cursor.next, 0u);
  EXPECT_EQ(j.phase, vpr::core::Phase::Receiving);
}

TEST(SpoolUpload, PageLimitsAndUnreadableFiles) {
  struct Case {
    Bytes file;
    State want;
  };
  // 500 pages is the most a job may have. No station is registered in this test, so the chunk's
  // session matches none and the accepted file waits for the cashier instead of being quoted to
  // the customer.
  std::vector<Case> const cases = {
      {pdf_fixture::pages_pdf(500, "/MediaBox [0 0 595 842]"), State::WaitingCashier},
      {pdf_fixture::pages_pdf(501, "/MediaBox [0 0 595 842]"), State::TooLarge},
      {Bytes(300, 'x'), State::Invalid},
      {pdf_fixture::pages_pdf(0, ""), State::Invalid},
  };
  for (auto const& c : cases) {
    Fixture f;
    StationJob job("job-9", c.file);
    ASSERT_TRUE(job.opened(f.run(f.spool->open(MAC, job.open_request()))));
    auto answer = f.run(f.spool->upload(MAC, job.chunk(0, job.file.size(), true)));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->state, c.want) << c.file.size();
    // The accepted job keeps its file and is not retired, so the checks below do not apply to it.
    if (c.want == State::WaitingCashier) {
      EXPECT_EQ(answer->pages, 500u);
      continue;
    }
    // Retired with its state: the same id is refused so until forgotten, and the file is gone.
    EXPECT_EQ(f.run(f.spool->open(MAC, job.open_request())).state, c.want);
    EXPECT_EQ(spool_files(*f.env), 0u);
  }
}

namespace {

// A job uploaded and quoted for the station's running session "s-1".
struct Quoted {
  // The fixture comes first because the constructor opens and uploads the job through it. Most
  // later tests start from this state: three pages, price 60, waiting for the customer's answer.
  Fixture f;
  StationJob job{"job-q", pdf_fixture::pages_pdf(3, "/MediaBox [0 0 595 842]")};
  cs::VirtualPrintQuote quote;
  // Approval and station are set before the upload, because the quote is made from them. The
  // checks are EXPECT and not ASSERT, since a fatal assertion returns from the function and a
  // constructor does not allow that.
  explicit Quoted(veradazud_types::types::settings::VirtualPrintApproval approval =
                      veradazud_types::types::settings::VirtualPrintApproval::Auto) {
    f.env->config.approval = approval;
    f.env->stations[MAC] = vpr::StationInfo{"Seat 1", std::string("s-1"), std::string("m-1"), std::string("ann")};
    EXPECT_TRUE(job.opened(f.run(f.spool->open(MAC, job.open_request()))));
    auto q = f.run(f.spool->upload(MAC, job.chunk(0, job.file.size(), true)));
    EXPECT_TRUE(q);
    if (q) quote = *q;
  }
  // Answers with the id of the stored quote by default. A test passes another MAC to act as a
  // different station, or another quote id to answer a quote that is not the current one.
  cs::VirtualPrintDecisionReply decide(bool accept, std::string mac = MAC, std::optional<std::string> quote_id = {}) {
    cs::VirtualPrintDecision d{job.id, quote_id.value_or(quote.quote_id.value_or("")), accept, false};
    return f.run(f.spool->decide(std::move(mac), std::move(d)));
  }
  // Looks the job up with at(), which throws once the job is retired, so it is only for jobs still
  // in the registry.
  vpr::core::Phase phase() {
    auto g = f.spool->lock();
    return f.spool->registry().jobs.at(vpr::job_key(MAC, job.id)).phase;
  }
};

}  // namespace

TEST(SpoolDecision, AcceptQueuesDeclineRetires) {
  {
    Quoted q;
    ASSERT_EQ(q.quote.state, State::Quoted);
    EXPECT_EQ(q.decide(true).state, State::Queued);
    auto g = q.f.spool->lock();
    // No worker runs in this test, so the accepted job stays in the queue and keeps its slot.
    EXPECT_EQ(q.f.spool->registry().print_queue, (std::deque<std::string>{vpr::job_key(MAC, "job-q")}));
    EXPECT_EQ(q.f.spool->registry().queue_slots_taken, 1u);
    // Released before the next decision, which has to get at the registry itself.
    g.unlock();
    EXPECT_EQ(q.decide(true).state, State::Queued);  // a repeat answers the state
  }
  {
    Quoted q;
    EXPECT_EQ(q.decide(false).state, State::Rejected);
    EXPECT_EQ(spool_files(*q.f.env), 0u);
    EXPECT_EQ(q.decide(false).state, State::Rejected);  // from the retired entry
    // Accepting after a decline cannot bring the job back; its file is already deleted.
    EXPECT_EQ(q.decide(true).state, State::Rejected);
  }
  {
    // Another station naming the same job id finds nothing.
    Quoted q;
    // A job the spool does not know for that MAC reads as Rejected, and the real owner's job stays
    // quoted.
    EXPECT_EQ(q.decide(true, "02:aa:00:00:00:09").state, State::Rejected);
    EXPECT_EQ(q.phase(), vpr::core::Phase::Quoted);
    // An accept that names a different quote id is not taken as agreement: the job stays quoted.
    EXPECT_EQ(q.decide(true, MAC, std::string("job-q.1.0000000000000000")).state, State::Quoted);
  }
}

TEST(SpoolDecision, CashierApprovalStaleQuotesAndAFullQueue) {
  {
    // The session matches here, so it is the approval setting alone that calls for a cashier.
    Quoted q(veradazud_types::types::settings::VirtualPrintApproval::Cashier);
    EXPECT_TRUE(q.quote.cashier_approval);
    EXPECT_EQ(q.decide(true).state, State::WaitingCashier);
    EXPECT_EQ(q.f.env->cashier_notices, 1);
    // Accepting again does not notify the cashier a second time: the count is 1 before this and
    // reaches 2 only with the customer's decline.
    EXPECT_EQ(q.decide(true).state, State::WaitingCashier);
    EXPECT_EQ(q.decide(false).state, State::Rejected);
    EXPECT_EQ(q.f.env->cashier_notices, 2);
    EXPECT_EQ(spool_files(*q.f.env), 0u);
  }
  {
    // The price changed since the quote: a fresh quote, the job stays quoted.
    Quoted q;
    // Three pages at 30 make 90. The customer agreed to 60, so the accept must not queue the job;
    // it takes a second accept that names the new quote id.
    q.f.env->config.bw_print_price_per_page = 30;
    auto r = q.decide(true);
    EXPECT_EQ(r.state, State::Quoted);
    ASSERT_TRUE(r.quote);
    EXPECT_EQ(r.quote->bw_price_minor, 90);
    EXPECT_NE(r.quote->quote_id, q.quote.quote_id);
    EXPECT_EQ(q.phase(), vpr::core::Phase::Quoted);
    EXPECT_EQ(q.decide(true, MAC, r.quote->quote_id).state, State::Queued);
  }
  {
    Quoted q;
    {
      auto g = q.f.spool->lock();
      // The counter is set by hand instead of queueing real jobs. Busy must leave the job quoted,
      // so that the customer can accept once a slot is free.
      q.f.spool->registry().queue_slots_taken = vpr::PRINT_QUEUE_SLOTS;  // 16 jobs already wait
    }
    EXPECT_EQ(q.decide(true).state, State::Busy);
    EXPECT_EQ(q.phase(), vpr::core::Phase::Quoted);
  }
  {
    // Switched off since the quote: the job and its file are gone.
    Quoted q;
    q.f.env->config.available = false;
    EXPECT_EQ(q.decide(true).state, State::Disabled);
    EXPECT_EQ(spool_files(*q.f.env), 0u);
    // Switched on again first, so the Disabled below can only come from the retired entry and not
    // from the settings.
    q.f.env->config.available = true;
    EXPECT_EQ(q.f.run(q.f.spool->open(MAC, q.job.open_request())).state, State::Disabled);
  }
  {
    Fixture f;
    StationJob job("job-r", Bytes(100, 1));
    ASSERT_TRUE(job.opened(f.run(f.spool->open(MAC, job.open_request()))));
    // The upload has not finished, so there is no quote to answer. Whatever quote id is sent, the
    // reply is Busy.
    cs::VirtualPrintDecision d{"job-r", "x", true, false};
    EXPECT_EQ(f.run(f.spool->decide(MAC, d)).state, State::Busy);
  }
}

namespace {

// Turns the save history into a list of stages, so a test can compare the whole path of a job in
// one line.
std::vector<vpr::DurableStage> stages(TestEnv const& env) {
  std::vector<vpr::DurableStage> out;
  for (auto const& s : env.saves) out.push_back(s.stage);
  return out;
}

// The states sent to the station, in the order they were sent.
std::vector<State> pushed_states(TestEnv const& env) {
  std::vector<State> out;
  for (auto const& p : env.pushed) out.push_back(p.state);
  return out;
}

}  // namespace

TEST(SpoolPrinting, AcceptedJobIsPrintedThenBilledOnce) {
  Quoted q;
  ASSERT_EQ(q.decide(true).state, State::Queued);
  auto const key = vpr::job_key(MAC, "job-q");
  // Called directly instead of through the worker, so the print and the charge are both finished
  // when run() returns.
  q.f.run(q.f.spool->print_and_bill(key));
  auto const& env = *q.f.env;
  ASSERT_EQ(env.submitted.size(), 1u);
  EXPECT_EQ(env.submitted[0].printer, "Office");
  EXPECT_EQ(env.submitted[0].title, "Report.pdf");
  EXPECT_EQ(env.submitted[0].copies, 1);
  EXPECT_EQ(env.submitted[0].paper, vpr::core::Paper::A4);
  EXPECT_EQ(pushed_states(env), (std::vector<State>{State::Printing, State::Printed}));
  using S = vpr::DurableStage;
  // Submitted is saved twice: first without a printer job, before the request goes out, then with
  // the id that came back. A stop between the two leaves a row without an id, which the sweep
  // later marks Uncertain.
  EXPECT_EQ(stages(env), (std::vector<S>{S::Submitted, S::Submitted, S::Printed, S::Billed}));
  EXPECT_EQ(env.saves[0].charge.printer_job, "");
  EXPECT_EQ(env.saves[1].charge.printer_job, "Office-42");
  ASSERT_EQ(env.billed.size(), 1u);
  auto const& c = env.billed[0];
  // Made of the MAC and the job id alone, so a second attempt at the same job carries the same
  // billing id.
  EXPECT_EQ(c.billing_id, "vprint:02:aa:00:00:00:01:job-q");
  EXPECT_EQ(c.amount, 60);
  EXPECT_EQ(c.pages, 3u);
  // The session that printed is still running, so the charge goes to it and names the member as
  // well.
  EXPECT_EQ(c.target, vpr::core::BillTarget(vpr::core::SessionTarget{"s-1", "m-1"}));
  EXPECT_EQ(spool_files(env), 0u);
  auto g = q.f.spool->lock();
  auto& reg = q.f.spool->registry();
  EXPECT_FALSE(reg.jobs.contains(key));
  EXPECT_EQ(reg.retired.at(key).first, State::Printed);
  EXPECT_TRUE(reg.charging.empty());
  EXPECT_TRUE(reg.unpaid.empty());
  // Unlocked before the spool is called again.
  g.unlock();
  // Run again for the same key: the job is no longer queued, nothing happens.
  q.f.run(q.f.spool->print_and_bill(key));
  EXPECT_EQ(env.billed.size(), 1u);
}

TEST(SpoolPrinting, FailuresAreRecordedAndNeverBilled) {
  using S = vpr::DurableStage;
  // The saved stages show how far each job got before it failed, and uncertain_entry whether an
  // activity record asks someone to look into it.
  struct Case {
    std::string name;
    std::function<void(TestEnv&)> setup;
    std::vector<S> saved;
    bool uncertain_entry;
  };
  // A renamed printer stops the job before anything is submitted, so Failed is the only save. A
  // refusal by lp comes after the first Submitted but before an id exists, and the last two cases
  // fail during the wait, after both.
  std::vector<Case> const cases = {
      {"printer renamed", [](TestEnv& e) { e.config.system_printer_name = "Back"; }, {S::Failed}, false},
      {"lp refused", [](TestEnv& e) { e.submit_error = "lp failed: no such printer"; }, {S::Submitted, S::Failed}, false},
      {"cancelled", [](TestEnv& e) { e.wait_error = vpr::PrintOutcomeError{vpr::PrintOutcomeError::Kind::Cancelled, "x"}; },
       {S::Submitted, S::Submitted, S::Failed}, false},
      {"unknown outcome",
       [](TestEnv& e) { e.wait_error = vpr::PrintOutcomeError{vpr::PrintOutcomeError::Kind::Uncertain, "lpstat gone"}; },
       {S::Submitted, S::Submitted, S::Uncertain}, true},
  };
  for (auto const& c : cases) {
    Quoted q;
    ASSERT_EQ(q.decide(true).state, State::Queued) << c.name;
    // Changed only after the accept, so the decision still succeeds and the fault meets the job
    // while printing.
    c.setup(*q.f.env);
    q.f.run(q.f.spool->print_and_bill(vpr::job_key(MAC, "job-q")));
    auto const& env = *q.f.env;
    EXPECT_EQ(stages(env), c.saved) << c.name;
    EXPECT_TRUE(env.billed.empty()) << c.name;
    EXPECT_EQ(pushed_states(env).back(), State::Failed) << c.name;
    EXPECT_EQ(spool_files(env), 0u) << c.name;
    bool const entry = !env.records.empty() && env.records.back().action == "virtual_print_result_uncertain";
    EXPECT_EQ(entry, c.uncertain_entry) << c.name;
    // The empty quote id does not matter: the job is gone from the registry and its retired state
    // answers.
    EXPECT_EQ(q.f.run(q.f.spool->decide(MAC, {"job-q", "", true, false})).state, State::Failed) << c.name;
  }
}

TEST(SpoolPrinting, AFailedChargeIsMarkedUnpaidForTheSweep) {
  Quoted q;
  q.f.env->bill_fails = true;
  ASSERT_EQ(q.decide(true).state, State::Queued);
  q.f.run(q.f.spool->print_and_bill(vpr::job_key(MAC, "job-q")));
  using S = vpr::DurableStage;
  // The path ends at Printed, the stage that unbilled_jobs() looks for, so the sweep can find the
  // job and try the charge again.
  EXPECT_EQ(stages(*q.f.env), (std::vector<S>{S::Submitted, S::Submitted, S::Printed}));
  ASSERT_FALSE(q.f.env->records.empty());
  EXPECT_EQ(q.f.env->records.back().action, "virtual_print_billing_failed");
  EXPECT_EQ(q.f.env->records.back().message,
            "job=job-q printer_job=Office-42 amount=60 $ error=ledger locked");
  auto g = q.f.spool->lock();
  // The value is the time of the failed attempt, from which the wait before the next try is
  // counted.
  EXPECT_EQ(q.f.spool->registry().unpaid.at("vprint:02:aa:00:00:00:01:job-q"), q.f.env->clock);
  EXPECT_TRUE(q.f.spool->registry().charging.empty());
}

TEST(SpoolPrinting, TheWorkerPrintsWhatTheDecisionQueued) {
  Quoted q;
  ASSERT_EQ(q.decide(true).state, State::Queued);
  // The worker runs for as long as its loop does; here for a few rounds.
  asio::co_spawn(q.f.io, q.f.spool->print_worker(), asio::detached);
  // The worker does not return, so Fixture::run cannot be used here. The context runs in slices of
  // 50 ms, at most 100 of them, which gives up after about five seconds; the loop ends early once
  // a charge is recorded.
  for (int i = 0; i < 100 && q.f.env->billed.empty(); ++i) {
    q.f.io.restart();
    q.f.io.run_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(q.f.env->billed.size(), 1u);
  auto g = q.f.spool->lock();
  // Taking the job must free the slot its acceptance had used, or the queue would in time look
  // full while empty.
  EXPECT_EQ(q.f.spool->registry().queue_slots_taken, 0u);
  EXPECT_TRUE(q.f.spool->registry().print_queue.empty());
}

TEST(SpoolSync, AnswersTheFirst64Jobs) {
  Quoted q;
  // Opened but never sent a chunk, so it stays in the receiving phase, which sync reports as Busy.
  StationJob receiving("job-u", Bytes(100, 1));
  ASSERT_TRUE(receiving.opened(q.f.run(q.f.spool->open(MAC, receiving.open_request()))));
  vpr::DurableJob row;
  row.stage = vpr::DurableStage::Billed;
  q.f.env->rows[vpr::billing_id(MAC, "job-old")] = row;
  // One id for each source of an answer: a job in the registry, one still uploading, one known
  // only from its stored row, and one known nowhere, which reads as Failed.
  std::vector<std::string> ids = {"job-q", "job-u", "job-old", "job-never"};
  for (int i = 0; i < 66; ++i) ids.push_back("x" + std::to_string(i));
  auto const answer = q.f.run(q.f.spool->sync(MAC, ids));
  ASSERT_EQ(answer.size(), 64u);
  EXPECT_EQ(answer[0], (cs::VirtualPrintStatus{"job-q", State::Quoted}));
  EXPECT_EQ(answer[1], (cs::VirtualPrintStatus{"job-u", State::Busy}));
  EXPECT_EQ(answer[2], (cs::VirtualPrintStatus{"job-old", State::Printed}));
  EXPECT_EQ(answer[3], (cs::VirtualPrintStatus{"job-never", State::Failed}));
  // Four named ids and 66 more make 70, and the last six get no answer. Index 63 minus the four
  // named ones is x59.
  EXPECT_EQ(answer[63].job_id, "x59");
}

namespace {

// Builds a row as an earlier run would have left it. An empty printer_job stands for a stop before
// the printer's id was known.
vpr::DurableJob durable(std::string const& job_id, vpr::DurableStage stage, std::string printer_job) {
  vpr::DurableJob row;
  row.job_id = job_id;
  row.stage = stage;
  row.charge.billing_id = vpr::billing_id(MAC, job_id);
  row.charge.mac = MAC;
  row.charge.printer_job = std::move(printer_job);
  row.charge.target = vpr::core::MemberTarget{"m-1"};
  row.charge.amount = 60;
  row.charge.currency = "$";
  return row;
}

}  // namespace

TEST(SpoolSweep, AfterARestartSubmittedJobsAreSettledAndBilledOnce) {
  Fixture f;
  f.env->rows[vpr::billing_id(MAC, "done")] = durable("done", vpr::DurableStage::Submitted, "Office-7");
  // Without a printer job there is nothing to ask the printer about, so the job can be neither
  // billed nor called failed.
  f.env->rows[vpr::billing_id(MAC, "lost")] = durable("lost", vpr::DurableStage::Submitted, "");
  // One sweep carries the finished job through both steps, from Submitted to Printed and on to
  // Billed, because the scripted wait reports success.
  f.run(f.spool->sweep());
  using S = vpr::DurableStage;
  EXPECT_EQ(f.env->rows.at(vpr::billing_id(MAC, "done")).stage, S::Billed);
  EXPECT_EQ(f.env->rows.at(vpr::billing_id(MAC, "lost")).stage, S::Uncertain);
  ASSERT_EQ(f.env->billed.size(), 1u);
  EXPECT_EQ(f.env->billed[0].billing_id, vpr::billing_id(MAC, "done"));
  ASSERT_EQ(f.env->records.size(), 1u);
  EXPECT_EQ(f.env->records[0].action, "virtual_print_result_uncertain");
  EXPECT_EQ(f.env->records[0].member_id, "m-1");
  // The record shows the printer job as empty and gives the reason, and the member is taken from
  // the charge's target.
  EXPECT_EQ(f.env->records[0].message,
            "job=lost printer_job= reason=outcome unknown: restart before the printer job id was known (\"\")");
  f.run(f.spool->sweep());
  EXPECT_EQ(f.env->billed.size(), 1u);  // billed once
}

TEST(SpoolSweep, AFailedChargeIsRetriedAfter30Seconds) {
  Fixture f;
  // Already Printed, so the sweep goes straight to the charge without asking the printer.
  f.env->rows[vpr::billing_id(MAC, "p")] = durable("p", vpr::DurableStage::Printed, "Office-8");
  f.env->bill_fails = true;
  f.run(f.spool->sweep());
  {
    auto g = f.spool->lock();
    EXPECT_EQ(f.spool->registry().unpaid.at(vpr::billing_id(MAC, "p")), f.env->clock);
  }
  f.env->bill_fails = false;
  // One millisecond short of the 30 seconds: billing would work again by now, yet the sweep must
  // not try it. The next millisecond makes it due.
  f.env->clock += 29'999;
  f.run(f.spool->sweep());
  EXPECT_TRUE(f.env->billed.empty());
  f.env->clock += 1;
  f.run(f.spool->sweep());
  ASSERT_EQ(f.env->billed.size(), 1u);
  EXPECT_EQ(f.env->rows.at(vpr::billing_id(MAC, "p")).stage, vpr::DurableStage::Billed);
  auto g = f.spool->lock();
  // A successful retry also clears the mark, so the job is not taken up again.
  EXPECT_TRUE(f.spool->registry().unpaid.empty());
}

TEST(SpoolSweep, IdleJobsExpireAndOldRetiredEntriesAreForgotten) {
  Quoted q;
  StationJob fresh("job-f", Bytes(100, 1));
  // 900,000 ms are 15 minutes. The second job is opened at exactly this point, so after one more
  // millisecond the first is past the limit while the second has been idle for only 1 ms.
  q.f.env->clock += 900'000;
  ASSERT_TRUE(fresh.opened(q.f.run(q.f.spool->open(MAC, fresh.open_request()))));
  q.f.env->clock += 1;  // the quoted job is now idle for more than 15 minutes
  q.f.run(q.f.spool->sweep());
  EXPECT_EQ(pushed_states(*q.f.env), (std::vector<State>{State::Rejected}));
  EXPECT_EQ(q.f.env->cashier_notices, 1);
  // The expired job answers like a declined one, from its retired entry.
  EXPECT_EQ(q.f.run(q.f.spool->decide(MAC, {"job-q", "", true, false})).state, State::Rejected);
  {
    auto g = q.f.spool->lock();
    EXPECT_TRUE(q.f.spool->registry().jobs.contains(vpr::job_key(MAC, "job-f")));
    EXPECT_TRUE(q.f.spool->registry().retired.contains(vpr::job_key(MAC, "job-q")));
  }
  // One millisecond more than an hour after the job was retired, so its entry is now old enough to
  // be dropped.
  q.f.env->clock += 3'600'001;
  q.f.run(q.f.spool->sweep());
  auto g = q.f.spool->lock();
  EXPECT_FALSE(q.f.spool->registry().retired.contains(vpr::job_key(MAC, "job-q")));
}
