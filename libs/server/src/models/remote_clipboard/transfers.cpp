// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "veradazud_server/models/remote_clipboard/transfers.hpp"

#include <mutex>
#include <optional>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "veradazud_remote/upload_limits.hpp"
#include "veradazud_server/models/remote_clipboard/exchange.hpp"
#include "veradazud_server/models/remote_management/remote_fs.hpp"
#include "veradazud_server/models/remote_management/remote_fs_recv.hpp"
#include "veradazud_server/models/server/link/file_link.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/uuid.hpp"

namespace veradazud_server::models::remote_clipboard {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace cp = veradazud_remote::clipboard_plan;
namespace ul = veradazud_remote::upload_limits;
namespace rfr = remote_management::remote_fs_recv;
using server::ServerHandle;
using veradazud_types::in_error;
using Clock = std::chrono::steady_clock;

namespace {

using TaskResult = Result<void>;
// Each finished file task reports here; the run holds one entry per
// running task, so a free slot is the next report.
using DoneChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, TaskResult)>;
using NoticeChannel = asio::experimental::concurrent_channel<void(boost::system::error_code, rfr::ChunkNotice)>;

// What the run and its file tasks share.
struct RunState {
  std::atomic<std::uint64_t> received{0};
  std::atomic<std::uint32_t> files_done{0};
  std::shared_ptr<std::atomic<bool>> failed = std::make_shared<std::atomic<bool>>(false);
  CancelFlag cancel;
  ProgressFn progress;
  TransferTimings timings;
  std::uint64_t total = 0;
  std::uint32_t files_total = 0;

  bool is_stopped() const { return stopped(cancel, failed); }
  void report(char const* stage, std::uint64_t received_bytes, std::uint64_t total_bytes, std::uint32_t done,
              std::uint32_t of) const {
    if (progress && *progress) (*progress)(TransferProgress{stage, received_bytes, total_bytes, done, of});
  }
  // Adds the growth of one file's count to the whole transfer's and reports;
  // the new total.
  std::uint64_t grow(std::uint64_t& reported, std::uint64_t value) {
    if (value <= reported) return received.load();
    auto const now = received.fetch_add(value - reported) + (value - reported);
    reported = value;
    report("transferring", now, total, files_done.load(), files_total);
    return now;
  }
};

// The file tasks of one run, at most PARALLEL_FILE_TASKS at once; the first
// failure is kept.
class TaskSet {
 public:
  TaskSet(asio::any_io_executor ex, std::shared_ptr<RunState> state, char const* abnormal_prefix)
      : ex_(ex), done_(std::make_shared<DoneChannel>(ex, PARALLEL_FILE_TASKS + 1)), state_(std::move(state)),
        abnormal_(abnormal_prefix) {}

  // Waits for a free slot; false when the run stopped meanwhile.
  asio::awaitable<bool> wait_slot() {
    while (running_ >= PARALLEL_FILE_TASKS) {
      auto next = take_one();
      co_await std::move(next);
    }
    co_return !state_->is_stopped();
  }
  void spawn(asio::awaitable<TaskResult> task) {
    ++running_;
    auto done = done_;
    std::string abnormal = abnormal_;
    asio::co_spawn(ex_, std::move(task), [done, abnormal](std::exception_ptr e, TaskResult r) {
      if (e) {
        std::string what = "unknown";
        try {
          std::rethrow_exception(e);
        } catch (std::exception const& x) {
          what = x.what();
        } catch (...) {
        }
        r = TaskResult{in_error, abnormal + what};
      }
      (void)done->try_send(boost::system::error_code{}, std::move(r));
    });
  }
  asio::awaitable<void> drain() {
    while (running_ > 0) {
      auto next = take_one();
      co_await std::move(next);
    }
  }
  void keep(std::string error) {
    state_->failed->store(true);
    if (!kept_) kept_ = std::move(error);
  }
  std::optional<std::string> const& kept() const { return kept_; }

