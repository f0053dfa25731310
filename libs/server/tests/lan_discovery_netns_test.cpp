// The LAN announcement after "start_server_socket", inside a private network
// namespace that holds only the loopback interface and a virtual interface pair the
// test adds, so nothing reaches a real network: three beacon passes reach
// 255.255.255.255:45999 and the directed broadcast of that pair's network with
// a tag that verifies under the connection key; a blank key sends none; an
// mDNS query for the service is answered with the cafe name, the port and
// the TXT entries; the cafe id is stored once and reused.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/use_future.hpp>

#include "money_test_support.hpp"
#include "netns_support.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_server/models/discovery/discovery.hpp"
#include "veradazud_server/models/server/link/station_server.hpp"
#include "veradazud_server/state.hpp"
#include "veradazud_server/sync/async_mutex.hpp"
#include "veradazud_types/network/datagram_crypto.hpp"

namespace srv = veradazud_server::models::server;
namespace disc = veradazud_server::models::discovery;
namespace dc = veradazud_types::network::datagram_crypto;
namespace asio = boost::asio;

namespace {

// Exit codes of the child process, one for each kind of miss, so the parent can tell which check
// failed. They start after the codes that the namespace helper uses itself.
enum : int {
  OK = vz_netns::OK,
  SETUP = vz_netns::SETUP,
  START = vz_netns::FIRST_TEST_CODE,
  BEACON_COUNT,
  BEACON_CONTENT,
  BEACON_TAG,
  MDNS_ANSWER,
  CAFE_ID,
  BLANK_KEY,
};

// A socket on the beacon port of all local addresses, so it receives both kinds of broadcast.
// IP_PKTINFO makes the kernel attach the destination address to each datagram, which collect()
// needs to tell them apart. Gives -1 when the port cannot be bound.
int beacon_socket() {
  int const fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(disc::BEACON_PORT);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  return fd;
}

// Datagrams by destination address, collected for `ms`.
std::map<std::string, std::vector<std::vector<std::uint8_t>>> collect(int fd, int ms) {
  std::map<std::string, std::vector<std::vector<std::uint8_t>>> out;
  auto const until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    // The wait is worked out anew on each pass, so datagrams that arrive do not lengthen the total
    // time.
    auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) != 1) continue;
    std::uint8_t buf[512];
    char ctrl[256];
    iovec iov{buf, sizeof buf};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    m.msg_control = ctrl;
    m.msg_controllen = sizeof ctrl;
    auto const n = ::recvmsg(fd, &m, 0);
    if (n <= 0) continue;
    std::string dest = "?";
    // The destination comes in the control data, not in the payload; a datagram without it would
    // be filed under "?" and fail the later check of the addresses.
    for (auto* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        auto const* info = reinterpret_cast<in_pktinfo const*>(CMSG_DATA(c));
        dest = asio::ip::address_v4(ntohl(info->ipi_addr.s_addr)).to_string();
      }
    }
    out[dest].emplace_back(buf, buf + n);
  }
  return out;
}

// A one-shot mDNS question (PTR for the service) sent to the group over the
// test interface; the answer comes back to the asking socket.
std::vector<std::uint8_t> ask_mdns() {
  int const fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  in_addr iface{};
  // Names the outgoing interface by its address, which is the one child() gives to vz0.
  iface.s_addr = htonl(0x0A090807);  // 10.9.8.7
  ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface);
  // DNS header: the id 0x1234, no flags and one question. The answer has to carry the same id.
  std::vector<std::uint8_t> q{0x12, 0x34, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0};
  // A DNS name is a row of labels, each with its length in front, closed by a zero byte. The five
  // bytes added after the loop are that zero, type 12 (PTR) and class 1 (IN).
  for (char const* label : {"_veradazud", "_tcp", "local"}) {
    q.push_back(static_cast<std::uint8_t>(std::strlen(label)));
    q.insert(q.end(), label, label + std::strlen(label));
  }
  q.insert(q.end(), {0, 0, 12, 0, 1});
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(5353);
  to.sin_addr.s_addr = htonl(0xE00000FB);
  std::vector<std::uint8_t> answer;
  // Asks up to 20 times and waits 200 ms for each answer, about 4 seconds in all, as a datagram
  // can get lost or the responder may not be ready yet. An empty result means that no answer came.
  for (int attempt = 0; attempt < 20 && answer.empty(); ++attempt) {
    ::sendto(fd, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 200) == 1) {
      std::uint8_t buf[2048];
      auto const n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) answer.assign(buf, buf + n);
    }
  }
  ::close(fd);
  return answer;
}

