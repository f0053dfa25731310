// Six-digit pairing: the code's life and counters, the responder answering a
// station on a real loopback socket (the answer opened as the station opens
// it), refusals, repeats and the end of a code; and the addresses offered.

#include <gtest/gtest.h>
#include <poll.h>

#include <future>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "veradazud_server/models/pairing/pairing.hpp"
#include "veradazud_types/network/datagram_crypto.hpp"

namespace pg = veradazud_server::models::pairing;
namespace ni = veradazud_server::models::net_interfaces;
namespace wire = veradazud_types::network::pairing;
namespace dc = veradazud_types::network::datagram_crypto;
namespace asio = boost::asio;
using asio::ip::udp;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Runs the pairing service on a background thread and plays the station from the test thread over
// a real UDP socket. The service gets its settings, key, addresses and time through callbacks that
// the fixture fills, so a test steers it by changing the fixture's members. Coroutines of the
// service go through run(), raw datagrams through ask(), and start() must come before any datagram
// because it makes the code and binds the port. The last two tests need no fixture: they check
// code generation, the setup window and the address lists directly.
struct Fixture {
  asio::io_context io;
  // Must exist before the thread starts: without pending work io.run() would return at once and
  // nothing would serve the service.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  std::thread thread{[this] { io.run(); }};
  pg::PairingService svc;
  // The spaces around the key and the name are deliberate; the opened payload must hold them
  // trimmed.
  pg::PairingSettings settings{5001, "  cafe-key  ", " Kafe ", 5002, 5004};
  std::vector<asio::ip::address> paired_ips;
  // Moves only when a test moves it, so the remaining seconds can be compared exactly.
  std::chrono::steady_clock::time_point clock = std::chrono::steady_clock::now();
  udp::socket station{io, udp::endpoint(asio::ip::address_v4::loopback(), 0)};

  Fixture() {
    // Port 0 lets the system pick a free one; the real number is read from bound_port after
    // start().
    svc.port = 0;
    svc.settings = [this] { return settings; };
    svc.identity_public_key = [] { return wire::Key32{0xAB}; };
    svc.lan_addresses = [] { return std::vector<std::string>{"192.168.1.5"}; };
    svc.lan_mac_addresses = [] { return std::vector<std::string>{"aa:bb:cc:dd:ee:ff"}; };
    svc.now = [this] { return clock; };
    // Keeps one entry per call, so a test can see that a repeated request does not report the
    // station again.
    svc.on_paired = [this](asio::ip::address const& a) { paired_ips.push_back(a); };
  }
  ~Fixture() {
    // Stopping is needed because the work guard would keep run() going. The join must follow
    // before the members go, since destroying a joinable thread ends the process.
    io.stop();
    thread.join();
  }
  template <class T>
  T run(asio::awaitable<T> a) {
    // Blocks the test thread until the io thread has finished the coroutine. Called from the io
    // thread itself it would wait for good.
    return asio::co_spawn(io, std::move(a), asio::use_future).get();
  }
  std::optional<Bytes> ask(Bytes const& d) {
    station.send_to(asio::buffer(d), udp::endpoint(asio::ip::address_v4::loopback(), svc.bound_port.load()));
    // A derivation takes a while under the sanitizers.
    pollfd p{station.native_handle(), POLLIN, 0};
    // The receive below has no time limit of its own, so the wait is bounded here: 8 seconds of
    // silence give nullopt.
    if (::poll(&p, 1, 8000) != 1) return std::nullopt;
    std::array<std::uint8_t, 4096> buf{};
    udp::endpoint from;
    auto const n = station.receive_from(asio::buffer(buf), from);
    return Bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
  }
  // A request whose proof is not made from any code.
  static Bytes wrong_request(std::uint8_t n) {
    // Five header bytes, 12 of nonce and 32 of proof make 49, the length of a genuine request.
    // Filling the nonce with n makes requests with different n count as different attempts.
    Bytes d{'M', 'C', 'P', 'Q', 2};
    for (int i = 0; i < 12; ++i) d.push_back(n);
    for (int i = 0; i < 32; ++i) d.push_back(0x5A);
    return d;
  }
};