 private:
  asio::awaitable<void> take_one() {
    auto [ec, r] = co_await done_->async_receive(asio::as_tuple(asio::use_awaitable));
    --running_;
    if (ec) {
      keep(abnormal_ + ec.message());
      co_return;
    }
    if (!r) keep(r.error());
  }

  asio::any_io_executor ex_;
  std::shared_ptr<DoneChannel> done_;
  std::shared_ptr<RunState> state_;
  std::string abnormal_;
  std::size_t running_ = 0;
  std::optional<std::string> kept_;
};

// The next item of `ch` within `wait`: nullopt on time-out, an error code
// when the channel closed.
template <class Channel, class T>
asio::awaitable<std::optional<std::pair<boost::system::error_code, T>>> receive_within(Channel& ch,
                                                                                      std::chrono::milliseconds wait) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, wait);
  auto recv = ch.async_receive(asio::as_tuple(asio::use_awaitable));
  auto expiry = timer.async_wait(asio::as_tuple(asio::use_awaitable));
  auto race = std::move(recv) || std::move(expiry);
  auto got = co_await std::move(race);
  if (got.index() == 1) co_return std::nullopt;
  auto [ec, value] = std::get<0>(std::move(got));
  co_return std::make_pair(ec, std::move(value));
}

asio::awaitable<TaskResult> push_task(ServerHandle server, std::string mac, std::shared_ptr<RunState> state,
                                      cp::PlanFile file, std::string dest_dir) {
  auto const ex = co_await asio::this_coro::executor;
  auto const transfer_id = veradazud_types::new_uuid_v4();
  auto ch = expect_push(ex, transfer_id, mac);
  auto end = [&](TaskResult r) {
    drop_push(transfer_id);
    server::forget_push_source(transfer_id);
    if (r)
      state->files_done.fetch_add(1);
    else
      state->failed->store(true);
    return r;
  };
  auto push = server::push_file_to_client(server, mac, file.path, dest_dir, transfer_id,
                                          cp::last_component(file.rel), false);
  auto pushed = co_await std::move(push);
  if (!pushed) co_return end(TaskResult{in_error, pushed.error()});
  if (auto err = response_error(*pushed)) co_return end(TaskResult{in_error, *err});

  auto last_status = Clock::now();
  std::uint64_t reported = 0;
  for (;;) {
    if (state->is_stopped()) {
      server::cancel_push_source(transfer_id);
      co_return end(TaskResult{in_error, ERR_CANCELLED});
    }
    if (Clock::now() - last_status > state->timings.stall_limit) {
      server::cancel_push_source(transfer_id);
      co_return end(TaskResult{in_error, ERR_TRANSFER_STALLED});
    }
    auto wait = receive_within<PushChannel, cs::FileTransferStatusData>(*ch, state->timings.status_poll);
    auto got = co_await std::move(wait);
    if (!got) continue;
    if (got->first) co_return end(TaskResult{in_error, ERR_TRANSFER_LOST});
    auto const& status = got->second;
    last_status = Clock::now();
    using S = cs::FileTransferState;
    switch (status.state) {
      case S::Started:
      case S::Progress:
        state->grow(reported, std::min(status.received, std::max(status.total, file.size)));
        break;
      case S::Arrived:
      case S::Launched:
        state->grow(reported, std::max(status.total, file.size));
        co_return end(TaskResult{});
      case S::Failed:
        co_return end(TaskResult{in_error, status.error.empty() ? std::string(ERR_TRANSFER_FAILED) : status.error});
    }
  }
}

// The notices of one fetched file; the final one is also kept aside, so
// that a full channel can never lose it.
struct PullFeed {
  std::shared_ptr<NoticeChannel> ch;
  std::mutex mu;
  std::optional<rfr::ChunkNotice> last;
};

