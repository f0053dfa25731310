#pragma once
// The one owner of every live virtual print job: the job table with its
// phases, the spool space and rate budgets per station, the final states of
// jobs that left the table, and the steps that open a job, store its sealed
// chunks and quote it once the file is complete. It reaches the rest of the
// server only through its `Env`. The registry lock is held for short
// in-memory steps only, never across a wait; every later step checks the
// job's phase and generation again. Include from .cpp files (Asio).

#include <cstdint>
#include <filesystem>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "veradazud_types/network/print_channel.hpp"
#include "veradazud_virtual_print/env.hpp"

namespace veradazud_virtual_print {

namespace cs = veradazud_types::types::client_server;

inline constexpr std::uint64_t MAX_JOB_BYTES = 104'857'600;
inline constexpr std::uint32_t MAX_PAGES = 500;
inline constexpr std::size_t TITLE_CHARS = 200;
inline constexpr std::size_t SESSION_CHARS = 128;
inline constexpr std::uint64_t OPEN_BUCKET_CAPACITY = 10;
// Ten opens a minute: one token every 6,000 ms, counted in 1/6000 of a token.
inline constexpr std::uint64_t OPEN_BUCKET_RATE = 1;
inline constexpr std::uint64_t OPEN_BUCKET_SCALE = 6000;
inline constexpr std::uint64_t ANALYSIS_PERMITS = 2;
inline constexpr std::uint64_t PERMIT_WAIT_MS = 30'000;
inline constexpr std::size_t PRINT_QUEUE_SLOTS = 16;
inline constexpr std::uint64_t PRINT_RUN_LIMIT_MS = 900'000;
inline constexpr std::size_t SYNC_MAX_IDS = 64;
inline constexpr std::uint64_t IDLE_LIMIT_MS = 900'000;
inline constexpr std::uint64_t RETIRED_MEMORY_MS = 3'600'000;
inline constexpr std::int64_t STRAY_FILE_AGE_SECS = 600;
inline constexpr std::uint64_t RECONCILE_WAIT_MS = 20'000;
inline constexpr std::uint64_t CHARGE_BACKOFF_MS = 30'000;

// The upload state of one job; its own lock makes the chunks of a job be
// checked, opened and written one at a time.
struct JobIo {
  std::mutex mu;
  core::ChunkCursor cursor;
  int fd = -1;  // the spool file while the upload runs
  ~JobIo();
};

struct Job {
  std::optional<probe::PdfAnalysis> analysis;
  std::optional<veradazud_types::network::print_channel::JobKey> key;
  std::optional<core::QuoteTerms> terms;
  std::string mac;
  std::string job_id;
  std::string document;
  std::string client_session;
  std::filesystem::path path;
  std::vector<core::Unsupported> changes;
  std::string quote_id;
  std::optional<std::string> member_username;
  std::optional<std::string> cashier_id;
  std::optional<std::string> printer_job;
  std::shared_ptr<JobIo> io;
  std::uint64_t total_size = 0;
  std::uint64_t updated_ms = 0;
  std::uint64_t created_at = 0;
  std::uint32_t generation = 0;
  core::Setup setup;
  bool color = false;
  core::Phase phase = core::Phase::Receiving;
};

struct Registry {
  std::map<std::string, Job> jobs;
  core::SpoolLedger ledger;
  std::map<std::string, core::TokenBucket> open_buckets;
  std::map<std::string, core::TokenBucket> upload_buckets;
  std::map<std::string, std::pair<core::State, std::uint64_t>> retired;
  std::set<std::string> charging;
  std::map<std::string, std::uint64_t> unpaid;
  std::uint32_t last_generation = 0;
  std::uint64_t analyses_running = 0;
  // Accepted jobs waiting for the print worker; a slot is taken under the
  // lock before a job becomes Queued, so the queue never holds more than 16.
  std::deque<std::string> print_queue;
  std::size_t queue_slots_taken = 0;
};

// What stations are sent.
cs::VirtualPrintStatus status(std::string const& job_id, core::State state);
cs::VirtualPrintDecisionReply reply(std::string const& job_id, core::State state);
cs::VirtualPrintQuote refusal(std::string const& job_id, core::State state);
cs::VirtualPrintOpened refused(std::string const& job_id, core::State state);

// Removes a live job, frees its spool space and keeps its final state; the
// caller removes its file after the lock.
std::optional<Job> retire(Registry& reg, std::string const& key, core::State state, std::uint64_t now_ms);
// Makes these the job's current quote.
void bind(Job& job, core::QuoteTerms terms, std::vector<core::Unsupported> changes,
          std::optional<std::string> member_username, std::uint64_t now_ms);

struct TermsInput {
  std::optional<std::pair<double, double>> page_size;
  std::uint32_t pages = 0;
  std::string mac;
  std::string client_session;
  core::Setup setup;
};
TermsInput terms_input(Job const& job);
// The charge of a printed job: the colour price when chosen and offered,
// pages counted over all copies, billed to the quote's session while the
// station still runs it, else to the quote's member.
Charge charge_for(std::string const& mac, std::string const& job_id, std::string const& document,
                  core::QuoteTerms const& terms, bool color, std::string const& printer_job,
                  std::optional<std::string> const& current_session);
cs::VirtualPrintQuote quote_of(Job const& job);

struct CurrentTerms {
  core::QuoteTerms terms;
  std::vector<core::Unsupported> changes;
  std::optional<std::string> member_username;
};

// What an acceptance committed under the registry lock asks of its caller.
struct AcceptOutcome {
  enum class Next : std::uint8_t { Nothing, RemoveFileDisabled, SendToPrinter, NotifyCashier };
  cs::VirtualPrintDecisionReply reply;
  Next next = Next::Nothing;
  std::filesystem::path file;  // of a job retired as Disabled
};

// A job waiting for a cashier's approval, as the window lists it.
struct PendingJob {
  std::string id;  // the job key, passed back to resolve it
  std::string mac;
  std::string pc_name;
  std::optional<std::string> member_name;
  std::string document;
  std::uint32_t pages = 0;
  bool color = false;
  std::int64_t cost_minor = 0;
  std::string currency;
  std::uint8_t fraction_digits = 0;
  std::uint64_t created_at = 0;  // UNIX seconds
  std::uint16_t copies = 1;
  bool duplex = false;
  core::Paper paper = core::Paper::A4;
  bool landscape = false;
  bool session_ended = true;
  bool operator==(PendingJob const&) const = default;
};

inline constexpr char PRINT_JOB_HANDLED[] = "printJobHandled";
inline constexpr char PRINT_QUEUE_FULL[] = "printQueueFull";

class Spool : public std::enable_shared_from_this<Spool> {
 public:
  explicit Spool(std::shared_ptr<Env const> env) : env_(std::move(env)) {}