TEST(PairingResponder, RightCodeGetsTheSealedConfigurationRepeatsGetTheSameBytes) {
  Fixture f;
  auto const st = f.run(f.svc.start());
  ASSERT_TRUE(st.active);
  ASSERT_TRUE(st.responder_ready);
  ASSERT_TRUE(st.code);
  EXPECT_EQ(st.code->size(), 6u);
  // Exactly 1800, because the fixture's clock has not moved since the start.
  EXPECT_EQ(st.seconds_remaining, 1800u);
  auto const info = f.run(f.svc.setup_info());
  EXPECT_EQ(info["status"]["code"], *st.code);
  EXPECT_EQ(info["lan_addresses"], nlohmann::ordered_json::array({"192.168.1.5"}));
  EXPECT_EQ(info["cloud_published"], false);
  std::vector<std::string> keys;
  for (auto const& [k, v] : info["status"].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"active", "code", "seconds_remaining", "paired_clients",
                                             "failed_attempts", "responder_ready"}));

  wire::Nonce nonce{};
  dc::random_bytes(nonce);
  auto const request = wire::encode_request(wire::code_bytes(*st.code), nonce);
  ASSERT_EQ(request.size(), 49u);
  auto const answer = f.ask(request);
  ASSERT_TRUE(answer);
  EXPECT_EQ(std::string(answer->begin(), answer->begin() + 4), "MCPA");
  // Opened with the code and the nonce of the request, as the station does; the answer itself
  // carries neither as a given.
  auto const payload = wire::open_response(*answer, wire::code_bytes(*st.code), nonce);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->connection_key, "cafe-key");
  EXPECT_EQ(payload->cafe_name, "Kafe");
  EXPECT_EQ(payload->tcp_port, 5001);
  EXPECT_EQ(payload->file_port, 5002);
  EXPECT_EQ(payload->udp_port, 5004);
  EXPECT_EQ(payload->hosts, std::vector<std::string>{"192.168.1.5"});
  EXPECT_EQ(payload->mac_addresses, std::vector<std::string>{"aa:bb:cc:dd:ee:ff"});
  EXPECT_EQ(payload->server_public_key, wire::Key32{0xAB});
  EXPECT_EQ(f.paired_ips, std::vector<asio::ip::address>{asio::ip::address_v4::loopback()});

  // Sent byte for byte again, nonce included, so the stored answer must come back and the counters
  // must stay as they were.
  auto const again = f.ask(request);
  EXPECT_EQ(again, answer) << "the same datagram gets the same bytes";
  auto const after = f.run(f.svc.status());
  EXPECT_EQ(after.paired_clients, 1u);
  EXPECT_EQ(after.failed_attempts, 0u);
  EXPECT_EQ(f.paired_ips.size(), 1u) << "a repeat moves nothing";

  // Malformed datagrams get nothing.
  auto short_req = request;
  // 48 bytes, one short of the required length.
  short_req.pop_back();
  auto v1 = request;
  // Byte 4, right after the four letters, is the version; 2 is the one answered.
  v1[4] = 1;
  for (auto const& d : {short_req, v1, Bytes{'M', 'C', 'P', 'Q'}}) {
    f.station.send_to(asio::buffer(d), udp::endpoint(asio::ip::address_v4::loopback(), f.svc.bound_port.load()));
  }
  pollfd p{f.station.native_handle(), POLLIN, 0};
  // One short wait covers the three datagrams sent above; ask() would spend 8 seconds on each.
  EXPECT_EQ(::poll(&p, 1, 300), 0);
}

TEST(PairingResponder, TwentyWrongCodesEndTheCode) {
  Fixture f;
  auto const st = f.run(f.svc.start());
  ASSERT_TRUE(st.code);
  // A new nonce in each round makes each a counted failure. The 20th is still answered with a
  // refusal, and the code ends with it.
  for (std::uint8_t i = 1; i <= 20; ++i) {
    auto const a = f.ask(Fixture::wrong_request(i));
    ASSERT_TRUE(a) << int(i);
    // Four letters, one byte and the 12-byte nonce make 17, so byte 5 is the first nonce byte and
    // ties the refusal to its request.
    ASSERT_EQ(a->size(), 17u);
    EXPECT_EQ(std::string(a->begin(), a->begin() + 4), "MCPN");
    EXPECT_EQ((*a)[5], i);
    if (i == 1) {
      // A repeat of a refused nonce is answered from memory and not counted.
      EXPECT_EQ(f.ask(Fixture::wrong_request(1)), a);
      EXPECT_EQ(f.run(f.svc.status()).failed_attempts, 1u);
    }
  }
  EXPECT_FALSE(f.run(f.svc.active_code()));
  wire::Nonce nonce{};
  // 99 was not used in the loop, so the silence cannot come from a remembered refusal. The code is
  // the right one, which shows that the code itself has ended.
  nonce[0] = 99;
  auto const right = wire::encode_request(wire::code_bytes(*st.code), nonce);
  f.station.send_to(asio::buffer(right), udp::endpoint(asio::ip::address_v4::loopback(), f.svc.bound_port.load()));
  pollfd p{f.station.native_handle(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 500), 0) << "the 21st request gets nothing";
  auto const status = f.run(f.svc.status());
  EXPECT_FALSE(status.active);
  EXPECT_FALSE(status.code);
  // The count belongs to the code: after 20 failures it reads 0 because the code is gone.
  EXPECT_EQ(status.failed_attempts, 0u);
}