asio::awaitable<TaskResult> pull_task(ServerHandle server, std::string mac, std::shared_ptr<RunState> state,
                                      cp::StationEntry entry, fs::path local, std::uint64_t limit) {
  auto const ex = co_await asio::this_coro::executor;
  auto const transfer_id = "rcb-" + veradazud_types::new_uuid_v4();
  auto feed = std::make_shared<PullFeed>();
  feed->ch = std::make_shared<NoticeChannel>(ex, 4096);
  rfr::observe(transfer_id, [feed](rfr::ChunkNotice n) {
    if (n.is_last) {
      std::lock_guard lk(feed->mu);
      feed->last = n;
    }
    (void)feed->ch->try_send(boost::system::error_code{}, std::move(n));
  });
  bool ok = false;
  TaskResult result;
  auto fail = [&](std::string e) { result = TaskResult{in_error, std::move(e)}; };
  {
    auto get = remote_management::remote_fs_get(server, mac, transfer_id, entry.path, local, entry.size);
    auto asked = co_await std::move(get);
    if (!asked) {
      fail(asked.error());
    } else if (auto err = response_error(*asked)) {
      fail(*err);
    } else {
      auto last_notice = Clock::now();
      std::optional<Clock::time_point> cancelled_at;
      std::uint64_t reported = 0;
      for (;;) {
        if (state->is_stopped()) {
          if (!cancelled_at) {
            auto c = rfr::cancel_upload(server, transfer_id);
            co_await std::move(c);
            cancelled_at = Clock::now();
          } else if (Clock::now() - *cancelled_at > state->timings.cancel_grace) {
            fail(ERR_CANCELLED);
            break;
          }
        }
        if (Clock::now() - last_notice > state->timings.stall_limit) {
          auto c = rfr::cancel_upload(server, transfer_id);
          co_await std::move(c);
          fail(ERR_TRANSFER_STALLED);
          break;
        }
        std::optional<rfr::ChunkNotice> notice;
        auto wait = receive_within<NoticeChannel, rfr::ChunkNotice>(*feed->ch, state->timings.status_poll);
        auto got = co_await std::move(wait);
        if (got && got->first) {
          fail(ERR_TRANSFER_LOST);
          break;
        }
        if (got) notice = std::move(got->second);
        if (!notice) {
          std::lock_guard lk(feed->mu);
          notice = std::exchange(feed->last, std::nullopt);
        }
        if (!notice) continue;
        last_notice = Clock::now();
        auto const now = state->grow(reported, std::min(notice->received, std::max(notice->total_size, entry.size)));
        if (now > limit) {
          auto c = rfr::cancel_upload(server, transfer_id);
          co_await std::move(c);
          fail(cp::ERR_SIZE_MISMATCH);
          break;
        }
        if (notice->is_last) {
          if (!notice->error.empty())
            fail(notice->error);
          else
            ok = true;
          break;
        }
      }
    }
  }
  rfr::unobserve(transfer_id);
  feed->ch->close();
  if (ok) {
    state->files_done.fetch_add(1);
    co_return TaskResult{};
  }
  auto fin = rfr::finish_upload(transfer_id);
  co_await std::move(fin);
  state->failed->store(true);
  co_return result;
}

}  // namespace

