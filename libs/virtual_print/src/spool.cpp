/*
 * Takes print jobs from stations as sealed chunks, writes them to spool files, prices them, and
 * carries them through acceptance or a cashier's decision to printing and billing. The shared
 * state is the registry reg_, read and changed under lock(). No co_await happens while that lock
 * is held, so methods copy what they need, wait, then look the job up again and check its phase or
 * generation. A finished job leaves reg_.jobs through retire, which remembers its last state for
 * late questions. print_worker takes queued jobs one after another, while sweep expires idle jobs,
 * clears stray files and settles stored rows that were left unfinished.
 */
#include "veradazud_virtual_print/spool.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "veradazud_types/log.hpp"
#include "veradazud_virtual_print/print_service.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_virtual_print {

namespace asio = boost::asio;
namespace pc = veradazud_types::network::print_channel;
namespace vzlog = veradazud_types::log;
using core::Phase;
using core::State;

namespace {

// Counts characters by the bytes that are not UTF-8 continuations, so a cut falls between
// characters. With limit 2, "aéb" keeps three bytes, "aé", because the third character starts at
// index 3.
std::string first_chars(std::string_view s, std::size_t limit) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == limit) return std::string(s.substr(0, i));
      ++chars;
    }
  }
  return std::string(s);
}

// An empty path means there is nothing to remove. Errors are dropped; a file left behind in the
// spool folder is up for the stray file pass of sweep once it is old enough.
void remove_file(std::filesystem::path const& p) {
  if (p.empty()) return;
  std::error_code ec;
  std::filesystem::remove(p, ec);
}

// time returns -1 on failure, which as an unsigned number would be a huge date; it becomes 0
// instead.
std::uint64_t now_epoch() {
  auto const t = std::time(nullptr);
  return t > 0 ? static_cast<std::uint64_t>(t) : 0;
}

