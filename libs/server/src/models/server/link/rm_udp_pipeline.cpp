// The remote-management UDP pipeline: the UDP listener and the frame emitter
// live and die together. Each run builds a fresh frame channel, emitter and
// listener; when either of the two ends, both are dropped and, after the
// back-off pause, the port is bound again. Only the restart signal (or an
// abort of the task) ends the pipeline.

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "models/server/link/side_listeners_internal.hpp"
#include "veradazud_server/models/server/link/listener_backoff.hpp"
#include "veradazud_types/log.hpp"

namespace veradazud_server::models::server {

namespace vzlog = veradazud_types::log;
namespace asio = boost::asio;
using side_detail::TaskEnd;

namespace {

// One part of a pipeline run (the listener or the emitter): whether it has
// ended, with what, and its cancellation. The state outlives the coroutine's
// use of the cancellation slot because the coroutine holds it.
struct Part {
  std::atomic<bool> done{false};
  std::optional<std::string> error;  // the listener's error, written before `done`
  asio::cancellation_signal cancel;
};

// Cancellation signals are not thread-safe: the parts run on a strand of
// their own and are cancelled from it.
void cancel(asio::strand<asio::any_io_executor> const& strand, std::shared_ptr<Part> part) {
  asio::post(strand, [part] { part->cancel.emit(asio::cancellation_type::terminal); });
}

void finish(Part& part, std::shared_ptr<sync::Signal> const& bell) {
  part.done.store(true);
  bell->notify();
}

asio::awaitable<void> run_listener(std::shared_ptr<Part> part, std::shared_ptr<sync::Signal> bell,
                                   SideListenerHandlers handlers, sync::Watch::Receiver rx, ServerHandle server,
                                   std::uint16_t port, FrameChannel::Sender sender) {
  try {
    auto listen = handlers.rm_udp_listener(std::move(rx), std::move(server), port, std::move(sender));
    auto const r = co_await std::move(listen);
    if (!r) part->error = r.error();
  } catch (std::exception const& e) {
    part->error = e.what();
  }
  finish(*part, bell);
}

asio::awaitable<void> run_emitter(std::shared_ptr<Part> part, std::shared_ptr<sync::Signal> bell,
                                  SideListenerHandlers handlers, ServerHandle server,
                                  std::shared_ptr<FrameChannel> channel) {
  // An emitter that throws has crashed: the pipeline restarts like on any
  // other end of the emitter.
  try {
    auto emit = handlers.rm_frame_emitter(std::move(server), std::move(channel));
    co_await std::move(emit);
  } catch (std::exception const&) {
  }
  finish(*part, bell);
}

enum class Ended : std::uint8_t { Restart, Listener, Emitter };

asio::awaitable<void> pipeline(TaskEnd end, ServerHandle server, std::uint16_t port, SideListenerHandlers handlers,
                               std::shared_ptr<sync::Watch> watch) {
  auto ex = co_await asio::this_coro::executor;
  auto& throttle = RM_UDP_LISTENER_LOG();
  ListenerBackoff backoff;
  // The listener of the previous run: dropped (cancelled) only after the
  // pause, so its socket closes just before the next bind.
  std::shared_ptr<Part> previous_listener;
  auto strand = asio::make_strand(ex);
  for (;;) {
    if (previous_listener) {
      // Its socket must be closed before the port is bound again: wait for it
      // to unwind, though not for ever should it ignore the cancellation.
      cancel(strand, previous_listener);
      auto const until = sync::Clock::now() + handlers.pause_unit;
      while (!previous_listener->done.load() && !end.now() && sync::Clock::now() < until)
        co_await end.bell()->wait(until);
      previous_listener.reset();
      if (end.now()) {
        end.rx->borrow_and_mark_seen();
        co_return;
      }
    }
    backoff.mark_started();
    auto channel = FrameChannel::create(RM_FRAME_CHANNEL_CAPACITY);
    auto emitter = std::make_shared<Part>();
    auto listener = std::make_shared<Part>();
    // The listener's sending end exists before the emitter runs (a spawn on
    // an idle strand may run at once), else the emitter would see the end.
    FrameChannel::Sender sender(channel);
    asio::co_spawn(strand, run_emitter(emitter, end.bell(), handlers, server, channel),
                   asio::bind_cancellation_slot(emitter->cancel.slot(), asio::detached));
    asio::co_spawn(strand,
                   run_listener(listener, end.bell(), handlers, watch->subscribe(), server, port, std::move(sender)),
                   asio::bind_cancellation_slot(listener->cancel.slot(), asio::detached));
    while (!end.now() && !listener->done.load() && !emitter->done.load()) co_await end.bell()->wait();
    Ended const why = end.now()                ? Ended::Restart
                      : listener->done.load() ? Ended::Listener
                                              : Ended::Emitter;
    // The emitter never outlives its run.
    cancel(strand, emitter);
    channel->interrupt();
    if (backoff.ran_long()) throttle.reset();
    if (why == Ended::Restart) {
      cancel(strand, listener);
      end.rx->borrow_and_mark_seen();
      co_return;
    }
    if (why == Ended::Listener) {
      if (listener->error) {
        log_listener_failure(throttle, port, *listener->error, "RM UDP listener failed; restarting pipeline");
      } else {
        vzlog::warn(side_detail::LOG, "RM UDP listener exited unexpectedly; restarting pipeline", {{"port", port}});
      }
    } else {
      vzlog::error(side_detail::LOG, "RM frame emitter exited unexpectedly; restarting pipeline");
    }
    previous_listener = listener;
    if (end.now()) {
      cancel(strand, listener);
      end.rx->borrow_and_mark_seen();
      co_return;
    }
    auto wait = side_detail::pause_or_end(end, backoff.next_delay().count() * handlers.pause_unit);
    co_await std::move(wait);
    if (end.now()) {
      cancel(strand, listener);
      end.rx->borrow_and_mark_seen();
      co_return;
    }
  }
}

asio::awaitable<void> run_pipeline_task(TaskEnd end, ServerHandle server, std::uint16_t port,
                                        SideListenerHandlers handlers, std::shared_ptr<sync::Watch> watch) {
  if (!handlers.rm_udp_listener || !handlers.rm_frame_emitter) {
    vzlog::debug(side_detail::LOG, "remote management: no UDP listener yet; the UDP port is not served",
                 {{"port", port}});
  } else {
    auto p = pipeline(end, std::move(server), port, std::move(handlers), std::move(watch));
    co_await std::move(p);
  }
  end.task->mark_finished();
}

}  // namespace

ListenerTaskHandle spawn_rm_udp_pipeline(ServerHandle server, asio::any_io_executor ex,
                                         std::shared_ptr<sync::Watch> const& restart, std::uint16_t port,
                                         SideListenerHandlers handlers) {
  RM_UDP_LISTENER_LOG().reset();
  auto task = std::make_shared<ListenerTask>();
  TaskEnd const end{std::make_shared<sync::Watch::Receiver>(restart->subscribe(task->bell())), task};
  asio::co_spawn(ex, run_pipeline_task(end, std::move(server), port, std::move(handlers), restart), asio::detached);
  return task;
}

}  // namespace veradazud_server::models::server