asio::awaitable<Result<void>> run_upload(ServerHandle server, std::string mac, std::uint64_t session_id,
                                         std::shared_ptr<cp::UploadPlan const> plan, CancelFlag cancel,
                                         ProgressFn progress, TransferTimings timings) {
  using R = Result<void>;
  {
    auto check = require_full_control(server, mac, session_id);
    if (auto ok = co_await std::move(check); !ok) co_return ok;
  }
  {
    auto check = require_rich(server, mac);
    if (auto ok = co_await std::move(check); !ok) co_return ok;
  }
  auto state = std::make_shared<RunState>();
  state->cancel = std::move(cancel);
  state->progress = std::move(progress);
  state->timings = timings;
  state->total = plan->total_bytes;
  auto const empty_count = static_cast<std::uint32_t>(plan->empty_files.size());
  state->files_total = static_cast<std::uint32_t>(plan->files.size()) + empty_count;
  state->report("staging", 0, state->total, 0, state->files_total);

  std::string dir;
  {
    auto id = veradazud_types::new_uuid_v4();
    cs::RemoteClipboardStageRequest stage{id, session_id, plan->dirs, plan->empty_files, plan->total_bytes};
    server::Command cmd{cs::command::RemoteClipboardStage{std::move(stage)}};
    auto ask = request_ack(server, mac, std::move(cmd), std::move(id), timings.stage_ack);
    auto acked = co_await std::move(ask);
    if (!acked) co_return R{in_error, acked.error()};
    if (acked->dir.empty()) co_return R{in_error, ERR_STAGE_FAILED};
    dir = acked->dir;
  }
  veradazud_types::log::debug("remote", "[rm-clipboard] upload staged files=" + std::to_string(state->files_total) +
                                            " dirs=" + std::to_string(plan->dirs.size()) +
                                            " bytes=" + std::to_string(plan->total_bytes));
  state->files_done.store(empty_count);
  state->report("transferring", 0, state->total, empty_count, state->files_total);

  auto const ex = co_await asio::this_coro::executor;
  TaskSet tasks(ex, state, ERR_PUSH_TASK_FAILED);
  for (auto const& file : plan->files) {
    if (state->is_stopped()) break;
    auto slot = tasks.wait_slot();
    if (!co_await std::move(slot)) break;
    auto check = require_full_control(server, mac, session_id);
    if (auto ok = co_await std::move(check); !ok) {
      tasks.keep(ok.error());
      break;
    }
    auto dest = cp::join_station_path(dir, cp::parent_rel(file.rel));
    tasks.spawn(push_task(server, mac, state, file, std::move(dest)));
  }
  {
    auto drain = tasks.drain();
    co_await std::move(drain);
  }
  if (tasks.kept()) co_return R{in_error, *tasks.kept()};
  if (state->cancel && state->cancel->load()) co_return R{in_error, ERR_CANCELLED};
  {
    auto check = require_full_control(server, mac, session_id);
    if (auto ok = co_await std::move(check); !ok) co_return ok;
  }
  state->report("applying", state->total, state->total, state->files_total, state->files_total);
  auto id = veradazud_types::new_uuid_v4();
  cs::RemoteClipboardApplyRequest apply{id, session_id, dir, plan->names};
  server::Command cmd{cs::command::RemoteClipboardApply{std::move(apply)}};
  auto ask = request_ack(std::move(server), std::move(mac), std::move(cmd), std::move(id), timings.apply_ack);
  auto acked = co_await std::move(ask);
  if (!acked) co_return R{in_error, acked.error()};
  co_return R{};
}

