// The message layer of the LAN protocol clients: broadcast targets, the
// PlayStation search and reply, the Xbox frames, the TV drivers and the
// inventory's text parsers and classes.

#include <gtest/gtest.h>

#include "veradazud_console_net/discovery.hpp"
#include "veradazud_console_net/inventory.hpp"
#include "veradazud_console_net/net.hpp"
#include "veradazud_console_net/tv_survey.hpp"
#include "veradazud_console_net/xbox.hpp"

namespace net = veradazud_console_net::net;
namespace ddp = veradazud_console_net::discovery;
namespace xbox = veradazud_console_net::xbox;
namespace tv = veradazud_console_net::tv;
namespace inv = veradazud_console_net::inventory;
using boost::asio::ip::make_address_v4;

namespace {

std::span<std::uint8_t const> bytes(std::string const& s) {
  return {reinterpret_cast<std::uint8_t const*>(s.data()), s.size()};
}

TEST(BroadcastTargets, VirtualAdapterNames) {
  struct Case {
    char const* name;
    bool is_virtual;
  };
  for (auto const& c : std::initializer_list<Case>{{"vEthernet (Default Switch)", true},
                                                  {"Hyper-V Virtual Ethernet Adapter", true},
                                                  {"docker0", true},
                                                  {"ZeroTier One", true},
                                                  {"tailscale0", true},
                                                  {"wg-wireguard", true},
                                                  {"eth0", false},
                                                  {"enp3s0", false},
                                                  {"TUN0", true},
                                                  {"tun2", false},
                                                  {"ppp1", false},
                                                  {"utun3", true},
                                                  {"utun4", false},
                                                  {"br-0123456789ab", true},
                                                  {"BR-0123456789AB", true},
                                                  {"br-0123456789ag", false},
                                                  {"br-lan", false},
                                                  {"br-0123456789abc", false}})
    EXPECT_EQ(net::is_virtual_adapter(c.name), c.is_virtual) << c.name;
}

TEST(BroadcastTargets, PrivateSubnetsOnceEach) {
  std::vector<net::InterfaceAddresses> list{
      {"eth0", std::nullopt, {{make_address_v4("192.168.1.20"), 24}, {make_address_v4("172.32.0.1"), 16}}},
      {"eth1", std::nullopt, {{make_address_v4("192.168.1.30"), 24}, {make_address_v4("10.0.0.5"), 8}}},
      {"eth2", std::nullopt, {{make_address_v4("172.20.3.4"), 12}, {make_address_v4("10.1.1.1"), 31}}},
      {"docker0", std::nullopt, {{make_address_v4("172.17.0.1"), 16}}},
      {"eth3", std::string("VMware Network Adapter VMnet8"), {{make_address_v4("192.168.50.1"), 24}}},
      {"lo", std::nullopt, {{make_address_v4("127.0.0.1"), 8}}},
  };
  auto const t = net::broadcast_targets_of(list);
  ASSERT_EQ(t.size(), 3u);
  EXPECT_EQ(t[0].address.to_string(), "192.168.1.20");
  EXPECT_EQ(t[0].broadcast.to_string(), "192.168.1.255");
  EXPECT_EQ(t[1].broadcast.to_string(), "10.255.255.255");
  EXPECT_EQ(t[2].broadcast.to_string(), "172.31.255.255");
  EXPECT_EQ(t[2].prefix_len, 12);
}

TEST(PlayStationMessages, SearchText) {
  EXPECT_EQ(ddp::build_request("SRCH", ddp::search_headers(true)),
            "SRCH * HTTP/1.1\ndevice-discovery-protocol-version:00030010\n");
  EXPECT_EQ(ddp::build_request("SRCH", ddp::search_headers(false)),
            "SRCH * HTTP/1.1\ndevice-discovery-protocol-version:00020020\n");
}

TEST(PlayStationMessages, ReplyParsing) {
  auto const r = ddp::parse_reply(bytes(
      "HTTP/1.1 620 Server Standby\r\nhost-id:ABC\r\nHost-Name: Living Room\r\nsystem-version: 1:2\r\nhost-type: ps4 \r\n"));
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 620);
  EXPECT_EQ(r->headers.at("host-name"), "Living Room");
  EXPECT_EQ(r->headers.at("system-version"), "1:2");
  auto const d = ddp::reply_to_device(*r, make_address_v4("192.168.1.9"), 77);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->power_state, ddp::PowerState::Standby);
  EXPECT_EQ(d->host_type, ddp::PsHostType::Ps4);
  EXPECT_EQ(d->ip_address, "192.168.1.9");
  EXPECT_EQ(d->discovered_at, 77);

  auto const no_name = ddp::parse_reply(bytes("HTTP/1.1 200 OK\nhost-id:X\n"));
  auto const d2 = ddp::reply_to_device(*no_name, make_address_v4("10.0.0.1"), 0);
  ASSERT_TRUE(d2);
  EXPECT_EQ(d2->host_name, "");
  EXPECT_EQ(d2->host_type, ddp::PsHostType::Ps5);
  EXPECT_FALSE(ddp::reply_to_device(*ddp::parse_reply(bytes("HTTP/1.1 500 X\nhost-id:X\n")),
                                    make_address_v4("10.0.0.1"), 0));
  EXPECT_FALSE(ddp::reply_to_device(*ddp::parse_reply(bytes("HTTP/1.1 200 X\nhost-name:Y\n")),
                                    make_address_v4("10.0.0.1"), 0));

  struct Bad {
    std::string datagram;
    std::string text;
  };
  for (auto const& c : std::vector<Bad>{{"", "malformed reply: empty datagram"},
                                        {"\n", "malformed reply: no status line"},
                                        {"RTSP/1.0 200 OK", "malformed reply: unexpected status line: RTSP/1.0 200 OK"},
                                        {"HTTP/1.1", "malformed reply: no status code"},
                                        {"HTTP/1.1 70000 X", "malformed reply: bad status code: 70000"}}) {
    auto const bad = ddp::parse_reply(bytes(c.datagram));
    ASSERT_FALSE(bad) << c.datagram;
    EXPECT_EQ(bad.error().display(), c.text);
    EXPECT_EQ(bad.error().error_key(), "consoles.power.error.malformedReply");
  }
  std::string invalid = "HTTP/1.1 200 OK\nhost-id:\xff\xfe";
  EXPECT_TRUE(ddp::parse_reply(bytes(invalid)));
}

