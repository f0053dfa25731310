// Files fetched from a station arrive over the file link: the slot a fetch
// announced is claimed by one connection from that station's address, the
// bytes land whole beside the destination and are moved into place, and
// every transfer ends with one final "RemoteFsChunk" notice.

#include "harness.hpp"
#include "local_ports.hpp"

#include <cstdlib>
#include <fstream>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include "fake_station/rm_station.hpp"
#include "veradazud_server/models/remote_management/remote_fs.hpp"
#include "veradazud_server/models/remote_management/remote_fs_recv.hpp"
#include "veradazud_server/models/server/link/file_link.hpp"
#include "veradazud_types/types/client_server/remote_fs.hpp"

using namespace e2e;
namespace fs = std::filesystem;
namespace rfr = veradazud_server::models::remote_management::remote_fs_recv;
namespace rmm = veradazud_server::models::remote_management;
namespace rms = fake_station::rm;

namespace {

constexpr char MAC[] = "02:00:00:00:00:21";

struct UploadCafe {
  Harness h{Harness::fast_timings(), 15s, 0, false};
  std::uint16_t file_port = free_port();
  std::shared_ptr<fake_station::FakeStation> station;

  UploadCafe() {
    h.set_network([&](auto& n) { n.file_port = file_port; });
    auto handlers = std::make_shared<srv::SideListenerHandlers>();
    handlers->file_client = srv::file_link_handler();
    h.server->lock_blocking()->side_listener_handlers = handlers;
    h.start();
    // The waits here hold for a loaded machine; they end as soon as the
    // awaited thing is there.
    EXPECT_TRUE(eventually([&] { return accepts(file_port); }, 30s));
    station = h.reporting_station(MAC);
  }
  void announce(std::string id, fs::path dest, std::uint64_t expected) {
    std::string mac = MAC;
    h.run(rfr::register_upload(h.server, std::move(id), std::move(mac), std::move(dest), expected));
  }
  // The transfer's notices, parsed.
  std::vector<nlohmann::json> notices(std::string const& id) {
    std::vector<nlohmann::json> out;
    for (auto const& [name, p] : h.events->events()) {
      if (name != "ui-command" || !p.is_object() || p.value("cmd", "") != "RemoteFsChunk") continue;
      auto path = p.value("path", "");
      std::string const prefix = "remoteFsChunk:";
      if (!path.starts_with(prefix)) continue;
      auto j = nlohmann::json::parse(path.substr(prefix.size()));
      if (j["id"] == id) out.push_back(j);
    }
    return out;
  }
  nlohmann::json final_notice(std::string const& id) {
    nlohmann::json last;
    EXPECT_TRUE(eventually([&] {
      auto n = notices(id);
      if (n.empty() || !n.back()["is_last"].get<bool>()) return false;
      last = n.back();
      return true;
    }, 30s));
    return last;
  }
};

rms::Bytes pattern(std::size_t n) {
  rms::Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 7);
  return b;
}

bool no_part_files(fs::path const& dir) {
  std::error_code ec;
  for (auto const& e : fs::directory_iterator(dir, ec))
    if (e.path().string().ends_with(".mcpart")) return false;
  return true;
}

}  // namespace