bool contains(std::vector<std::uint8_t> const& hay, std::string const& needle) {
  std::vector<std::uint8_t> const n(needle.begin(), needle.end());
  return std::search(hay.begin(), hay.end(), n.begin(), n.end()) != hay.end();
}

// Runs the whole scenario in order: set up the network, start the server, check the stored id, the
// beacons, the mDNS answer and then a run with a blank key. The first miss sets rc, and the later
// stages are skipped.
int child() {
  // Has to come before any socket or thread: a socket stays in the namespace it was made in, and a
  // new thread takes over that of its creator.
  if (int const rc = vz_netns::enter(); rc != OK) return rc;
  if (std::system("ip link set lo up multicast on && ip route add 224.0.0.0/4 dev lo src 127.0.0.1 && "
                  "ip route add broadcast 255.255.255.255 dev lo table local src 127.0.0.1 && "
                  "ip link add vz0 type veth peer name vz1 && ip link set vz1 up && "
                  "ip link set vz0 up multicast on && "
                  "ip addr add 10.9.8.7/24 dev vz0") != 0)
    return SETUP;

  money_test::MoneyDb file;
  auto db = file.open();
  asio::io_context io;
  // Keeps io.run() from returning while there is nothing to do, so the runner thread lasts until
  // io.stop().
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  auto server = srv::Server::new_shared();
  std::string key = "cafe-key";
  {
    // The lock is held in this block alone and is released before the server is started.
    auto g = server->lock_blocking();
    auto st = std::make_shared<veradazud_server::state::AppState>();
    st->db = db;
    g->app_state = st;
    // The key is captured by reference: changing the local variable later changes what the server
    // reads as its settings.
    g->settings = [&key] {
      srv::ServerSettings s;
      s.cafe_name = "  Kafe Ada  ";
      s.network.tcp_port = 5001;
      s.network.file_port = 0;
      s.network.connection_key = key;
      return s;
    };
  }
  // Set before the start so that the three passes come about one second apart and fit into the
  // 3500 ms of collecting.
  disc::discovery_timings().beacon_pass_pause = std::chrono::milliseconds(1000);
  // Bound before the server starts, or the first pass could be missed.
  int const bfd = beacon_socket();
  if (bfd < 0) return SETUP;

  auto started = asio::co_spawn(io, srv::start_server_socket(server, io.get_executor()), asio::use_future).get();
  if (!started) return START;

  int rc = OK;
  auto const got = collect(bfd, 3500);
  std::string cafe_id;
  {
    auto c = db->get_conn();
    auto stored = veradazud_db::app_settings::get(*c, disc::CAFE_ID_KEY);
    if (!stored || !*stored || (*stored)->size() != 36) rc = CAFE_ID;
    else cafe_id = **stored;
  }
  if (rc == OK) {
    // Three passes to two destinations make six datagrams. Any third destination, such as a
    // broadcast on the loopback network, is a miss as well.
    if (got.size() != 2 || !got.contains("255.255.255.255") || !got.contains("10.9.8.255") ||
        got.at("255.255.255.255").size() != 3 || got.at("10.9.8.255").size() != 3)
      rc = BEACON_COUNT;
  }
  if (rc == OK) {
    for (auto const& [dest, list] : got) {
      for (auto const& d : list) {
        std::size_t const L = cafe_id.size();
        // Layout for an id of L bytes: "MCBN", a byte 1, the length L, the id, the port in two
        // bytes with the low one first (0x89 0x13 is 5001) and a 32-byte tag. That makes 40 + L,
        // or 76 bytes for an id of 36.
        if (d.size() != 40 + L || std::string(d.begin(), d.begin() + 4) != "MCBN" || d[4] != 1 || d[5] != L ||
            std::string(d.begin() + 6, d.begin() + 6 + static_cast<long>(L)) != cafe_id || d[6 + L] != 0x89 ||
            d[7 + L] != 0x13) {
          rc = BEACON_CONTENT;
          break;
        }
        // The tag covers the 8 + L bytes in front of it, so a change to the id or the port breaks
        // it.
        auto const tag = dc::hmac_sha256(dc::bytes_of("cafe-key"), std::span(d).first(8 + L));
        if (!std::equal(tag.begin(), tag.end(), d.begin() + static_cast<long>(8 + L))) rc = BEACON_TAG;
      }
    }
  }
  if (rc == OK) {
    auto const a = ask_mdns();
    // The size is tested first, as the id bytes are read next. The name has to arrive without the
    // blanks around it in the settings. The port stands high byte first here, the reverse of the
    // beacon.
    if (a.size() < 12 || a[0] != 0x12 || a[1] != 0x34 || !contains(a, "Kafe Ada") || !contains(a, "version=") ||
        !contains(a, "name=Kafe Ada") || !contains(a, "cafe_id=" + cafe_id) ||
        !contains(a, std::string("\x13\x89", 2)))
      rc = MDNS_ANSWER;
  }
  if (rc == OK) {
    // A new run (a rebind) reuses the stored id; with a blank key no beacon goes out.
    key = "   ";
    disc::start_discovery(server, io.get_executor(), "Kafe Ada", 5001);
    // The passes of the first run were over before the key changed, so any datagram seen now comes
    // from the new run.
    if (!collect(bfd, 2500).empty()) rc = BLANK_KEY;
    auto c = db->get_conn();
    auto stored = veradazud_db::app_settings::get(*c, disc::CAFE_ID_KEY);
    if (rc == OK && (!stored || !*stored || **stored != cafe_id)) rc = CAFE_ID;
    // The blank key silences the beacons alone; mDNS still answers, with the same id.
    if (rc == OK && !contains(ask_mdns(), "cafe_id=" + cafe_id)) rc = CAFE_ID;
  }
  // The server stops while io still runs; then io stops and the runner is joined, since it uses
  // locals of this function.
  srv::stop(server);
  io.stop();
  runner.join();
  ::close(bfd);
  return rc;
}

}  // namespace