TEST(XboxMessages, FramesAndStrings) {
  EXPECT_EQ(xbox::discovery_request(),
            (xbox::Bytes{0xDD, 0x00, 0x00, 0x0A, 0x00, 0x00, 0, 0, 0, 0, 0, 3, 0, 0, 0, 2}));
  xbox::Bytes cut{0xDD, 0x01, 0x00, 0xFF, 0x00, 0x00, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  auto const m = xbox::parse_simple(cut);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, 0xDD01);
  EXPECT_EQ(m->payload.size(), 10u);
  EXPECT_EQ(xbox::parse_simple(xbox::Bytes{1, 2, 3}).error().display(), "malformed reply: datagram too short");

  xbox::Bytes s{0x00, 0x05, 'X', 'b', 'o', 'x', '1', 0};
  auto const str = xbox::read_sgstring(s);
  ASSERT_TRUE(str);
  EXPECT_EQ(str->first, "Xbox1");
  EXPECT_EQ(str->second, 8u);
  s.pop_back();
  EXPECT_EQ(xbox::read_sgstring(s).error().display(), "malformed reply: string runs past the packet");
}

xbox::Bytes reply_payload(std::string const& name, std::string const& id, xbox::Bytes const& cert) {
  xbox::Bytes p{0, 0, 0, 0x04, 0, 1};
  auto str = [&](std::string const& t) {
    p.push_back(0);
    p.push_back(static_cast<std::uint8_t>(t.size()));
    p.insert(p.end(), t.begin(), t.end());
    p.push_back(0);
  };
  str(name);
  str(id);
  p.insert(p.end(), {0, 0, 0, 0});
  p.push_back(static_cast<std::uint8_t>(cert.size() >> 8));
  p.push_back(static_cast<std::uint8_t>(cert.size() & 0xFF));
  p.insert(p.end(), cert.begin(), cert.end());
  return p;
}