TEST(RemoteUpload, AFetchedFileLandsWhole) {
  UploadCafe c;
  auto dest = c.h.dir / "fetched" / "photo.jpg";
  auto bytes = pattern(300'000);
  c.announce("t-1", dest, bytes.size());
  auto up = rms::upload_file(c.file_port, "t-1", KEY, bytes.size(), bytes);
  EXPECT_TRUE(up.accepted) << up.error;
  auto last = c.final_notice("t-1");
  EXPECT_EQ(last["error"], "");
  EXPECT_EQ(last["received"], bytes.size());
  EXPECT_EQ(last["total_size"], bytes.size());
  EXPECT_EQ(last["overwrote_existing"], false);
  std::ifstream in(dest, std::ios::binary);
  rms::Bytes got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(got, bytes);
  EXPECT_TRUE(no_part_files(dest.parent_path()));
  // The slot is used up: another connection finds no transfer.
  EXPECT_EQ(rms::upload_file(c.file_port, "t-1", KEY, 1, {1}).error, "unknownTransfer");
}

TEST(RemoteUpload, SizesBeyondTheLimitsEndTheTransfer) {
  UploadCafe c;
  struct Case {
    std::string id;
    std::uint64_t expected, declared;
    std::size_t sent;
    char const* env;
    std::string error;
  } cases[] = {
      {"mismatch", 0, 10'485'761, 0, nullptr, "sizeMismatch"},
      {"too-large", 5001, 5001, 0, " 5000 ", "uploadTooLarge"},
      {"beyond", 100, 100, 101, nullptr, "streamExceededDeclaredSize"},
  };
  for (auto const& k : cases) {
    if (k.env)
      ::setenv("VERADAZUD_REMOTE_FS_UPLOAD_MAX_BYTES", k.env, 1);
    else
      ::unsetenv("VERADAZUD_REMOTE_FS_UPLOAD_MAX_BYTES");
    auto dest = c.h.dir / "limits" / (k.id + ".bin");
    c.announce(k.id, dest, k.expected);
    auto up = rms::upload_file(c.file_port, k.id, KEY, k.declared, pattern(k.sent));
    EXPECT_TRUE(up.accepted) << k.id;
    auto last = c.final_notice(k.id);
    EXPECT_EQ(last["error"], k.error) << k.id;
    EXPECT_FALSE(fs::exists(dest)) << k.id;
    EXPECT_TRUE(no_part_files(dest.parent_path())) << k.id;
  }
  ::unsetenv("VERADAZUD_REMOTE_FS_UPLOAD_MAX_BYTES");
}

TEST(RemoteUpload, OnlyOneConnectionFromTheSlotsStationClaimsIt) {
  UploadCafe c;
  auto dest = c.h.dir / "claims" / "a.txt";
  c.announce("t-claim", dest, 4);
  // Another address cannot claim the slot, which stays for its station.
  EXPECT_EQ(rms::upload_file(c.file_port, "t-claim", KEY, 4, {1, 2, 3, 4}, "127.0.0.2").error, "unknownTransfer");
  // The station's own connection claims it and holds it while it runs.
  asio::io_context io;
  asio::ip::tcp::socket first(io);
  first.connect({asio::ip::make_address("127.0.0.1"), c.file_port});
  asio::write(first, asio::buffer(fake_station::file_request_frame("t-claim", "remoteFsUpload", KEY)));
  std::array<std::uint8_t, 4> len{};
  asio::read(first, asio::buffer(len));
  std::vector<std::uint8_t> header(len[0] | (len[1] << 8));
  asio::read(first, asio::buffer(header));
  EXPECT_EQ(rms::upload_file(c.file_port, "t-claim", KEY, 4, {1, 2, 3, 4}).error, "unknownTransfer");
  std::array<std::uint8_t, 12> rest = {4, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c', 'd'};
  asio::write(first, asio::buffer(rest));
  auto last = c.final_notice("t-claim");
  EXPECT_EQ(last["error"], "");
  EXPECT_TRUE(fs::exists(dest));
}

TEST(RemoteUpload, AFailureReportEndsOnlyTheSlotsOwnStationsTransfer) {
  UploadCafe c;
  auto other = c.h.reporting_station("02:00:00:00:00:22");
  ASSERT_TRUE(other);
  c.announce("t-report", c.h.dir / "r.bin", 10);
  namespace cs = veradazud_types::types::client_server;
  cs::RemoteFsChunk chunk;
  chunk.id = "t-report";
  chunk.path = "C:/r.bin";
  chunk.total_size = 10;
  chunk.is_last = true;
  // Only the answers count here, not how soon they come: a loaded machine
  // may take longer than a station's usual 5 s.
  auto foreign = c.h.run(other->request(srv::Command{cs::command::RemoteFsChunk{chunk}}, 30s));
  ASSERT_TRUE(foreign) << foreign.error();
  EXPECT_TRUE(std::holds_alternative<cs::ResponseStatus::Ok>(foreign->status.value));
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(c.notices("t-report").empty());
  EXPECT_TRUE(c.h.run(rfr::slot_station("t-report")));
  auto own = c.h.run(c.station->request(srv::Command{cs::command::RemoteFsChunk{chunk}}, 30s));
  ASSERT_TRUE(own) << own.error();
  auto last = c.final_notice("t-report");
  EXPECT_EQ(last["error"], "incompleteTransfer");
  EXPECT_FALSE(c.h.run(rfr::slot_station("t-report")));
}

TEST(RemoteFetch, AFetchAsksTheStationAndItsUploadLands) {
  UploadCafe c;
  namespace cs = veradazud_types::types::client_server;
  fake_station::StationOptions o;
  o.key = KEY;
  o.mac = "02:00:00:00:00:31";
  o.version = "v5.1.1-beta";
  auto fresh = c.h.station(o);
  ASSERT_TRUE(fresh);
  cs::PingInfo info;
  info.session_info.status = cs::ClientStatus::Idle;
  ASSERT_TRUE(c.h.run(fresh->ping_with(info)));
  auto dest = c.h.dir / "fetch" / "report.pdf";
  auto bytes = pattern(70'000);
  auto sent = c.h.run(rmm::remote_fs_get(c.h.server, o.mac, "f-1", "C:/Users/report.pdf", dest, bytes.size()));
  ASSERT_TRUE(sent) << sent.error();
  ASSERT_TRUE(std::holds_alternative<cs::ResponseStatus::Ok>(sent->status.value))
      << std::get<cs::ResponseStatus::Error>(sent->status.value).v1;
  bool asked = false;
  for (auto const& cmd : fresh->received())
    if (auto const* m = cmd.get_if<cs::command::RemoteFsGet>())
      asked = m->value.id == "f-1" && m->value.path == "C:/Users/report.pdf";
  EXPECT_TRUE(asked);
  EXPECT_EQ(c.h.run(rfr::slot_station("f-1")), std::optional<std::string>(o.mac));
  auto up = rms::upload_file(c.file_port, "f-1", KEY, bytes.size(), bytes);
  EXPECT_TRUE(up.accepted) << up.error;
  auto last = c.final_notice("f-1");
  EXPECT_EQ(last["error"], "");
  EXPECT_EQ(last["is_last"], true);
  std::ifstream in(dest, std::ios::binary);
  EXPECT_EQ(rms::Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), bytes);

  // Measuring paths goes to the station as it is.
  auto stat = c.h.run(rmm::remote_fs_stat(c.h.server, o.mac, "s-1", {"C:/a", "C:/b"}));
  ASSERT_TRUE(stat) << stat.error();
  EXPECT_TRUE(std::holds_alternative<cs::ResponseStatus::Ok>(stat->status.value));

  // A station too old for remote files (the harness's "fake-1.0" reads as no
  // version) is refused with 426 and nothing is announced.
  auto old = c.h.run(rmm::remote_fs_get(c.h.server, MAC, "f-2", "C:/x", c.h.dir / "x", 1));
  ASSERT_TRUE(old);
  auto const* err = std::get_if<cs::ResponseStatus::Error>(&old->status.value);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->v0, 426u);
  EXPECT_EQ(err->v1, "clientTooOldForRemoteFs");
  EXPECT_FALSE(c.h.run(rfr::slot_station("f-2")));
  // A station that is not connected: the failed send leaves no slot behind.
  auto gone = c.h.run(rmm::remote_fs_get(c.h.server, "02:00:00:00:00:99", "f-3", "C:/x", c.h.dir / "y", 1));
  EXPECT_TRUE(!gone || std::holds_alternative<cs::ResponseStatus::Error>(gone->status.value));
  EXPECT_FALSE(c.h.run(rfr::slot_station("f-3")));
  EXPECT_EQ(rms::upload_file(c.file_port, "f-3", KEY, 1, {1}).error, "unknownTransfer");
}