TEST(LanDiscovery, BeaconBurstAndMdnsAnswerAfterTheServerStarts) { vz_netns::expect_child_ok(child); }

TEST(LanDiscovery, BroadcastTargetsAndServiceTexts) {
  namespace ni = veradazud_server::models::net_interfaces;
  auto const v4 = [](char const* a, char const* m) {
    return ni::Ipv4Entry{asio::ip::make_address_v4(a), asio::ip::make_address_v4(m)};
  };
  std::vector<ni::NetInterface> const list{
      {"eth0", 2, true, false, 1, {v4("192.168.1.10", "255.255.255.0")}, std::nullopt},
      {"eth1", 3, true, false, 1, {v4("192.168.1.11", "255.255.255.0"), v4("10.0.0.1", "255.255.255.0")}, std::nullopt},
      {"lo", 1, true, true, 772, {v4("127.0.0.1", "255.0.0.0")}, std::nullopt},
      {"eth2", 4, true, false, 1, {v4("169.254.1.1", "255.255.0.0")}, std::nullopt},
      {"eth3", 5, false, false, 1, {v4("172.16.0.1", "255.255.0.0")}, std::nullopt},
      {"tun0", 6, true, false, 65534, {v4("10.8.0.2", "0.0.0.0")}, std::nullopt},
  };
  std::vector<std::string> got;
  for (auto const& a : disc::beacon_broadcast_targets_of(list)) got.push_back(a.to_string());
  EXPECT_EQ(got, (std::vector<std::string>{"192.168.1.255", "10.0.0.255", "255.255.255.255"}));

  EXPECT_EQ(disc::instance_name("   "), "VeradAzud Server");
  // Without a cafe id there are just the version and the name; with one, its entry is added at the
  // end.
  auto const txt = disc::txt_entries(disc::instance_name(" Kafe "), std::nullopt);
  ASSERT_EQ(txt.size(), 2u);
  EXPECT_EQ(txt[0].rfind("version=", 0), 0u);
  EXPECT_EQ(txt[1], "name=Kafe");
  EXPECT_EQ(disc::txt_entries("Kafe", std::string("id-1")).back(), "cafe_id=id-1");
}
