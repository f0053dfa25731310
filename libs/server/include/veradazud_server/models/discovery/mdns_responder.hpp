#pragma once
// A small multicast-DNS responder (RFC 6762 / DNS-SD, RFC 6763) for the one
// service the server announces. It joins 224.0.0.251 on UDP 5353 and answers
// questions for the service type (PTR), the instance (SRV, TXT) and the host
// name (A). A query sent from another port than 5353 (a one-shot query) is
// answered directly to its sender with its id and question echoed; others
// are answered to the group. No probing or conflict handling: the instance
// name is the cafe's and the host label is this machine's.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>

#include "veradazud_types/result.hpp"

namespace veradazud_server::models::discovery {

inline constexpr std::uint16_t MDNS_PORT = 5353;
inline constexpr char MDNS_GROUP[] = "224.0.0.251";

struct MdnsService {
  std::string type;      // "_veradazud._tcp"
  std::string instance;  // the cafe name
  std::uint16_t port = 0;
  std::vector<std::string> txt;
};

class MdnsResponder;

// Dropping a registration withdraws the service.
class MdnsRegistration {
 public:
  MdnsRegistration(std::weak_ptr<MdnsResponder> owner, std::uint64_t id) : owner_(std::move(owner)), id_(id) {}
  ~MdnsRegistration();
  MdnsRegistration(MdnsRegistration const&) = delete;
  MdnsRegistration& operator=(MdnsRegistration const&) = delete;

 private:
  std::weak_ptr<MdnsResponder> owner_;
  std::uint64_t id_;
};

class MdnsResponder : public std::enable_shared_from_this<MdnsResponder> {
 public:
  // Binds UDP `port` on every interface and joins the group on each of
  // `addresses` (every interface when the list is empty).
  static veradazud_types::Result<std::shared_ptr<MdnsResponder>> create(
      boost::asio::any_io_executor ex, std::vector<boost::asio::ip::address_v4> addresses,
      std::uint16_t port = MDNS_PORT);
  // The background task: answers queries until the socket fails or closes.
  boost::asio::awaitable<void> run();
  // Registers a service; fails once the background task has died.
  veradazud_types::Result<std::unique_ptr<MdnsRegistration>> register_service(MdnsService s);
  void close();
  bool dead() const { return dead_; }

  // The answer to one query datagram from a sender on `from_port`, if any
  // (exposed for the tests of the record layout).
  std::optional<std::vector<std::uint8_t>> answer(std::span<std::uint8_t const> query, bool one_shot);

  // The responder's own lock (held while registering).
  std::mutex mutex;

 private:
  friend class MdnsRegistration;
  MdnsResponder(boost::asio::ip::udp::socket s, std::vector<boost::asio::ip::address_v4> a);
  void withdraw(std::uint64_t id);

  boost::asio::ip::udp::socket socket_;
  std::vector<boost::asio::ip::address_v4> addresses_;
  std::string host_label_;
  std::mutex services_m_;
  std::vector<std::pair<std::uint64_t, MdnsService>> services_;
  std::uint64_t next_id_ = 1;
  std::atomic<bool> dead_{false};
};

}  // namespace veradazud_server::models::discovery