TEST(PairingResponder, EmptyKeyExpiryAndStopAnswerNothing) {
  Fixture f;
  // Changed before start(); it trims to nothing, so even a correct request gets no answer and
  // moves no counter.
  f.settings.connection_key = "   ";
  auto const st = f.run(f.svc.start());
  wire::Nonce nonce{};
  nonce[0] = 1;
  auto const req = wire::encode_request(wire::code_bytes(*st.code), nonce);
  f.station.send_to(asio::buffer(req), udp::endpoint(asio::ip::address_v4::loopback(), f.svc.bound_port.load()));
  pollfd p{f.station.native_handle(), POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 3000), 0) << "an empty connection key answers nothing";
  auto s = f.run(f.svc.status());
  EXPECT_EQ(s.paired_clients, 0u);
  EXPECT_EQ(s.failed_attempts, 0u);
  EXPECT_TRUE(f.paired_ips.empty());

  // 1799 of 1800 seconds leave 1. One more second reaches the limit exactly, and the code is
  // already inactive there.
  f.clock += std::chrono::seconds(1799);
  EXPECT_EQ(f.run(f.svc.status()).seconds_remaining, 1u);
  f.clock += std::chrono::seconds(1);
  EXPECT_FALSE(f.run(f.svc.status()).active);

  // A fresh code is made after the expiry, so the check below tests stop() and not the old end.
  f.run(f.svc.start());
  f.run(f.svc.stop());
  EXPECT_FALSE(f.run(f.svc.active_code()));
}

TEST(PairingCode, SixDigitsWithLeadingZerosAndSetupWindow) {
  for (int i = 0; i < 50; ++i) {
    auto const c = pg::generate_code();
    // The length check catches a lost leading zero: 042917 printed as a plain number would have
    // five digits.
    ASSERT_EQ(c.size(), 6u);
    EXPECT_EQ(c.find_first_not_of("0123456789"), std::string::npos);
  }
  // The window's state belongs to no object here, so the test begins from a known closed state and
  // leaves it closed.
  pg::close_setup_window();
  EXPECT_FALSE(pg::setup_window_open());
  pg::open_setup_window();
  EXPECT_TRUE(pg::setup_window_open());
  pg::close_setup_window();
  EXPECT_FALSE(pg::setup_window_open());
}

TEST(PairingAddresses, RulesForLanCloudAndMacLists) {
  auto const v4 = [](char const* a, char const* m = "255.255.255.0") {
    return ni::Ipv4Entry{asio::ip::make_address_v4(a), asio::ip::make_address_v4(m)};
  };
  // Each entry exercises a rule: a shared-range address beside a LAN one, a container bridge in
  // capitals, tunnels, a repeated address, loopback, an interface that is down and a link-local
  // address.
  std::vector<ni::NetInterface> list{
      {"eth0", 2, true, false, 1, {v4("192.168.1.5"), v4("100.64.1.2")}, std::array<std::uint8_t, 6>{0, 0x11, 0x22, 0x33, 0x44, 0x55}},
      {"DOCKER0", 3, true, false, 1, {v4("172.17.0.1")}, std::array<std::uint8_t, 6>{2, 0x42, 0, 0, 0, 1}},
      {"mywg1", 4, true, false, 65534, {v4("10.8.0.2")}, std::nullopt},
      {"enp3s0", 5, true, false, 1, {v4("10.0.0.7"), v4("192.168.1.5")}, std::array<std::uint8_t, 6>{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}},
      {"ppp0", 6, true, false, 512, {v4("10.64.0.9")}, std::nullopt},
      {"lo", 1, true, true, 772, {v4("127.0.0.1", "255.0.0.0")}, std::array<std::uint8_t, 6>{}},
      {"eth9", 7, false, false, 1, {v4("192.168.9.9")}, std::nullopt},
      {"eth2", 8, true, false, 1, {v4("169.254.3.3")}, std::array<std::uint8_t, 6>{}},
  };
  EXPECT_EQ(pg::lan_addresses_of(list, std::nullopt), (std::vector<std::string>{"192.168.1.5", "10.0.0.7"}));
  // The named interface moves to the front with its addresses in their own order, and eth0's
  // address then drops out as the duplicate.
  EXPECT_EQ(pg::lan_addresses_of(list, std::string("enp3s0")), (std::vector<std::string>{"10.0.0.7", "192.168.1.5"}));
  // The same preference orders the MAC list. Bytes are written as two lowercase digits, so a 0
  // byte becomes 00.
  EXPECT_EQ(pg::lan_mac_addresses_of(list, std::string("enp3s0")),
            (std::vector<std::string>{"aa:bb:cc:dd:ee:ff", "00:11:22:33:44:55"}));
  EXPECT_EQ(pg::cloud_pairing_hosts_of(list),
            (std::vector<std::string>{"192.168.1.5", "100.64.1.2", "10.8.0.2", "10.0.0.7", "10.64.0.9"}));
  EXPECT_EQ(pg::advertisable_lan_ips_of(list).size(), 2u);
}

}  // namespace
