// g++ 12 reports Asio's recycled coroutine frames as mismatched new/delete
// (a false positive).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

#include "fake_station/clipboard_peer.hpp"

#include <fstream>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/use_future.hpp>

#include "fake_station/rm_station.hpp"
#include "veradazud_types/types/client_server/file_transfer.hpp"

namespace fake_station {

namespace asio = boost::asio;
namespace fs = std::filesystem;
namespace cs = veradazud_types::types::client_server;
using veradazud_types::in_error;

namespace {

std::vector<std::uint8_t> read_all(fs::path const& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// "a/b" onto a folder.
fs::path under(fs::path const& dir, std::string const& rel) {
  auto out = dir;
  std::size_t start = 0;
  while (start <= rel.size()) {
    auto end = rel.find('/', start);
    auto part = rel.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!part.empty()) out /= part;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace

ClipboardPeer::ClipboardPeer(std::shared_ptr<FakeStation> station, asio::any_io_executor ex,
                             ClipboardPeerOptions options)
    : station_(std::move(station)), ex_(std::move(ex)), options_(std::move(options)) {
  std::error_code ec;
  fs::create_directories(options_.disk, ec);
  watcher_ = std::thread([this] { watch(); });
}

ClipboardPeer::~ClipboardPeer() {
  stop_.store(true);
  watcher_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard lk(workers_m_);
    workers.swap(workers_);
  }
  for (auto& t : workers) t.join();
}

// The server's answers are awaited for 30 s: what the tests check is the
// answer, and a loaded machine may take longer than a station's usual 5 s.
Result<ServerResponse> ClipboardPeer::send(Command cmd) {
  auto req = station_->request(std::move(cmd), std::chrono::seconds(30));
  return asio::co_spawn(ex_, std::move(req), asio::use_future).get();
}

Result<ServerResponse> ClipboardPeer::offer(std::uint64_t session_id, std::string const& offer_id,
                                            std::vector<std::string> const& paths) {
  cs::RemoteClipboardFilesOffer o;
  o.session_id = session_id;
  o.offer_id = offer_id;
  o.paths = paths;
  o.count = static_cast<std::uint32_t>(paths.size());
  for (auto const& p : paths) o.has_folders = o.has_folders || fs::is_directory(p);
  return send(Command{cs::command::RemoteClipboardFilesOffer{std::move(o)}});
}

void ClipboardPeer::watch() {
  std::size_t seen = 0;
  while (!stop_.load()) {
    auto cmds = station_->received();
    for (; seen < cmds.size(); ++seen) handle(cmds[seen]);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void ClipboardPeer::handle(Command const& cmd) {
  auto work = [&](auto fn) {
    std::lock_guard lk(workers_m_);
    workers_.emplace_back(std::move(fn));
  };
  if (auto const* m = cmd.get_if<cs::command::RemoteClipboardSetData>()) {
    work([this, r = m->value] {
      items_.fetch_add(1);
      (void)send(Command{cs::command::RemoteClipboardAck{cs::RemoteClipboardAck{r.id, "", ""}}});
    });
  } else if (auto const* m = cmd.get_if<cs::command::RemoteClipboardStage>()) {
    work([this, r = m->value] { stage(r); });
  } else if (auto const* m = cmd.get_if<cs::command::RemoteClipboardApply>()) {
    work([this, r = m->value] { apply(r); });
  } else if (auto const* m = cmd.get_if<cs::command::SendFilesTo>()) {
    for (auto const& f : m->value.files) {
      auto const now = in_flight_.fetch_add(1) + 1;
      auto peak = peak_.load();
      while (now > peak && !peak_.compare_exchange_weak(peak, now)) {
      }
      pushes_.fetch_add(1);
      work([this, dir = m->value.dir, f] { fetch_pushed(dir, f); });
    }
  } else if (auto const* m = cmd.get_if<cs::command::RemoteFsStat>()) {
    work([this, r = m->value] { stat(r); });
  } else if (auto const* m = cmd.get_if<cs::command::RemoteFsGet>()) {
    fetches_.fetch_add(1);
    if (!options_.ignore_fetches) work([this, r = m->value] { upload(r); });
  }
}

void ClipboardPeer::stage(cs::RemoteClipboardStageRequest const& r) {
  auto const dir = options_.disk / ("staging-" + std::to_string(stages_.fetch_add(1)));
  std::error_code ec;
  fs::create_directories(dir, ec);
  for (auto const& d : r.dirs) fs::create_directories(under(dir, d), ec);
  for (auto const& f : r.empty_files) {
    fs::create_directories(under(dir, f).parent_path(), ec);
    std::ofstream(under(dir, f), std::ios::binary);
  }
  (void)send(Command{cs::command::RemoteClipboardAck{cs::RemoteClipboardAck{r.id, dir.string(), ""}}});
}

void ClipboardPeer::apply(cs::RemoteClipboardApplyRequest const& r) {
  applies_.fetch_add(1);
  std::error_code ec;
  fs::create_directories(applied_dir(), ec);
  std::string error;
  for (auto const& name : r.names) {
    fs::rename(fs::path(r.dir) / name, applied_dir() / name, ec);
    if (ec) error = "applyFailed:" + name;
  }
  (void)send(Command{cs::command::RemoteClipboardAck{cs::RemoteClipboardAck{r.id, "", error}}});
}

void ClipboardPeer::fetch_pushed(std::string dir, cs::FileInfo info) {
  if (options_.push_delay.count() > 0) std::this_thread::sleep_for(options_.push_delay);
  auto status = [&](cs::FileTransferState state, std::uint64_t received, std::string error) {
    cs::FileTransferStatusData s{info.asset_id, info.file_name, state, received, info.file_size, std::move(error)};
    (void)send(Command{cs::command::FileTransferStatus{std::move(s)}});
  };
  status(cs::FileTransferState::Started, 0, "");
  asio::ip::tcp::endpoint ep{asio::ip::make_address("127.0.0.1"), options_.file_port};
  auto fetch = fetch_file(ex_, ep, info.asset_id, "push", options_.key);
  auto got = asio::co_spawn(ex_, std::move(fetch), asio::use_future).get();
  in_flight_.fetch_sub(1);
  if (!got || !got->header || !got->header->success) {
    status(cs::FileTransferState::Failed, 0, got && got->header ? got->header->error : "fetchFailed");
    return;
  }
  std::error_code ec;
  fs::create_directories(dir, ec);
  {
    std::ofstream out(fs::path(dir) / info.file_name, std::ios::binary);
    out.write(reinterpret_cast<char const*>(got->body.data()), static_cast<std::streamsize>(got->body.size()));
  }
  status(cs::FileTransferState::Arrived, got->body.size(), "");
}

void ClipboardPeer::stat(cs::RemoteFsStatRequest const& r) {
  cs::RemoteFsStatResult out;
  if (options_.stat_answer) {
    out = options_.stat_answer(r);
  } else {
    for (auto const& p : r.paths) {
      fs::path const top(p);
      std::error_code ec;
      if (fs::is_regular_file(top, ec)) {
        auto size = fs::file_size(top, ec);
        out.files.push_back(cs::RemoteFsFile{p, top.filename().string(), size});
        out.total_bytes += size;
        continue;
      }
      for (auto it = fs::recursive_directory_iterator(top, ec); !ec && it != fs::recursive_directory_iterator();
           it.increment(ec)) {
        if (it->is_directory()) {
          ++out.dir_count;
          continue;
        }
        auto rel = top.filename().string() + "/" + fs::relative(it->path(), top).generic_string();
        auto size = it->file_size();
        out.files.push_back(cs::RemoteFsFile{it->path().string(), rel, size});
        out.total_bytes += size;
      }
    }
  }
  out.id = r.id;
  (void)send(Command{cs::command::RemoteFsStatResult{std::move(out)}});
}

void ClipboardPeer::upload(cs::RemoteFsGetRequest const& r) {
  auto bytes = read_all(r.path);
  (void)rm::upload_file(options_.file_port, r.id, options_.key, bytes.size(), bytes);
}

}  // namespace fake_station