asio::awaitable<Result<DownloadOutcome>> run_download(ServerHandle server, std::string mac, std::uint64_t session_id,
                                                      std::string offer_id, fs::path destination, bool confirmed,
                                                      CancelFlag cancel, ProgressFn progress, TransferTimings timings) {
  using R = Result<DownloadOutcome>;
  {
    auto check = require_full_control(server, mac, session_id);
    if (auto ok = co_await std::move(check); !ok) co_return R{in_error, ok.error()};
  }
  {
    auto check = require_rich(server, mac);
    if (auto ok = co_await std::move(check); !ok) co_return R{in_error, ok.error()};
  }
  auto offer = find_offer(offer_id, mac, session_id);
  if (!offer) co_return R{in_error, ERR_UNKNOWN_OFFER};
  if (offer->paths.empty()) co_return R{in_error, cp::ERR_NOTHING_TO_TRANSFER};

  auto state = std::make_shared<RunState>();
  state->cancel = std::move(cancel);
  state->progress = std::move(progress);
  state->timings = timings;
  state->report("scanning", 0, 0, 0, 0);

  auto const ex = co_await asio::this_coro::executor;
  cs::RemoteFsStatResult listing;
  {
    auto const stat_id = "rcb-" + veradazud_types::new_uuid_v4();
    auto ch = expect_stat(ex, stat_id, mac);
    auto ask = remote_management::remote_fs_stat(server, mac, stat_id, offer->paths);
    auto asked = co_await std::move(ask);
    if (!asked) {
      drop_stat(stat_id);
      co_return R{in_error, asked.error()};
    }
    if (auto err = response_error(*asked)) {
      drop_stat(stat_id);
      co_return R{in_error, *err};
    }
    auto wait = receive_within<StatChannel, cs::RemoteFsStatResult>(*ch, timings.stat_answer);
    auto got = co_await std::move(wait);
    drop_stat(stat_id);
    if (!got || got->first) co_return R{in_error, ERR_STAT_TIMEOUT};
    listing = std::move(got->second);
  }
  if (!listing.error.empty()) co_return R{in_error, listing.error};
  if (listing.truncated || listing.files.size() > MAX_DOWNLOAD_ENTRIES) co_return R{in_error, cp::ERR_TOO_MANY_FILES};
  if (listing.files.empty()) co_return R{in_error, cp::ERR_NOTHING_TO_TRANSFER};
  std::vector<cp::StationEntry> entries;
  entries.reserve(listing.files.size());
  for (auto& f : listing.files) entries.push_back(cp::StationEntry{std::move(f.path), std::move(f.rel), f.size});
  auto checked = cp::check_declared_sizes(entries, listing.total_bytes);
  if (!checked) co_return R{in_error, checked.error()};
  auto const sum = *checked;
  auto const count = static_cast<std::uint32_t>(entries.size());
  if (sum > ul::upload_max_bytes()) co_return R{in_error, ERR_UPLOAD_TOO_LARGE};
  if (sum > DOWNLOAD_CONFIRM_ABOVE && !confirmed) co_return R{DownloadNeedsConfirm{sum, count, listing.dir_count}};

  cp::assign_top_level_names(offer->paths, entries);
  std::vector<fs::path> locals;
  locals.reserve(entries.size());
  for (auto const& e : entries) {
    auto joined = cp::safe_join(destination, e.rel);
    if (!joined) co_return R{in_error, joined.error()};
    locals.push_back(std::move(*joined));
  }
  if (!rfr::has_room_for(destination / "x", sum)) co_return R{in_error, ERR_DISK_FULL};
  auto names = cp::top_level_names(entries);

  auto const limit = ul::declared_size_limit(sum);
  veradazud_types::log::debug("remote", "[rm-clipboard] download files=" + std::to_string(count) +
                                            " dirs=" + std::to_string(listing.dir_count) +
                                            " bytes=" + std::to_string(sum));
  state->total = sum;
  state->files_total = count;
  state->report("transferring", 0, sum, 0, count);

  TaskSet tasks(ex, state, ERR_PULL_TASK_FAILED);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (state->is_stopped()) break;
    if (entries[i].size == 0) {
      if (auto made = cp::create_empty_file(locals[i]); !made) {
        tasks.keep(made.error());
        break;
      }
      state->files_done.fetch_add(1);
      continue;
    }
    auto slot = tasks.wait_slot();
    if (!co_await std::move(slot)) break;
    tasks.spawn(pull_task(server, mac, state, entries[i], locals[i], limit));
  }
  {
    auto drain = tasks.drain();
    co_await std::move(drain);
  }
  if (tasks.kept()) co_return R{in_error, *tasks.kept()};
  if (state->cancel && state->cancel->load()) co_return R{in_error, ERR_CANCELLED};
  co_return R{DownloadCompleted{std::move(names), sum, count}};
}

}  // namespace veradazud_server::models::remote_clipboard
