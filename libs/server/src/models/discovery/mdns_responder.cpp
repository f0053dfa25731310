#include "veradazud_server/models/discovery/mdns_responder.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>

#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "veradazud_server/models/net_interfaces.hpp"
#include "veradazud_types/log.hpp"
#include "veradazud_types/close_on_exec.hpp"

namespace veradazud_server::models::discovery {

namespace asio = boost::asio;
namespace vzlog = veradazud_types::log;
using asio::ip::udp;
using veradazud_types::in_error;

namespace {

constexpr char LOG[] = "veradazud_server::models::server";
constexpr std::uint16_t TYPE_A = 1, TYPE_PTR = 12, TYPE_TXT = 16, TYPE_SRV = 33, TYPE_ANY = 255;
constexpr std::uint16_t CLASS_IN = 1, CACHE_FLUSH = 0x8000;
constexpr std::uint32_t TTL_HOST = 120, TTL_SERVICE = 4500;
constexpr std::size_t MAX_DATAGRAM = 9000;

using Bytes = std::vector<std::uint8_t>;

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// A DNS label holds at most 63 bytes; a longer one is cut at a character
// boundary.
std::string label_of(std::string s) {
  if (s.size() <= 63) return s;
  std::size_t n = 63;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return s.substr(0, n);
}

std::string host_label() {
  char buf[256] = {};
  std::string out;
  if (::gethostname(buf, sizeof buf - 1) == 0) {
    for (char const* p = buf; *p && *p != '.'; ++p) {
      char c = *p;
      if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-') out.push_back(c);
    }
  }
  if (out.empty()) out = "veradazud-server";
  return label_of(out);
}

struct Writer {
  Bytes b;
  void u16(std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v & 0xFF));
  }
  void u32(std::uint32_t v) {
    u16(static_cast<std::uint16_t>(v >> 16));
    u16(static_cast<std::uint16_t>(v & 0xFFFF));
  }
  void name(std::vector<std::string> const& labels) {
    for (auto const& l : labels) {
      b.push_back(static_cast<std::uint8_t>(l.size()));
      b.insert(b.end(), l.begin(), l.end());
    }
    b.push_back(0);
  }
  // A record header; the caller writes the data and then ends it.
  std::size_t begin_record(std::vector<std::string> const& n, std::uint16_t type, bool flush, std::uint32_t ttl) {
    name(n);
    u16(type);
    u16(static_cast<std::uint16_t>(CLASS_IN | (flush ? CACHE_FLUSH : 0)));
    u32(ttl);
    u16(0);
    return b.size();
  }
  void end_record(std::size_t data_at) {
    auto const len = b.size() - data_at;
    b[data_at - 2] = static_cast<std::uint8_t>(len >> 8);
    b[data_at - 1] = static_cast<std::uint8_t>(len & 0xFF);
  }
};

// Reads a possibly compressed name at `at`; advances `at` past it.
std::optional<std::vector<std::string>> read_name(std::span<std::uint8_t const> d, std::size_t& at) {
  std::vector<std::string> labels;
  std::size_t pos = at;
  bool jumped = false;
  std::size_t total = 0;
  for (int hops = 0; hops < 32;) {
    if (pos >= d.size()) return std::nullopt;
    auto const len = d[pos];
    if ((len & 0xC0) == 0xC0) {
      if (pos + 1 >= d.size()) return std::nullopt;
      auto const target = static_cast<std::size_t>(((len & 0x3F) << 8) | d[pos + 1]);
      if (!jumped) at = pos + 2;
      jumped = true;
      pos = target;
      ++hops;
      continue;
    }
    if ((len & 0xC0) != 0) return std::nullopt;
    if (len == 0) {
      if (!jumped) at = pos + 1;
      return labels;
    }
    if (pos + 1 + len > d.size()) return std::nullopt;
    total += len + 1;
    if (total > 255) return std::nullopt;
    labels.emplace_back(reinterpret_cast<char const*>(d.data() + pos + 1), len);
    pos += 1 + len;
  }
  return std::nullopt;
}