xbox::Bytes common_name(std::string const& v) {
  xbox::Bytes c{0x30, 0x06, 0x03, 0x55, 0x04, 0x03, 0x0C, static_cast<std::uint8_t>(v.size())};
  c.insert(c.end(), v.begin(), v.end());
  return c;
}

TEST(XboxMessages, ReplyAndLiveId) {
  auto cert = common_name("not-hex-name");
  auto const second = common_name("FD00112233445566");
  cert.insert(cert.end(), second.begin(), second.end());
  auto const d = xbox::parse_response(reply_payload("Den", "UUID-1", cert), "192.168.1.7");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->name, "Den");
  EXPECT_EQ(d->uuid, "UUID-1");
  EXPECT_EQ(d->live_id, "FD00112233445566");
  EXPECT_TRUE(d->flag_bit_2);
  EXPECT_EQ(d->ip_address, "192.168.1.7");
  EXPECT_FALSE(xbox::parse_response(reply_payload("Den", "U", common_name("ABCDEF")), "x")->live_id);
  EXPECT_FALSE(xbox::parse_response(reply_payload("Den", "U", {}), "x")->live_id);
  EXPECT_FALSE(xbox::parse_response(xbox::Bytes{1, 2, 3, 4, 5}, "x"));
}

TEST(TvSurvey, DriversOfPorts) {
  using D = tv::TvDriver;
  EXPECT_EQ(tv::drivers_for({8002, 9761}), (std::vector<D>{D::SamsungTizen, D::LgIpControl}));
  EXPECT_EQ(tv::drivers_for({3000, 3001}), (std::vector<D>{D::LgWebOs}));
  EXPECT_EQ(tv::drivers_for({6467, 8001, 6466, 80}), (std::vector<D>{D::SamsungTizen, D::AndroidTv}));
  EXPECT_EQ(tv::driver_label(D::SonySimpleIp), "Sony Simple IP");
}

TEST(Inventory, AddressTableRows) {
  auto const k = inv::parse_address_line("192.168.1.20 0x1 0x2 AA:BB:CC:DD:EE:FF * eth0");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->first.to_string(), "192.168.1.20");
  EXPECT_EQ(k->second, "aa:bb:cc:dd:ee:ff");
  auto const c = inv::parse_address_line("? (192.168.1.20) at aa:bb:cc:dd:ee:ff [ether] on eth0");
  ASSERT_TRUE(c);
  EXPECT_EQ(*c, *k);
  EXPECT_FALSE(inv::parse_address_line("IP address       HW type     Flags       HW address            Mask     Device"));
  EXPECT_FALSE(inv::parse_address_line("192.168.1.20 0x1 0x2 ff:ff:ff:ff:ff:ff * eth0"));
  EXPECT_TRUE(inv::parse_address_line("192.168.1.21 0x1 0x0 00:00:00:00:00:00 * eth0"));

  net::BroadcastTarget t{make_address_v4("192.168.1.10"), make_address_v4("192.168.1.255"), 24};
  inv::DeviceMap map;
  auto const used = inv::merge_address_table(
      "IP address HW type Flags HW address Mask Device\n"
      "192.168.1.20 0x1 0x2 B8-27-EB-12-34-56 * eth0\n"
      "10.0.0.3 0x1 0x2 b8:27:eb:00:00:01 * eth0\n"
      "255.255.255.255 0x1 0x2 b8:27:eb:00:00:02 * eth0\n"
      "239.255.255.250 0x1 0x2 01:00:5e:7f:ff:fa * eth0\n",
      t, map);
  EXPECT_EQ(used, 1u);
  ASSERT_EQ(map.size(), 1u);
  auto const& d = map.begin()->second;
  EXPECT_EQ(d.mac_address, "b8:27:eb:12:34:56");
  EXPECT_EQ(d.vendor, "Raspberry Pi");
  EXPECT_EQ(d.found_via, std::vector<std::string>{"arp"});
}