  Env const& env() const { return *env_; }
  // The registry guard.
  std::unique_lock<std::mutex> lock() { return std::unique_lock<std::mutex>(mu_); }
  Registry& registry() { return reg_; }

  boost::asio::awaitable<cs::VirtualPrintOpened> open(std::string mac, cs::VirtualPrintOpenRequest request);
  // No quote: the chunk was taken and the station sends the next one.
  boost::asio::awaitable<std::optional<cs::VirtualPrintQuote>> upload(std::string mac, cs::VirtualPrintChunk chunk);
  boost::asio::awaitable<CurrentTerms> current_terms(TermsInput input);

  // The states of a station's jobs, for at most its first 64 ids.
  boost::asio::awaitable<std::vector<cs::VirtualPrintStatus>> sync(std::string mac, std::vector<std::string> job_ids);
  // The customer's answer to a quote.
  boost::asio::awaitable<cs::VirtualPrintDecisionReply> decide(std::string mac, cs::VirtualPrintDecision decision);
  // Under the registry lock: queue the job, hand it to the cashier, give a
  // fresh quote, or retire it when printing is off.
  AcceptOutcome commit_accept(std::string const& key, cs::VirtualPrintDecision const& decision,
                              CurrentTerms current, bool available, std::uint64_t now_ms);

  // The jobs waiting for a cashier, oldest first.
  boost::asio::awaitable<std::vector<PendingJob>> pending();
  // A cashier's answer to a waiting job: approved jobs go to the print
  // queue (PRINT_QUEUE_FULL when its 16 slots are taken: the job keeps
  // waiting), rejected ones are retired and their file removed;
  // PRINT_JOB_HANDLED when the job is no longer waiting.
  boost::asio::awaitable<Result<void>> resolve(std::string key, bool approve, std::string cashier_id);

  // One accepted job: submitted with a durable record first, followed to
  // its end by the print service, then billed.
  boost::asio::awaitable<void> print_and_bill(std::string key);
  // Retires a job that is still receiving, analysing, queued or printing as
  // failed, records why, and tells the station and the cashier.
  boost::asio::awaitable<void> fail_print(std::string key, std::string why, DurableStage stage);
  // The print worker: one job at a time, in the order they were queued,
  // each run bounded by 900 s. Runs until the process ends.
  boost::asio::awaitable<void> print_worker();

  // Housekeeping, also after a restart: expires idle jobs, forgets old
  // retired ones, deletes stray files, settles jobs the print service took
  // whose outcome was never learned, and retries failed charges.
  boost::asio::awaitable<void> sweep();

  void drop_upload(std::string const& key, std::uint32_t generation);
  void fail_job(std::string const& key, core::State state);
  boost::asio::awaitable<void> notify_cashier();
  boost::asio::awaitable<void> push(std::string mac, std::string job_id, core::State state);

 private:
  boost::asio::awaitable<cs::VirtualPrintQuote> finish_upload(std::string key, std::string job_id,
                                                              std::uint32_t generation);
  boost::asio::awaitable<bool> take_analysis_permit();
  void return_analysis_permit();

  std::shared_ptr<Env const> env_;
  std::mutex mu_;
  Registry reg_;
};

}  // namespace veradazud_virtual_print