bool same_name(std::vector<std::string> const& a, std::vector<std::string> const& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

std::vector<std::string> split_type(std::string const& type) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    auto const dot = type.find('.', start);
    out.push_back(type.substr(start, dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  out.push_back("local");
  return out;
}

}  // namespace

MdnsRegistration::~MdnsRegistration() {
  if (auto o = owner_.lock()) o->withdraw(id_);
}

MdnsResponder::MdnsResponder(udp::socket s, std::vector<asio::ip::address_v4> a)
    : socket_(std::move(s)), addresses_(std::move(a)), host_label_(host_label()) {}

veradazud_types::Result<std::shared_ptr<MdnsResponder>> MdnsResponder::create(asio::any_io_executor ex,
                                                                               std::vector<asio::ip::address_v4> addresses,
                                                                               std::uint16_t port) {
  udp::socket s(ex);
  boost::system::error_code ec;
  auto const group = asio::ip::make_address_v4(MDNS_GROUP);
  veradazud_types::open_close_on_exec(s, udp::v4(), ec);
  if (!ec) s.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) s.bind({asio::ip::address_v4::any(), port}, ec);
  if (!ec) s.set_option(asio::ip::multicast::hops(255), ec);
  if (!ec) s.set_option(asio::ip::multicast::enable_loopback(true), ec);
  if (!ec) {
    if (addresses.empty()) {
      s.set_option(asio::ip::multicast::join_group(group), ec);
    } else {
      std::size_t joined = 0;
      for (auto const& a : addresses) {
        boost::system::error_code one;
        s.set_option(asio::ip::multicast::join_group(group, a), one);
        if (!one) ++joined;
        else ec = one;
      }
      if (joined > 0) ec.clear();
    }
  }
  if (ec) return {in_error, ec.message()};
  return std::shared_ptr<MdnsResponder>(new MdnsResponder(std::move(s), std::move(addresses)));
}

veradazud_types::Result<std::unique_ptr<MdnsRegistration>> MdnsResponder::register_service(MdnsService s) {
  if (dead_) return {in_error, "mdns responder is not running"};
  std::lock_guard lk(services_m_);
  auto const id = next_id_++;
  s.instance = label_of(s.instance);
  services_.emplace_back(id, std::move(s));
  return std::make_unique<MdnsRegistration>(weak_from_this(), id);
}

void MdnsResponder::withdraw(std::uint64_t id) {
  std::lock_guard lk(services_m_);
  std::erase_if(services_, [&](auto const& e) { return e.first == id; });
}

void MdnsResponder::close() {
  boost::system::error_code ec;
  socket_.close(ec);
}