// write may take part of the data, so it is repeated from where it stopped. On false, part of the
// bytes may already be in the file, and errno still holds the reason for the caller's log.
bool write_all(int fd, std::vector<std::uint8_t> const& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t const n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// Runs when the last shared_ptr is dropped. An upload in progress holds one too, so the descriptor
// stays open for it even if the job has meanwhile left the registry.
JobIo::~JobIo() {
  if (fd >= 0) ::close(fd);
}

cs::VirtualPrintStatus status(std::string const& job_id, State state) { return {job_id, state}; }

cs::VirtualPrintDecisionReply reply(std::string const& job_id, State state) { return {job_id, state, std::nullopt}; }

cs::VirtualPrintQuote refusal(std::string const& job_id, State state) {
  cs::VirtualPrintQuote q;
  q.job_id = job_id;
  q.state = state;
  return q;
}

cs::VirtualPrintOpened refused(std::string const& job_id, State state) {
  cs::VirtualPrintOpened o;
  o.job_id = job_id;
  o.accepted = false;
  o.state = state;
  return o;
}

// The caller must hold the registry lock. The job is moved out, its reserved bytes are given back,
// and its final state is kept with the time. The file stays on disk: the caller gets the job back
// and removes the file. The key must not be a reference into the erased map entry, as it is used
// after the erase.
std::optional<Job> retire(Registry& reg, std::string const& key, State state, std::uint64_t now_ms) {
  auto it = reg.jobs.find(key);
  if (it == reg.jobs.end()) return std::nullopt;
  Job job = std::move(it->second);
  reg.jobs.erase(it);
  reg.ledger.release(job.mac, job.total_size);
  reg.retired[key] = {state, now_ms};
  return job;
}

void bind(Job& job, core::QuoteTerms terms, std::vector<core::Unsupported> changes,
          std::optional<std::string> member_username, std::uint64_t now_ms) {
  // The id is computed before the terms are moved away on the next line. Setting both together
  // keeps quote_id in step with the stored terms, which commit_accept relies on when it checks a
  // decision.
  job.quote_id = core::quote_id(job.job_id, job.generation, terms);
  job.terms = std::move(terms);
  job.changes = std::move(changes);
  job.member_username = std::move(member_username);
  job.updated_ms = now_ms;
}

// Copies what pricing needs, so that current_terms can wait on other services after the registry
// lock is released.
TermsInput terms_input(Job const& job) {
  TermsInput in;
  if (job.analysis) {
    in.page_size = job.analysis->page_size;
    in.pages = job.analysis->pages;
  }
  in.mac = job.mac;
  in.client_session = job.client_session;
  in.setup = job.setup;
  return in;
}

cs::VirtualPrintQuote quote_of(Job const& job) {
  auto q = refusal(job.job_id, core::station_state(job.phase));
  // Without terms there is nothing to price, so the answer carries just the id and state.
  if (!job.terms) return q;
  auto const& t = *job.terms;
  q.pages = t.pages;
  q.bw_price_minor = t.total_minor;
  q.color_price_minor = t.color_total_minor;
  q.currency_symbol = t.settings_text;
  q.fraction_digits = t.policy_flag;
  q.cashier_approval = t.cashier_required;
  q.setup = t.setup;
  q.quote_id = job.quote_id;
  q.unsupported = job.changes;
  return q;
}

// Works out terms from settings, station and printer capabilities as they are now. It runs once
// for the quote and again at acceptance, so that commit_accept can compare the two. It touches no
// registry state and must be called without the lock, because it waits.
asio::awaitable<CurrentTerms> Spool::current_terms(TermsInput input) {
  auto config_task = env_->settings();
  auto const config = co_await std::move(config_task);
  auto station_task = env_->station(input.mac);
  auto const station = co_await std::move(station_task);
  auto caps_task = env_->capabilities(config.system_printer_name);
  auto const caps = co_await std::move(caps_task);

  core::Setup asked = input.setup;
  // The size found in the PDF takes precedence over the paper and orientation the station asked
  // for.
  if (input.page_size) {
    auto const fit = core::paper_from_points(input.page_size->first, input.page_size->second);
    asked.paper = fit.paper;
    asked.landscape = fit.landscape;
  }
  auto negotiated = core::negotiate(asked, caps);
  std::uint64_t const copies = negotiated.setup.copies;  // 0 asked is already 1
  // The page count is widened before the multiplication, so the product is formed in 64 bits.
  // Three pages in two copies are priced as 6.
  std::uint64_t const count = static_cast<std::uint64_t>(input.pages) * copies;
  auto const priced = core::price(count, config.print_pricing_enabled, config.bw_print_price_per_page,
                                  config.color_print_price_per_page, config.color_capable);
  // An empty session on either side does not count as a match. Without a match the terms name no
  // member and require the cashier.
  bool const sessions_match =
      station.session_id && !input.client_session.empty() && *station.session_id == input.client_session;

  CurrentTerms out;
  auto& t = out.terms;
  t.pages = input.pages;
  t.setup = negotiated.setup;
  t.total_minor = priced.base_total;
  // Without a colour printer the colour total stays empty, and commit_accept then ignores a wish
  // for colour.
  if (config.color_capable) t.color_total_minor = priced.second_total;
  t.settings_text = config.currency_symbol;
  t.printer = config.system_printer_name;
  t.session_id = input.client_session;
  if (sessions_match) t.member_id = station.member_id;
  t.cashier_required = !sessions_match || config.approval == veradazud_types::types::settings::VirtualPrintApproval::Cashier;
  t.policy_flag = config.fraction_digits;
  out.changes = std::move(negotiated.unsupported);
  if (sessions_match) out.member_username = station.member_username;
  co_return out;
}

// Checks the request, does the key exchange, then decides under one hold of the lock whether the
// job id is new, finished, in progress or to be replaced. For a new job it reserves the space and
// makes the registry entry; the file itself is created later by upload.
asio::awaitable<cs::VirtualPrintOpened> Spool::open(std::string mac, cs::VirtualPrintOpenRequest req) {
  auto config_task = env_->settings();
  auto const config = co_await std::move(config_task);
  if (!config.available || config.system_printer_name.empty()) co_return refused(req.job_id, State::Disabled);
  if (!core::valid_job_id(req.job_id)) co_return refused(req.job_id, State::Invalid);
  if (req.total_size == 0 || req.total_size > MAX_JOB_BYTES) co_return refused(req.job_id, State::TooLarge);
  auto const key = job_key(mac, req.job_id);
  auto const bid = billing_id(mac, req.job_id);
  auto const now = env_->now_ms();
  auto accepted = pc::server_accept(env_->identity(), mac, req.job_id, req.total_size, req.client_public);
  // There are two levels of failure: an error of the handshake itself is logged and answered with
  // Failed, while an empty result means the request was not acceptable and gives Invalid.
  if (!accepted) {
    vzlog::error("virtual_print", "virtual_print: handshake failed", {{"mac", mac}, {"error", accepted.error()}});
    co_return refused(req.job_id, State::Failed);
  }
  if (!*accepted) co_return refused(req.job_id, State::Invalid);
  // Loaded before the lock is taken, since loading waits. The row is used below just when the
  // registry knows nothing of the job.
  auto load_task = env_->load_job(bid);
  auto const durable = co_await std::move(load_task);

  std::filesystem::path replaced_file;
  cs::VirtualPrintOpened answer;
  {
    auto g = lock();
    bool const live = reg_.jobs.contains(key);
    auto const retired = reg_.retired.find(key);
    // This covers a job that finished before a restart or was already forgotten by sweep. The
    // stored row answers for it, so the same id does not print a second time.
    if (!live && retired == reg_.retired.end() && durable) {
      bool const printed = durable->stage == DurableStage::Printed || durable->stage == DurableStage::Billed;
      co_return refused(req.job_id, printed ? State::Printed : State::Failed);
    }
    if (retired != reg_.retired.end()) {
      // Busy is the one retired state that may be tried again; its entry is erased and the open
      // goes on. Other states are repeated to the station as they are.
      if (retired->second.first != State::Busy) co_return refused(req.job_id, retired->second.first);
      reg_.retired.erase(retired);
    }
    if (auto it = reg_.jobs.find(key); it != reg_.jobs.end()) {
      auto& job = it->second;
      if (job.phase == Phase::Analysing) co_return refused(req.job_id, State::Busy);
      if (job.phase != Phase::Receiving) {
        // The job is already past its upload, so the station gets the present state and quote
        // again instead of a new upload.
        auto r = refused(req.job_id, core::station_state(job.phase));
        r.quote = quote_of(job);
        co_return r;
      }
      // A job still receiving is replaced by the new open.
      replaced_file = job.path;
      // The old reservation must go back before the new one is made, or the replaced upload would
      // count against its own successor.
      reg_.ledger.release(job.mac, job.total_size);
      reg_.jobs.erase(it);
    }
    // try_emplace creates a full bucket the first time a station appears. Later calls find the
    // existing one with the level it has left.
    auto bucket = reg_.open_buckets.try_emplace(
        mac, core::TokenBucket::full(OPEN_BUCKET_CAPACITY, OPEN_BUCKET_RATE, OPEN_BUCKET_SCALE, now));
    if (!bucket.first->second.take(1, now)) {
      answer = refused(req.job_id, State::Busy);
    } else {
      auto const reserved = reg_.ledger.reserve(mac, req.total_size);
      if (reserved == core::Reservation::JobSize) {
        answer = refused(req.job_id, State::TooLarge);
      } else if (reserved != core::Reservation::Reserved) {
        answer = refused(req.job_id, State::Busy);
      } else {
        // Tells two uploads with the same job id apart, so late chunks of a replaced upload are
        // refused. After UINT32_MAX the count restarts at 1, so 0 is not handed out.
        reg_.last_generation = reg_.last_generation == UINT32_MAX ? 1 : reg_.last_generation + 1;
        Job job;
        job.key = std::move((*accepted)->key);
        job.mac = mac;
        job.job_id = req.job_id;
        // The name is a new UUID, so no text from the station becomes part of the path.
        job.path = env_->spool_root() / (veradazud_types::new_uuid_v4() + ".pdf");
        job.io = std::make_shared<JobIo>();
        job.io->cursor = core::ChunkCursor{std::nullopt, req.total_size, 0};
        job.total_size = req.total_size;
        job.updated_ms = now;
        job.created_at = now_epoch();
        job.generation = reg_.last_generation;
        job.setup = req.setup;
        answer.job_id = req.job_id;
        answer.accepted = true;
        answer.state = State::Quoted;
        answer.generation = job.generation;
        answer.server_public.assign((*accepted)->server_public.begin(), (*accepted)->server_public.end());
        answer.signature.assign((*accepted)->signature.begin(), (*accepted)->signature.end());
        reg_.jobs.emplace(key, std::move(job));
      }
    }
  }
  remove_file(replaced_file);
  co_return answer;
}

// Forgets an upload without a retired entry, so the station may open the same id again at once.
// The phase and generation checks keep a late failure from removing a newer upload under the same
// key.
void Spool::drop_upload(std::string const& key, std::uint32_t generation) {
  std::filesystem::path file;
  {
    auto g = lock();
    auto it = reg_.jobs.find(key);
    if (it == reg_.jobs.end() || it->second.phase != Phase::Receiving || it->second.generation != generation) return;
    file = it->second.path;
    reg_.ledger.release(it->second.mac, it->second.total_size);
    reg_.jobs.erase(it);
  }
  remove_file(file);
}

// Unlike drop_upload this remembers the state, and open repeats it to the station unless it is
// Busy. It does not check the generation.
void Spool::fail_job(std::string const& key, State state) {
  auto const now = env_->now_ms();
  std::optional<Job> gone;
  {
    auto g = lock();
    gone = retire(reg_, key, state, now);
  }
  if (gone) remove_file(gone->path);
}

asio::awaitable<void> Spool::notify_cashier() {
  auto task = env_->invalidate_cashier_queue();
  co_await std::move(task);
}

asio::awaitable<void> Spool::push(std::string mac, std::string job_id, State state) {
  auto task = env_->send_status(std::move(mac), status(job_id, state));
  co_await std::move(task);
}

// An empty answer means the chunk was taken and more are expected; otherwise the result is a
// refusal or the finished quote. The registry lock covers the lookup, while decryption and disk
// writes run under the job's own mutex, so a slow disk does not hold up other jobs.
asio::awaitable<std::optional<cs::VirtualPrintQuote>> Spool::upload(std::string mac, cs::VirtualPrintChunk chunk) {
  using Answer = std::optional<cs::VirtualPrintQuote>;
  auto const key = job_key(mac, chunk.job_id);
  auto const now = env_->now_ms();
  std::shared_ptr<JobIo> io;
  std::optional<pc::JobKey> job_key_copy;
  std::filesystem::path path;
  {
    auto g = lock();
    auto it = reg_.jobs.find(key);
    if (it == reg_.jobs.end() || it->second.phase != Phase::Receiving || it->second.generation != chunk.generation ||
        it->second.total_size != chunk.total_size)
      co_return Answer{refusal(chunk.job_id, State::Invalid)};
    auto bucket = reg_.upload_buckets.try_emplace(
        mac, core::TokenBucket::full(core::BUCKET_CAPACITY, core::BUCKET_RATE, core::BUCKET_SCALE, now));
    // The cost is the size of the sealed chunk. Busy here leaves the upload as it was, so the same
    // chunk can be sent again.
    if (!bucket.first->second.take(chunk.sealed.size(), now)) co_return Answer{refusal(chunk.job_id, State::Busy)};
    it->second.updated_ms = now;
    // Sharing io keeps the mutex and descriptor alive if the job is replaced or expires while this
    // chunk is being written.
    io = it->second.io;
    job_key_copy = it->second.key;
    path = it->second.path;
  }
  bool finished = false;
  {
    // Lock order is io->mu first and the registry lock inside it, as below and in drop_upload.
    // Taking them the other way round anywhere could deadlock.
    std::lock_guard io_lock(io->mu);
    // Offsets count file bytes, and a sealed chunk is 16 bytes longer than what it adds: 1040
    // bytes count as 1024. Anything shorter than 16 counts as 0 instead of wrapping round.
    std::uint64_t const length = chunk.sealed.size() >= 16 ? chunk.sealed.size() - 16 : 0;
    auto const d = core::digest(chunk.sealed);
    auto const verdict = io->cursor.check(chunk.offset, length, d);
    // A chunk already taken is answered like a fresh one and not written again, so resending after
    // a lost reply does no harm.
    if (verdict == core::ChunkVerdict::Repeat) co_return Answer{};
    // Ends the whole upload: closes the descriptor, drops the job and its file, and answers with
    // the given state. The station has to open the job again.
    auto discard = [&](State s) {
      if (io->fd >= 0) {
        ::close(io->fd);
        io->fd = -1;
      }
      drop_upload(key, chunk.generation);
      return Answer{refusal(chunk.job_id, s)};
    };
    if (verdict == core::ChunkVerdict::Reject) co_return discard(State::Invalid);
    auto plain = job_key_copy->open(chunk.offset, chunk.is_last ? 1 : 0, chunk.sealed);
    // A chunk that cannot be opened ends the upload before any of its bytes reach the file.
    if (!plain) co_return discard(State::Invalid);
    // Title and session arrive sealed with the first chunk. They are cut to their limits by
    // characters, not bytes.
    if (chunk.offset == 0) {
      auto meta = job_key_copy->open_meta(chunk.meta);
      if (!meta) co_return discard(State::Invalid);
      auto g = lock();
      auto it = reg_.jobs.find(key);
      // The registry lock was released since the first lookup, so the entry may belong to a newer
      // upload by now. Its data must not be overwritten.
      if (it != reg_.jobs.end() && it->second.generation == chunk.generation) {
        it->second.document = first_chars(meta->title, TITLE_CHARS);
        it->second.client_session = first_chars(meta->session_id, SESSION_CHARS);
      }
    }
    if (io->fd < 0) {
      // The file is created with the first good chunk, so an open without data leaves nothing on
      // disk. O_EXCL and O_NOFOLLOW demand a new file and refuse a link at that path; mode 0600
      // limits access to the server's user.
      io->fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
      if (io->fd < 0) {
        vzlog::warn("virtual_print", "virtual_print: spool write failed",
                    {{"mac", mac}, {"job", chunk.job_id}, {"error", std::strerror(errno)}});
        co_return discard(State::Busy);
      }
    }
    if (!write_all(io->fd, *plain)) {
      vzlog::warn("virtual_print", "virtual_print: spool write failed",
                  {{"mac", mac}, {"job", chunk.job_id}, {"error", std::strerror(errno)}});
      co_return discard(State::Busy);
    }
    // The cursor moves on after the write succeeded, so it does not count bytes that failed to
    // reach the file.
    io->cursor.advance(chunk.offset, length, d);
    if (chunk.is_last) {
      // The last chunk must end exactly at the announced size. With 3000 bytes announced, chunks
      // of 2048 and 900 end at 2948 and the upload is refused.
      if (io->cursor.next != chunk.total_size) co_return discard(State::Invalid);
      (void)::fsync(io->fd);
      ::close(io->fd);
      io->fd = -1;
      finished = true;
    }
  }
  // finish_upload waits on other services, so it is called down here, after the job's mutex has
  // been released.
  if (!finished) co_return Answer{};
  auto fin = finish_upload(key, chunk.job_id, chunk.generation);
  co_return Answer{co_await std::move(fin)};
}

// Asks every 50 ms for one of the ANALYSIS_PERMITS places. True means the caller owns a place and
// must give it back with return_analysis_permit; false means the wait ran out and there is nothing
// to give back.
asio::awaitable<bool> Spool::take_analysis_permit() {
  auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PERMIT_WAIT_MS);
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  while (true) {
    {
      auto g = lock();
      if (reg_.analyses_running < ANALYSIS_PERMITS) {
        ++reg_.analyses_running;
        co_return true;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) co_return false;
    timer.expires_after(std::chrono::milliseconds(50));
    co_await timer.async_wait(asio::use_awaitable);
  }
}

void Spool::return_analysis_permit() {
  auto g = lock();
  if (reg_.analyses_running > 0) --reg_.analyses_running;
}

// Takes a fully received job through analysis and pricing to its first quote. The job can expire
// during each wait, so it is looked up again afterwards, and a missing or changed entry gives
// Invalid.
asio::awaitable<cs::VirtualPrintQuote> Spool::finish_upload(std::string key, std::string job_id,
                                                            std::uint32_t generation) {
  std::filesystem::path path;
  {
    auto g = lock();
    auto it = reg_.jobs.find(key);
    if (it == reg_.jobs.end() || it->second.generation != generation || it->second.phase != Phase::Receiving)
      co_return refusal(job_id, State::Invalid);
    // Changing the phase under the same hold as the check lets a single caller through. From here
    // on, further chunks are refused and a new open gets Busy.
    it->second.phase = Phase::Analysing;
    path = it->second.path;
  }
  auto permit = take_analysis_permit();
  if (!co_await std::move(permit)) {
    // Retired as Busy, which open treats as free to try again.
    fail_job(key, State::Busy);
    co_return refusal(job_id, State::Busy);
  }
  auto analyze_task = env_->analyze(path);
  auto const analysis = co_await std::move(analyze_task);
  // Given back before the result is judged, so the returns below need not think of it.
  return_analysis_permit();
  // A readable file with zero pages is treated like an unreadable one.
  if (!analysis || analysis->pages == 0) {
    fail_job(key, State::Invalid);
    co_return refusal(job_id, State::Invalid);
  }
  if (analysis->pages > MAX_PAGES) {
    fail_job(key, State::TooLarge);
    co_return refusal(job_id, State::TooLarge);
  }
  TermsInput input;
  {
    auto g = lock();
    auto it = reg_.jobs.find(key);
    if (it == reg_.jobs.end() || it->second.generation != generation) co_return refusal(job_id, State::Invalid);
    it->second.analysis = analysis;
    input = terms_input(it->second);
  }
  auto terms_task = current_terms(input);
  auto current = co_await std::move(terms_task);
  // The station is asked again after pricing. This second answer decides whether the job waits for
  // the cashier, while cashier_required in the terms comes from the first.
  auto station_task = env_->station(input.mac);
  auto const station = co_await std::move(station_task);
  bool const sessions_match =
      station.session_id && !input.client_session.empty() && *station.session_id == input.client_session;
  auto const now = env_->now_ms();
  cs::VirtualPrintQuote quote;
  {
    auto g = lock();
    auto it = reg_.jobs.find(key);
    if (it == reg_.jobs.end() || it->second.generation != generation || it->second.phase != Phase::Analysing)
      co_return refusal(job_id, State::Invalid);
    it->second.phase = Phase::Quoted;
    bind(it->second, std::move(current.terms), std::move(current.changes), std::move(current.member_username), now);
    // Without a matching session the job skips the station's decision and goes straight to the
    // cashier. The quote must be built after this line, because its state is taken from the phase.
    if (!sessions_match) it->second.phase = Phase::WaitingCashier;
    quote = quote_of(it->second);
  }
  if (quote.state == State::WaitingCashier) {
    auto notice = notify_cashier();
    co_await std::move(notice);
  }
  co_return quote;
}

// Makes the whole acceptance decision under one hold of the lock, against terms computed just
// before. It deletes no file, queues no key and sends no notice; out.next tells decide which of
// these is left to do.
AcceptOutcome Spool::commit_accept(std::string const& key, cs::VirtualPrintDecision const& decision,
                                   CurrentTerms current, bool available, std::uint64_t now_ms) {
  AcceptOutcome out;
  auto g = lock();
  auto it = reg_.jobs.find(key);
  if (it == reg_.jobs.end()) {
    out.reply = reply(decision.job_id, State::Rejected);
    return out;
  }
  auto& job = it->second;
  // Terms were computed without the lock, so another decision, the cashier or sweep may have moved
  // the job on. The reply then gives the state it has now.
  if (job.phase != Phase::Quoted) {
    out.reply = reply(decision.job_id, core::station_state(job.phase));
    return out;
  }
  if (!available) {
    // retire erases the entry, so the reference job is dead after this line and must not be used.
    if (auto gone = retire(reg_, key, State::Disabled, now_ms)) out.file = gone->path;
    out.reply = reply(decision.job_id, State::Disabled);
    out.next = AcceptOutcome::Next::RemoveFileDisabled;
    return out;
  }
  if (!job.terms) {
    out.reply = reply(decision.job_id, State::Invalid);
    return out;
  }
  // Either the station accepted an outdated quote or the terms have changed since. The job is
  // bound to the present terms and the station gets a fresh quote to accept; nothing is queued.
  if (core::check_decision(job.quote_id, decision.quote_id, *job.terms, current.terms) != core::DecisionCheck::Match) {
    bind(job, std::move(current.terms), std::move(current.changes), std::move(current.member_username), now_ms);
    out.reply = reply(decision.job_id, State::Quoted);
    out.reply.quote = quote_of(job);
    return out;
  }
  auto const next = core::next_phase(Phase::Quoted, core::PhaseEvent::Accept, job.terms->cashier_required);
  // A wish for colour counts just when the quoted terms hold a colour total.
  bool const color = job.terms->color_total_minor.has_value() && decision.color;
  if (next == Phase::Queued) {
    // With a full queue the job stays Quoted, so the station may send the same acceptance again
    // later.
    if (reg_.queue_slots_taken >= PRINT_QUEUE_SLOTS) {
      out.reply = reply(decision.job_id, State::Busy);
      return out;
    }
    // The slot is taken here, together with the phase change, while decide adds the key to the
    // queue after this lock is released. print_worker frees the slot when it takes the key out.
    ++reg_.queue_slots_taken;
    job.color = color;
    job.phase = Phase::Queued;
    job.updated_ms = now_ms;
    out.reply = reply(decision.job_id, State::Queued);
    out.next = AcceptOutcome::Next::SendToPrinter;
  } else if (next == Phase::WaitingCashier) {
    job.color = color;
    job.phase = Phase::WaitingCashier;
    job.updated_ms = now_ms;
    out.reply = reply(decision.job_id, State::WaitingCashier);
    out.next = AcceptOutcome::Next::NotifyCashier;
  } else {
    out.reply = reply(decision.job_id, core::station_state(job.phase));
  }
  return out;
}

// A refusal is settled within the first hold of the lock. An acceptance copies its input, computes
// fresh terms without the lock and leaves the verdict to commit_accept.
asio::awaitable<cs::VirtualPrintDecisionReply> Spool::decide(std::string mac, cs::VirtualPrintDecision decision) {
  auto const key = job_key(mac, decision.job_id);
  auto const now = env_->now_ms();
  std::optional<TermsInput> input;
  std::filesystem::path refused_file;
  bool notify = false;
  {
    auto g = lock();
    auto it = reg_.jobs.find(key);
    if (it == reg_.jobs.end()) {
      auto r = reg_.retired.find(key);
      // A job that has ended is answered with its remembered state, and one that is unknown with
      // Rejected.
      co_return reply(decision.job_id, r == reg_.retired.end() ? State::Rejected : r->second.first);
    }
    auto const phase = it->second.phase;
    if (phase == Phase::Quoted && decision.accept) {
      input = terms_input(it->second);
    } else if ((phase == Phase::Quoted || phase == Phase::WaitingCashier) && !decision.accept) {
      // The job was on the cashier's list, which has to be refreshed once the lock is released.
      notify = phase == Phase::WaitingCashier;
      if (auto gone = retire(reg_, key, State::Rejected, now)) refused_file = gone->path;
    } else if (phase == Phase::Receiving || phase == Phase::Analysing) {
      co_return reply(decision.job_id, State::Busy);
    } else {
      co_return reply(decision.job_id, core::station_state(phase));
    }
  }
  // No input means the job was refused and retired above; what remains is its file and the notice.
  if (!input) {
    remove_file(refused_file);
    if (notify) {
      auto notice = notify_cashier();
      co_await std::move(notice);
    }
    co_return reply(decision.job_id, State::Rejected);
  }
  auto terms_task = current_terms(*input);
  auto current = co_await std::move(terms_task);
  auto config_task = env_->settings();
  auto const config = co_await std::move(config_task);
  auto outcome = commit_accept(key, decision, std::move(current), config.available, now);
  switch (outcome.next) {
    case AcceptOutcome::Next::Nothing: break;
    case AcceptOutcome::Next::RemoveFileDisabled: remove_file(outcome.file); break;
    case AcceptOutcome::Next::SendToPrinter: {
      auto g = lock();
      reg_.print_queue.push_back(key);
      break;
    }
    case AcceptOutcome::Next::NotifyCashier: {
      auto notice = notify_cashier();
      co_await std::move(notice);
      break;
    }
  }
  co_return outcome.reply;
}

// Lists the jobs that wait for the cashier, oldest first. They are copied under the lock, because
// asking for each station waits and the registry may change meanwhile; a listed job can therefore
// already be settled.
asio::awaitable<std::vector<PendingJob>> Spool::pending() {
  struct Waiting {
    std::string key;
    std::string mac;
    std::string document;
    core::QuoteTerms terms;
    std::optional<std::string> member_username;
    bool color = false;
    std::uint64_t created_at = 0;
  };
  std::vector<Waiting> waiting;
  {
    auto g = lock();
    for (auto const& [key, job] : reg_.jobs)
      if (job.phase == Phase::WaitingCashier && job.terms)
        waiting.push_back({key, job.mac, job.document, *job.terms, job.member_username, job.color, job.created_at});
  }
  std::vector<PendingJob> out;
  out.reserve(waiting.size());
  for (auto& w : waiting) {
    auto ask = env_->station(w.mac);
    auto const station = co_await std::move(ask);
    PendingJob p;
    p.id = std::move(w.key);
    p.mac = w.mac;
    p.pc_name = station.label;
    p.member_name = std::move(w.member_username);
    p.document = std::move(w.document);
    p.pages = w.terms.pages;
    p.color = w.color;
    // Colour costs the colour total when the terms have one, otherwise the base total. charge_for
    // picks the amount by the same rule, so the cashier sees what will be billed.
    p.cost_minor = w.color && w.terms.color_total_minor ? *w.terms.color_total_minor : w.terms.total_minor;
    p.currency = w.terms.settings_text;
    p.fraction_digits = w.terms.policy_flag;
    p.created_at = w.created_at;
    p.copies = w.terms.setup.copies;
    p.duplex = w.terms.setup.duplex != core::Duplex::Simplex;
    p.paper = w.terms.setup.paper;
    p.landscape = w.terms.setup.landscape;
    // A station without a session also counts as ended, since an empty optional differs from any
    // string.
    p.session_ended = w.terms.session_id.empty() || station.session_id != w.terms.session_id;
    out.push_back(std::move(p));
  }
  std::stable_sort(out.begin(), out.end(),
                   [](PendingJob const& a, PendingJob const& b) { return a.created_at < b.created_at; });
  co_return out;
}

// The phase check and change share one hold of the lock, so of two cashiers deciding on the same
// job the second gets PRINT_JOB_HANDLED.
asio::awaitable<Result<void>> Spool::resolve(std::string key, bool approve, std::string cashier_id) {
  auto const now = env_->now_ms();
  std::string mac, job_id;
  std::optional<std::string> member;
  std::filesystem::path rejected_file;
  {
    auto g = lock();
    auto it = reg_.jobs.find(key);
    if (it == reg_.jobs.end() || it->second.phase != Phase::WaitingCashier)
      co_return Result<void>{veradazud_types::in_error, PRINT_JOB_HANDLED};
    auto& job = it->second;
    if (approve) {
      // The job stays in WaitingCashier when the queue is full, so the approval can be repeated
      // later.
      if (reg_.queue_slots_taken >= PRINT_QUEUE_SLOTS)
        co_return Result<void>{veradazud_types::in_error, PRINT_QUEUE_FULL};
      ++reg_.queue_slots_taken;
      job.phase = Phase::Queued;
    } else {
      job.phase = Phase::Rejected;
    }
    job.cashier_id = cashier_id;
    job.updated_ms = now;
    // These are copied before retire below, which erases the entry that job refers to.
    mac = job.mac;
    job_id = job.job_id;
    if (job.terms) member = job.terms->member_id;
    if (!approve) {
      if (auto gone = retire(reg_, key, State::Rejected, now)) rejected_file = gone->path;
    }
  }
  if (approve) {
    // The station is told Queued before the key enters the queue. In the other order the worker
    // could start at once and Printing might arrive first.
    auto queued = push(mac, job_id, State::Queued);
    co_await std::move(queued);
    auto g = lock();
    reg_.print_queue.push_back(key);
  } else {
    remove_file(rejected_file);
  }
  ActivityRecord entry{mac, "job=" + job_id, member, cashier_id,
                       approve ? "virtual_print_approved" : "virtual_print_rejected",
                       veradazud_types::types::general::LogLevel::Info};
  auto rec = env_->record(std::move(entry));
  co_await std::move(rec);
  if (!approve) {
    auto rejected = push(mac, job_id, State::Rejected);
    co_await std::move(rejected);
  }
  auto notice = notify_cashier();
  co_await std::move(notice);
  co_return Result<void>{};
}

// Gives one state per id in the order asked, after cutting the list to SYNC_MAX_IDS. The registry
// is asked first, then the stored row; an id found in neither is reported as Failed.
asio::awaitable<std::vector<cs::VirtualPrintStatus>> Spool::sync(std::string mac, std::vector<std::string> job_ids) {
  if (job_ids.size() > SYNC_MAX_IDS) job_ids.resize(SYNC_MAX_IDS);
  std::vector<std::optional<State>> known(job_ids.size());
  {
    auto g = lock();
    for (std::size_t i = 0; i < job_ids.size(); ++i) {
      auto const key = job_key(mac, job_ids[i]);
      if (auto it = reg_.jobs.find(key); it != reg_.jobs.end()) {
        known[i] = core::station_state(it->second.phase);
      } else if (auto r = reg_.retired.find(key); r != reg_.retired.end()) {
        known[i] = r->second.first;
      }
    }
  }
  std::vector<cs::VirtualPrintStatus> out;
  for (std::size_t i = 0; i < job_ids.size(); ++i) {
    if (!known[i]) {
      auto load = env_->load_job(billing_id(mac, job_ids[i]));
      auto const row = co_await std::move(load);
      bool const printed = row && (row->stage == DurableStage::Printed || row->stage == DurableStage::Billed);
      known[i] = printed ? State::Printed : State::Failed;
    }
    out.push_back(status(job_ids[i], *known[i]));
  }
  co_return out;
}

// Builds the charge from the accepted terms. The amount is the quoted total, which already covers
// the copies, so it must not be multiplied again; pages is counted out here, and 3 pages in 2
// copies give 6.
Charge charge_for(std::string const& mac, std::string const& job_id, std::string const& document,
                  core::QuoteTerms const& terms, bool color, std::string const& printer_job,
                  std::optional<std::string> const& current_session) {
  Charge c;
  c.billing_id = billing_id(mac, job_id);
  c.mac = mac;
  c.document = document;
  c.currency = terms.settings_text;
  c.printer_job = printer_job;
  c.target = core::bill_target(terms, current_session);
  std::uint64_t const copies = terms.setup.copies < 2 ? 1 : terms.setup.copies;
  c.pages = static_cast<std::uint64_t>(terms.pages) * copies;
  c.amount = color && terms.color_total_minor ? *terms.color_total_minor : terms.total_minor;
  c.color = color;
  return c;
}

// Ends a job that will not be billed: retires it, removes its file, stores a row with the given
// stage and tells the station and the cashier. If the job is already gone nothing happens, so a
// late or second call does no harm.
asio::awaitable<void> Spool::fail_print(std::string key, std::string why, DurableStage stage) {
  auto const now = env_->now_ms();
  std::optional<Job> job;
  {
    auto g = lock();
    auto it = reg_.jobs.find(key);
    if (it == reg_.jobs.end()) co_return;
    auto const p = it->second.phase;
    if (p != Phase::Receiving && p != Phase::Analysing && p != Phase::Queued && p != Phase::Printing) co_return;
    it->second.phase = Phase::Failed;
    job = retire(reg_, key, State::Failed, now);
  }
  remove_file(job->path);
  vzlog::warn("virtual_print", "virtual_print: print failed, not billed",
              {{"mac", job->mac}, {"job", job->job_id}, {"why", why}, {"stage", stage_text(stage)}});
  std::string const request = job->printer_job.value_or("");
  // A charge needs terms, so a job that was never priced leaves no stored row.
  if (job->terms) {
    DurableJob row{job->job_id, charge_for(job->mac, job->job_id, job->document, *job->terms, job->color, request,
                                           std::nullopt),
                   stage};
    auto save = env_->save_job(row);
    auto const saved = co_await std::move(save);
    if (!saved) vzlog::warn("virtual_print", "virtual_print: failed job not recorded", {{"job", job->job_id}, {"error", saved.error()}});
  }
  // An uncertain outcome also goes into the activity log, as paper may or may not have come out.
  // The station hears Failed in both cases.
  if (stage == DurableStage::Uncertain) {
    ActivityRecord entry{job->mac, "job=" + job->job_id + " printer_job=" + request + " reason=" + why,
                         job->terms ? job->terms->member_id : std::nullopt, job->cashier_id,
                         "virtual_print_result_uncertain", veradazud_types::types::general::LogLevel::Warning};
    auto rec = env_->record(std::move(entry));
    co_await std::move(rec);
  }
  auto pushed = push(job->mac, job->job_id, State::Failed);
  co_await std::move(pushed);
  auto notice = notify_cashier();
  co_await std::move(notice);
}

// Prints one queued job and bills it. The row is stored before the hand-over, again with the
// printer's job id, again as Printed and last as Billed, so that after a restart sweep can go on
// from the latest stored stage.
asio::awaitable<void> Spool::print_and_bill(std::string key) {
  std::string mac, job_id, document;
  std::filesystem::path path;
  core::QuoteTerms terms;
  bool color = false;
  {
    auto g = lock();
    auto it = reg_.jobs.find(key);
    // A queued key may outlive its job, or its job may have moved on; such a key is skipped
    // quietly.
    if (it == reg_.jobs.end() || it->second.phase != Phase::Queued || !it->second.terms) co_return;
    auto const& j = it->second;
    mac = j.mac;
    job_id = j.job_id;
    document = j.document;
    path = j.path;
    terms = *j.terms;
    color = j.color;
  }
  auto config_task = env_->settings();
  auto const config = co_await std::move(config_task);
  // The terms name the printer they were made for. If the settings now name another one, the job
  // fails instead of printing elsewhere.
  if (!config.available || config.system_printer_name != terms.printer) {
    auto f = fail_print(key, "printer configuration changed since approval", DurableStage::Failed);
    co_await std::move(f);
    co_return;
  }
  // Stored before the printer gets anything, and without the row nothing is printed. A stop
  // between the two leaves a row with an empty printer job id, which sweep uses to tell that the
  // outcome is unknown.
  DurableJob row{job_id, charge_for(mac, job_id, document, terms, color, "", std::nullopt), DurableStage::Submitted};
  {
    auto save = env_->save_job(row);
    auto const saved = co_await std::move(save);
    if (!saved) {
      auto f = fail_print(key, "job record not saved: " + saved.error(), DurableStage::Failed);
      co_await std::move(f);
      co_return;
    }
  }
  PrintRequest request;
  request.printer = terms.printer;
  request.path = path;
  request.title = document;
  request.copies = terms.setup.copies;
  request.paper = terms.setup.paper;
  request.duplex = terms.setup.duplex;
  request.landscape = terms.setup.landscape;
  request.color = color;
  auto submit_task = env_->submit(request);
  auto const submitted = co_await std::move(submit_task);
  if (!submitted) {
    auto f = fail_print(key, "submit failed: " + submitted.error(), DurableStage::Failed);
    co_await std::move(f);
    co_return;
  }
  std::string const request_id = *submitted;
  row.charge.printer_job = request_id;
  {
    auto save = env_->save_job(row);
    auto const saved = co_await std::move(save);
    // The printer already has the job, so a failed save is logged and the run goes on.
    if (!saved)
      vzlog::warn("virtual_print", "virtual_print: printer job id not recorded", {{"job", job_id}, {"error", saved.error()}});
  }
  {
    auto g = lock();
    auto it = reg_.jobs.find(key);
    // The job may have been given up as timed out during the submit; a retired job must not be
    // brought back.
    if (it != reg_.jobs.end() && it->second.phase == Phase::Queued) {
      it->second.phase = Phase::Printing;
      it->second.printer_job = request_id;
    }
  }
  vzlog::info("virtual_print", "virtual_print: submitted", {{"mac", mac}, {"job", job_id}, {"printer_job", request_id}});
  {
    auto pushed = push(mac, job_id, State::Printing);
    co_await std::move(pushed);
  }
  auto wait_task = env_->wait_done(terms.printer, request_id);
  auto const done = co_await std::move(wait_task);
  if (!done) {
    auto const stage = done.error().kind == PrintOutcomeError::Kind::Uncertain ? DurableStage::Uncertain : DurableStage::Failed;
    auto f = fail_print(key, "printer job " + request_id + " did not complete: " + done.error().display(), stage);
    co_await std::move(f);
    co_return;
  }
  auto const t = env_->now_ms();
  std::optional<std::string> cashier;
  {
    auto g = lock();
    auto it = reg_.jobs.find(key);
    if (it == reg_.jobs.end() || it->second.phase != Phase::Printing) co_return;  // the sweep takes it from here
    it->second.phase = Phase::Printed;
    cashier = it->second.cashier_id;
    // Marked in the same hold that retires the job. sweep skips ids in charging, so it does not
    // bill or settle this row while the steps below are under way.
    reg_.charging.insert(row.charge.billing_id);
    (void)retire(reg_, key, State::Printed, t);
  }
  remove_file(path);
  vzlog::info("virtual_print", "virtual_print: printed",
              {{"mac", mac}, {"job", job_id}, {"printer_job", request_id}, {"pages", terms.pages},
               {"copies", terms.setup.copies}, {"color", color}});
  auto station_task = env_->station(mac);
  auto const station = co_await std::move(station_task);
  // The charge is rebuilt with the session found after printing, since the first version was made
  // without one and the target depends on it.
  row.charge = charge_for(mac, job_id, document, terms, color, request_id, station.session_id);
  row.stage = DurableStage::Printed;
  {
    // Printed is stored before the charge is tried, so a restart in between does not lose the fact
    // that money is owed.
    auto save = env_->save_job(row);
    auto const saved = co_await std::move(save);
    if (!saved)
      vzlog::warn("virtual_print", "virtual_print: printed job not recorded", {{"mac", mac}, {"job", job_id}, {"error", saved.error()}});
  }
  {
    auto pushed = push(mac, job_id, State::Printed);
    co_await std::move(pushed);
  }
  auto bill_task = env_->bill(row.charge);
  auto const billed = co_await std::move(bill_task);
  if (billed) {
    row.stage = DurableStage::Billed;
    auto save = env_->save_job(row);
    auto const saved = co_await std::move(save);
    if (!saved)
      vzlog::warn("virtual_print", "virtual_print: billed job not recorded", {{"mac", mac}, {"job", job_id}, {"error", saved.error()}});
  }
  {
    // Releasing the mark and noting the failed attempt happen in one hold. Otherwise sweep could
    // retry the charge in between, before the waiting time applies.
    auto g = lock();
    reg_.charging.erase(row.charge.billing_id);
    if (!billed) reg_.unpaid[row.charge.billing_id] = t;
  }
  if (billed) {
    char const* outcome = *billed == BillOutcome::Charged ? "charged" : *billed == BillOutcome::Free ? "free" : "already billed";
    vzlog::info("virtual_print", "virtual_print: billed",
                {{"mac", mac}, {"job", job_id}, {"outcome", outcome}, {"amount", row.charge.amount}});
  } else {
    vzlog::warn("virtual_print", "virtual_print: printed but billing failed, will retry",
                {{"mac", mac}, {"job", job_id}, {"error", billed.error()}});
    ActivityRecord entry{mac,
                         "job=" + job_id + " printer_job=" + request_id + " amount=" + std::to_string(row.charge.amount) +
                             " " + row.charge.currency + " error=" + billed.error(),
                         terms.member_id, cashier, "virtual_print_billing_failed",
                         veradazud_types::types::general::LogLevel::Warning};
    auto rec = env_->record(std::move(entry));
    co_await std::move(rec);
  }
  auto notice = notify_cashier();
  co_await std::move(notice);
}

// An endless loop that handles one key after another. self keeps the Spool alive as long as it
// runs.
asio::awaitable<void> Spool::print_worker() {
  auto ex = co_await asio::this_coro::executor;
  asio::steady_timer timer(ex);
  auto self = shared_from_this();
  while (true) {
    std::optional<std::string> key;
    {
      auto g = lock();
      if (!reg_.print_queue.empty()) {
        key = std::move(reg_.print_queue.front());
        reg_.print_queue.pop_front();
        // The slot is freed as the key leaves the queue, so a job being printed does not count
        // against PRINT_QUEUE_SLOTS.
        if (reg_.queue_slots_taken > 0) --reg_.queue_slots_taken;
      }
    }
    if (!key) {
      timer.expires_after(std::chrono::milliseconds(100));
      co_await timer.async_wait(asio::use_awaitable);
      continue;
    }
    // The run goes on by itself; past its limit it is given up as of
    // unknown outcome and the worker takes the next job.
    auto done = std::make_shared<std::atomic<bool>>(false);
    // The run gets its own copy of the key and a shared flag, because it may go on long after this
    // round of the loop has ended.
    asio::co_spawn(
        ex,
        [self, k = *key, done]() -> asio::awaitable<void> {
          auto run = self->print_and_bill(k);
          co_await std::move(run);
          done->store(true);
        },
        asio::detached);
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(PRINT_RUN_LIMIT_MS);
    while (!done->load() && std::chrono::steady_clock::now() < deadline) {
      timer.expires_after(std::chrono::milliseconds(50));
      co_await timer.async_wait(asio::use_awaitable);
    }
    if (!done->load()) {
      // Retires the job if it is still queued or printing. The abandoned run then finds no entry
      // after its wait and stops before billing. If the job had already printed and just the
      // billing is slow, fail_print finds it gone and changes nothing.
      auto f = fail_print(*key, "print timed out", DurableStage::Uncertain);
      co_await std::move(f);
    }
  }
}

// One pass of upkeep in five steps. Rows left at the hand-over are settled before unbilled rows
// are asked for, so what was found to be printed can be billed in the same pass.
asio::awaitable<void> Spool::sweep() {
  auto ex = co_await asio::this_coro::executor;
  auto self = shared_from_this();
  // 1. Expiry and tidying in one hold.
  auto const t = env_->now_ms();
  std::vector<Job> expired;
  std::set<std::filesystem::path> live_files;
  {
    auto g = lock();
    std::vector<std::string> keys;
    for (auto const& [key, job] : reg_.jobs) {
      // Queued and printing jobs do not expire here; print_worker and its time limit see to their
      // end.
      bool const may_expire = job.phase == Phase::Receiving || job.phase == Phase::Analysing ||
                              job.phase == Phase::Quoted || job.phase == Phase::WaitingCashier;
      // A job updated after t was read would give a negative age, which wraps to a huge one when
      // unsigned; it counts as 0.
      std::uint64_t const idle = t > job.updated_ms ? t - job.updated_ms : 0;
      // Keys are collected first, because retire erases from the map that this loop walks.
      if (may_expire && idle > IDLE_LIMIT_MS) keys.push_back(key);
    }
    for (auto const& key : keys) {
      reg_.jobs.at(key).phase = Phase::Expired;
      if (auto gone = retire(reg_, key, State::Rejected, t)) expired.push_back(std::move(*gone));
    }
    for (auto it = reg_.retired.begin(); it != reg_.retired.end();) {
      bool const old = t > it->second.second && t - it->second.second > RETIRED_MEMORY_MS;
      it = old ? reg_.retired.erase(it) : std::next(it);
    }
    // Taken after the expiry, so the set holds the files of the jobs that remain.
    for (auto const& [key, job] : reg_.jobs) live_files.insert(job.path);
  }
  // 2.
  for (auto const& job : expired) {
    remove_file(job.path);
    auto pushed = push(job.mac, job.job_id, State::Rejected);
    co_await std::move(pushed);
  }
  if (!expired.empty()) {
    auto notice = notify_cashier();
    co_await std::move(notice);
  }
  // 3. Stray files.
  {
    std::error_code ec;
    std::filesystem::directory_iterator it(env_->spool_root(), ec);
    if (!ec) {
      auto const now = std::filesystem::file_time_type::clock::now();
      for (auto const& entry : it) {
        if (live_files.contains(entry.path())) continue;
        std::error_code tec;
        auto const when = entry.last_write_time(tec);
        // A file dated in the future has no meaningful age and is left alone.
        if (tec || when > now) continue;
        // The age limit also protects files of jobs opened after live_files was filled, which are
        // missing from that set.
        if (std::chrono::duration_cast<std::chrono::seconds>(now - when).count() <= STRAY_FILE_AGE_SECS) continue;
        std::error_code rm;
        std::filesystem::remove_all(entry.path(), rm);
      }
    }
  }
  // 4. Reconcile what the print service took before a restart.
  auto submitted_task = env_->submitted_jobs();
  auto const submitted = co_await std::move(submitted_task);
  for (auto row : submitted) {
    auto const& bid = row.charge.billing_id;
    {
      auto g = lock();
      auto const key = job_key(row.charge.mac, row.job_id);
      // Jobs this process still handles or remembers, and charges under way, are not leftovers.
      // Marking the id in the same hold keeps a second sweep off the row.
      if (reg_.jobs.contains(key) || reg_.retired.contains(key) || reg_.charging.contains(bid)) continue;
      reg_.charging.insert(bid);
    }
    std::optional<DurableStage> stage;
    std::string reason;
    if (auto printer = print_service::printer_of(row.charge.printer_job)) {
      // Shared with the coroutine below, which may finish after this pass has stopped waiting and
      // still needs a place to write to. Empty means no answer yet.
      auto result = std::make_shared<std::optional<Result<void, PrintOutcomeError>>>();
      asio::co_spawn(
          ex,
          [self, p = *printer, id = row.charge.printer_job, result]() -> asio::awaitable<void> {
            auto wait = self->env().wait_done(p, id);
            *result = co_await std::move(wait);
          },
          asio::detached);
      asio::steady_timer timer(ex);
      auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(RECONCILE_WAIT_MS);
      // If no answer comes in time, stage stays empty, the row keeps its stored stage and the mark
      // is removed, so a later sweep can ask again.
      while (!*result && std::chrono::steady_clock::now() < deadline) {
        timer.expires_after(std::chrono::milliseconds(20));
        co_await timer.async_wait(asio::use_awaitable);
      }
      if (*result) {
        if (**result) {
          stage = DurableStage::Printed;
        } else {
          auto const& e = (*result)->error();
          stage = e.kind == PrintOutcomeError::Kind::Uncertain ? DurableStage::Uncertain : DurableStage::Failed;
          reason = e.display();
        }
      }
    } else {
      // No printer can be read from the stored id, so there is nothing to ask and the outcome is
      // recorded as unknown.
      stage = DurableStage::Uncertain;
      reason = PrintOutcomeError{PrintOutcomeError::Kind::Uncertain,
                                 "restart before the printer job id was known (\"" + row.charge.printer_job + "\")"}
                   .display();
    }
    if (stage) {
      row.stage = *stage;
      auto save = env_->save_job(row);
      auto const saved = co_await std::move(save);
      if (!saved)
        vzlog::warn("virtual_print", "virtual_print: reconciled job not recorded", {{"job", row.job_id}, {"error", saved.error()}});
      vzlog::info("virtual_print", "virtual_print: reconciled after restart",
                  {{"mac", row.charge.mac}, {"job", row.job_id}, {"printer_job", row.charge.printer_job},
                   {"stage", stage_text(*stage)}});
      if (*stage == DurableStage::Uncertain) {
        std::optional<std::string> member;
        if (auto const* s = std::get_if<core::SessionTarget>(&row.charge.target)) member = s->member_id;
        else member = std::get<core::MemberTarget>(row.charge.target).member_id;
        ActivityRecord entry{row.charge.mac,
                             "job=" + row.job_id + " printer_job=" + row.charge.printer_job + " reason=" + reason,
                             member, std::nullopt, "virtual_print_result_uncertain",
                             veradazud_types::types::general::LogLevel::Warning};
        auto rec = env_->record(std::move(entry));
        co_await std::move(rec);
      }
    }
    auto g = lock();
    reg_.charging.erase(bid);
  }
  // 5. Retry unpaid charges.
  auto const t2 = env_->now_ms();
  auto unbilled_task = env_->unbilled_jobs();
  auto const unbilled = co_await std::move(unbilled_task);
  for (auto row : unbilled) {
    auto const& bid = row.charge.billing_id;
    {
      auto g = lock();
      // A failed charge rests for CHARGE_BACKOFF_MS. The first comparison guards the subtraction:
      // if the clock went back, the difference would wrap, and here the charge is simply tried.
      if (auto u = reg_.unpaid.find(bid); u != reg_.unpaid.end() && t2 >= u->second && t2 - u->second < CHARGE_BACKOFF_MS)
        continue;
      if (reg_.charging.contains(bid)) continue;
      reg_.charging.insert(bid);
    }
    auto bill_task = env_->bill(row.charge);
    auto const billed = co_await std::move(bill_task);
    if (billed) {
      row.stage = DurableStage::Billed;
      // The row is saved before the mark is released, so a parallel sweep does not meet it
      // unmarked while this save is still under way.
      auto save = env_->save_job(row);
      auto const saved = co_await std::move(save);
      if (!saved)
        vzlog::warn("virtual_print", "virtual_print: billed job not recorded", {{"job", row.job_id}, {"error", saved.error()}});
      {
        auto g = lock();
        reg_.charging.erase(bid);
        reg_.unpaid.erase(bid);
      }
      char const* outcome = *billed == BillOutcome::Charged ? "charged" : *billed == BillOutcome::Free ? "free" : "already billed";
      vzlog::info("virtual_print", "virtual_print: unpaid charge billed",
                  {{"mac", row.charge.mac}, {"job", row.job_id}, {"outcome", outcome}});
    } else {
      {
        auto g = lock();
        reg_.charging.erase(bid);
        // The waiting time starts again from this pass, and the charge is tried again once it is
        // over.
        reg_.unpaid[bid] = t2;
      }
      vzlog::warn("virtual_print", "virtual_print: charge retry failed",
                  {{"mac", row.charge.mac}, {"job", row.job_id}, {"error", billed.error()}});
    }
  }
}

}  // namespace veradazud_virtual_print
