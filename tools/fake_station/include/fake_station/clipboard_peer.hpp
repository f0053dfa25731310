#pragma once
// A station's side of the remote clipboard, for tests: it watches the
// commands the server sends a fake station and answers them as a client PC
// would. Clipboard items are acknowledged; staging requests make a staging folder with the folders
// and empty files and are acknowledged with its path; pushed files are
// fetched over the file link into the named folder with their statuses;
// an apply moves the staged items into the "applied" folder. Stat requests
// list the station's files (folders walked), and fetch requests upload the
// file over the file link. The station's "disk" is a local folder, and its
// paths are local paths.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/any_io_executor.hpp>

#include "fake_station/fake_station.hpp"
#include "veradazud_types/types/client_server/remote_clipboard.hpp"
#include "veradazud_types/types/client_server/remote_fs.hpp"

namespace fake_station {

struct ClipboardPeerOptions {
  std::filesystem::path disk;
  std::uint16_t file_port = 0;
  std::string key;
  // How long each pushed file waits before the station fetches it.
  std::chrono::milliseconds push_delay{0};
  // Replaces the walk of a stat request (the answer's id is filled in).
  std::function<veradazud_types::types::client_server::RemoteFsStatResult(
      veradazud_types::types::client_server::RemoteFsStatRequest const&)>
      stat_answer;
  // Fetch requests are left unanswered (the upload never starts).
  bool ignore_fetches = false;
};

class ClipboardPeer {
 public:
  ClipboardPeer(std::shared_ptr<FakeStation> station, boost::asio::any_io_executor ex, ClipboardPeerOptions options);
  ~ClipboardPeer();
  ClipboardPeer(ClipboardPeer const&) = delete;
  ClipboardPeer& operator=(ClipboardPeer const&) = delete;

  // The station offers its files or folders (local paths) for download.
  Result<ServerResponse> offer(std::uint64_t session_id, std::string const& offer_id,
                               std::vector<std::string> const& paths);
  // Where applied items land.
  std::filesystem::path applied_dir() const { return options_.disk / "applied"; }
  // The most pushed files the station held at once before they arrived.
  int peak_pushes() const { return peak_.load(); }
  int pushes_seen() const { return pushes_.load(); }
  int applies_seen() const { return applies_.load(); }
  int fetches_seen() const { return fetches_.load(); }
  // Clipboard items put on the station (each acknowledged).
  int items_seen() const { return items_.load(); }

 private:
  void watch();
  void handle(Command const& cmd);
  Result<ServerResponse> send(Command cmd);
  void stage(veradazud_types::types::client_server::RemoteClipboardStageRequest const& r);
  void apply(veradazud_types::types::client_server::RemoteClipboardApplyRequest const& r);
  void fetch_pushed(std::string dir, veradazud_types::types::client_server::FileInfo info);
  void stat(veradazud_types::types::client_server::RemoteFsStatRequest const& r);
  void upload(veradazud_types::types::client_server::RemoteFsGetRequest const& r);

  std::shared_ptr<FakeStation> station_;
  boost::asio::any_io_executor ex_;
  ClipboardPeerOptions options_;
  std::atomic<bool> stop_{false};
  std::atomic<int> in_flight_{0};
  std::atomic<int> peak_{0};
  std::atomic<int> pushes_{0};
  std::atomic<int> applies_{0};
  std::atomic<int> fetches_{0};
  std::atomic<int> stages_{0};
  std::atomic<int> items_{0};
  std::mutex workers_m_;
  std::vector<std::thread> workers_;
  std::thread watcher_;
};

}  // namespace fake_station