TEST(Inventory, MacsAndVendors) {
  EXPECT_EQ(inv::normalise_mac("A-B-C-D-E-F"), "0a:0b:0c:0d:0e:0f");
  EXPECT_TRUE(inv::is_randomised_mac("da:a1:19:00:00:01"));
  EXPECT_FALSE(inv::is_randomised_mac("00:11:22:33:44:55"));
  EXPECT_FALSE(inv::is_randomised_mac("zz:11:22:33:44:55"));
  EXPECT_EQ(inv::vendor_for("fc:0f:e6:01:02:03"), "Sony");
  EXPECT_EQ(inv::vendor_for("f0:27:2e:00:00:00"), "Amazon");
  EXPECT_FALSE(inv::vendor_for("12:34:56:00:00:00"));
  EXPECT_FALSE(inv::vendor_for("fc:0f"));
}

TEST(Inventory, ProbeAddresses) {
  auto const a24 = inv::probe_addresses({make_address_v4("192.168.1.10"), make_address_v4("192.168.1.255"), 24});
  ASSERT_EQ(a24.size(), 254u);
  EXPECT_EQ(a24.front().to_string(), "192.168.1.1");
  EXPECT_EQ(a24.back().to_string(), "192.168.1.255");
  EXPECT_EQ(std::count(a24.begin(), a24.end(), make_address_v4("192.168.1.10")), 0);
  auto const a16 = inv::probe_addresses({make_address_v4("10.5.200.1"), make_address_v4("10.5.255.255"), 16});
  ASSERT_EQ(a16.size(), 1022u);
  EXPECT_EQ(a16.back().to_string(), "10.5.3.254");
}

TEST(Inventory, SsdpTextsAndClasses) {
  EXPECT_EQ(inv::ssdp_request("ssdp:all"),
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: ssdp:all\r\n\r\n");
  auto const [server, wake] =
      inv::parse_ssdp_reply("HTTP/1.1 200 OK\r\nSERVER: Linux/3 UPnP/1.0 MiniUPnPd/2.1\r\nWAKEUP: MAC=AA-BB-CC-DD-EE-01;Timeout=10\r\n");
  EXPECT_EQ(server, "Linux/3 UPnP/1.0 MiniUPnPd/2.1");
  EXPECT_EQ(wake, "aa:bb:cc:dd:ee:01");

  auto d = inv::InventoryDevice::blank(make_address_v4("192.168.1.1"));
  d.saw("upnp");
  d.saw("dial");
  d.saw("upnp");
  EXPECT_EQ(d.found_via, (std::vector<std::string>{"upnp", "dial"}));
  d.server = server;
  EXPECT_EQ(inv::classify(d), inv::DeviceClass::NetworkGear);
  d.fingerprint = tv::TvFingerprint{{3000}, {tv::TvDriver::LgWebOs}};
  EXPECT_EQ(inv::classify(d), inv::DeviceClass::Television);
  d.saw("playstation");
  EXPECT_EQ(inv::classify(d), inv::DeviceClass::PlayStation);
  auto g = inv::InventoryDevice::blank(make_address_v4("192.168.1.2"));
  EXPECT_EQ(inv::classify(g), inv::DeviceClass::Unidentified);
  g.mac_address = "da:a1:19:00:00:01";
  EXPECT_EQ(inv::classify(g), inv::DeviceClass::GuestDevice);
}

}  // namespace