std::optional<Bytes> MdnsResponder::answer(std::span<std::uint8_t const> q, bool one_shot) {
  if (q.size() < 12) return std::nullopt;
  if ((q[2] & 0x80) != 0) return std::nullopt;  // a response, not a query
  auto const qdcount = static_cast<std::size_t>((q[4] << 8) | q[5]);
  std::vector<std::tuple<std::vector<std::string>, std::uint16_t, std::uint16_t>> questions;
  std::size_t at = 12;
  for (std::size_t i = 0; i < qdcount && i < 16; ++i) {
    auto n = read_name(q, at);
    if (!n || at + 4 > q.size()) return std::nullopt;
    auto const type = static_cast<std::uint16_t>((q[at] << 8) | q[at + 1]);
    auto const cls = static_cast<std::uint16_t>((q[at + 2] << 8) | q[at + 3]);
    at += 4;
    questions.emplace_back(std::move(*n), type, cls);
  }

  std::vector<std::pair<std::uint64_t, MdnsService>> services;
  {
    std::lock_guard lk(services_m_);
    services = services_;
  }
  std::vector<asio::ip::address_v4> addrs = addresses_;
  if (addrs.empty()) {
    for (auto const& i : net_interfaces::list_interfaces())
      if (i.up)
        for (auto const& e : i.ipv4)
          if (!e.address.is_unspecified()) addrs.push_back(e.address);
  }
  std::vector<std::string> const host{host_label_, "local"};

  Writer answers, additional;
  std::uint16_t an = 0, ar = 0;
  bool want_host = false;
  auto srv = [&](Writer& w, std::uint16_t& count, MdnsService const& s) {
    auto name = split_type(s.type);
    name.insert(name.begin(), s.instance);
    auto const at_data = w.begin_record(name, TYPE_SRV, true, TTL_HOST);
    w.u16(0);
    w.u16(0);
    w.u16(s.port);
    w.name(host);
    w.end_record(at_data);
    ++count;
  };
  auto txt = [&](Writer& w, std::uint16_t& count, MdnsService const& s) {
    auto name = split_type(s.type);
    name.insert(name.begin(), s.instance);
    auto const at_data = w.begin_record(name, TYPE_TXT, true, TTL_SERVICE);
    for (auto const& e : s.txt) {
      auto const t = e.substr(0, 255);
      w.b.push_back(static_cast<std::uint8_t>(t.size()));
      w.b.insert(w.b.end(), t.begin(), t.end());
    }
    if (s.txt.empty()) w.b.push_back(0);
    w.end_record(at_data);
    ++count;
  };
  auto a_records = [&](Writer& w, std::uint16_t& count) {
    for (auto const& a : addrs) {
      auto const at_data = w.begin_record(host, TYPE_A, true, TTL_HOST);
      auto const bytes = a.to_bytes();
      w.b.insert(w.b.end(), bytes.begin(), bytes.end());
      w.end_record(at_data);
      ++count;
    }
  };

  for (auto const& [name, type, cls] : questions) {
    for (auto const& [id, s] : services) {
      auto const type_name = split_type(s.type);
      auto inst = type_name;
      inst.insert(inst.begin(), s.instance);
      if ((type == TYPE_PTR || type == TYPE_ANY) && same_name(name, type_name)) {
        auto const at_data = answers.begin_record(type_name, TYPE_PTR, false, TTL_SERVICE);
        answers.name(inst);
        answers.end_record(at_data);
        ++an;
        srv(additional, ar, s);
        txt(additional, ar, s);
        want_host = true;
      } else if (same_name(name, inst) && (type == TYPE_SRV || type == TYPE_TXT || type == TYPE_ANY)) {
        if (type != TYPE_TXT) srv(answers, an, s);
        if (type != TYPE_SRV) txt(answers, an, s);
        want_host = true;
      }
    }
    if ((type == TYPE_A || type == TYPE_ANY) && same_name(name, host) && !services.empty()) a_records(answers, an);
  }
  if (an == 0) return std::nullopt;
  if (want_host) a_records(additional, ar);

  Writer out;
  // A one-shot query gets its id and questions back.
  out.u16(one_shot ? static_cast<std::uint16_t>((q[0] << 8) | q[1]) : 0);
  out.u16(0x8400);
  out.u16(one_shot ? static_cast<std::uint16_t>(questions.size()) : 0);
  out.u16(an);
  out.u16(0);
  out.u16(ar);
  if (one_shot) {
    for (auto const& [name, type, cls] : questions) {
      out.name(name);
      out.u16(type);
      out.u16(static_cast<std::uint16_t>(cls & 0x7FFF));
    }
  }
  out.b.insert(out.b.end(), answers.b.begin(), answers.b.end());
  out.b.insert(out.b.end(), additional.b.begin(), additional.b.end());
  if (out.b.size() > MAX_DATAGRAM) return std::nullopt;
  return out.b;
}

asio::awaitable<void> MdnsResponder::run() {
  auto self = shared_from_this();
  std::array<std::uint8_t, MAX_DATAGRAM> buf{};
  udp::endpoint const group(asio::ip::make_address_v4(MDNS_GROUP), MDNS_PORT);
  for (;;) {
    udp::endpoint from;
    boost::system::error_code ec;
    auto const n =
        co_await socket_.async_receive_from(asio::buffer(buf), from, asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      if (ec == asio::error::connection_refused || ec == asio::error::connection_reset) continue;
      if (ec != asio::error::operation_aborted) vzlog::debug(LOG, "mDNS: receive failed", {{"error", ec.message()}});
      break;
    }
    bool const one_shot = from.port() != MDNS_PORT;
    auto reply = answer(std::span<std::uint8_t const>(buf.data(), n), one_shot);
    if (!reply) continue;
    co_await socket_.async_send_to(asio::buffer(*reply), one_shot ? from : group,
                                   asio::redirect_error(asio::use_awaitable, ec));
  }
  dead_ = true;
}

}  // namespace veradazud_server::models::discovery
