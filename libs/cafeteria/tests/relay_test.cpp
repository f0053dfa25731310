// The cafeteria relay against a loopback double of the ordering cloud: the
// address rule and the frame helpers, the mirror with its money-scale guard,
// the bootstrap, the frames of the cloud (stored, announced, printed at a
// loopback kitchen printer and marked printed), the order lookup with its
// pauses, the back-off of refused connections and the stop.

#include <gtest/gtest.h>

#include <filesystem>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>
#include <nlohmann/json.hpp>

#include "loopback_cloud.hpp"
#include "cafeteria_test_db.hpp"
#include "printer_double.hpp"
#include "veradazud_db/app_settings.hpp"
#include "veradazud_db/cafeteria/queries.hpp"
#include "veradazud_db/db_conn.hpp"
#include "veradazud_db/schema.hpp"
#include "veradazud_server/models/cafeteria/cloud_relay.hpp"
#include "veradazud_server/models/cafeteria/service.hpp"
#include "veradazud_types/types/global_settings.hpp"

namespace {

namespace asio = boost::asio;
namespace relay = veradazud_server::models::cafeteria::cloud_relay;
namespace service = veradazud_server::models::cafeteria::service;
namespace cq = veradazud_db::cafeteria::queries;
namespace caf = veradazud_types::types::cafeteria;
using nlohmann::json;
using vz_loopback_cloud::eventually;
using namespace std::chrono_literals;

template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io;
  auto f = asio::co_spawn(io, std::move(task), asio::use_future);
  io.run();
  return f.get();
}

json order_json(std::string const& id, std::int64_t total = 900) {
  return json{{"id", id},
              {"table_id", "t-1"},
              {"table_code", "A1"},
              {"status", "placed"},
              {"payment_method", "cash"},
              {"payment_status", "pending"},
              {"items",
               json::array({{{"product_id", "p-1"},
                             {"product_name", "Tea"},
                             {"variants", json::array({{{"variant_id", "v"}, {"name", "lemon"}, {"price_delta_minor", 0}}})},
                             {"unit_price_minor", 300},
                             {"qty", 3},
                             {"vat_rate", 0},
                             {"line_total_minor", total},
                             {"note", nullptr}}})},
              {"subtotal_minor", total},
              {"vat_total_minor", 0},
              {"total_minor", total},
              {"currency", "EUR"},
              {"note", nullptr},
              {"customer_phone", nullptr},
              {"created_at", 1700000000}};
}

json table_json(std::string const& id, std::string const& code) {
  return json{{"id", id}, {"code", code}, {"display_name", "Table " + code}, {"qr_token", "q-" + id},
              {"active", true}, {"sort_order", 1}, {"security_code_expires_at", nullptr}, {"seat_count", 4},
              {"size", 2}, {"pos_x", 0}, {"pos_y", 0}, {"shape", "square"}, {"floor_id", nullptr},
              {"state", "idle"}};
}

json menu_json() {
  return json{{"cafe_slug", "cafe"},
              {"cafe_display_name", "Cafe"},
              {"currency", "EUR"},
              {"updated_at", 1},
              {"categories", json::array({{{"id", "c-1"}, {"name", "Drinks"}, {"icon", ""}, {"sort_order", 0},
                                           {"products", json::array()}}})}};
}

// A database file with the schema, the cloud's money scale, a window that
// records every event, and a kitchen printer on loopback.
class Relay : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = file_.db();
    app_ = std::make_shared<relay::RelayApp>();
    app_->db = db_;
    app_->blocking = pool_.get_executor();
    app_->emit = [this](std::string_view name, json const& payload) -> veradazud_types::Result<void> {
      std::lock_guard lk(mu_);
      events_.emplace_back(std::string(name), payload);
      return {};
    };
    auto g = veradazud_types::types::settings::global_settings()->lock();
    saved_ = *g;
    g->cafeteria.enabled = true;
    g->cafeteria.auto_print = true;
    veradazud_types::types::settings::NamedPrinter kitchen;
    kitchen.id = "kitchen";
    kitchen.config.kind = veradazud_types::types::settings::PrinterKind::Tcp;
    kitchen.config.tcp_address = "127.0.0.1";
    kitchen.config.tcp_port = printer_.port();
    g->printers.printers = {kitchen};
    g->printers.assignments.cafeteria_kitchen = "kitchen";
  }
  void TearDown() override {
    {
      auto g = veradazud_types::types::settings::global_settings()->lock();
      *g = saved_;
    }
    pool_.join();
  }
  std::vector<std::pair<std::string, json>> events(std::string const& name) {
    std::lock_guard lk(mu_);
    std::vector<std::pair<std::string, json>> out;
    for (auto const& e : events_)
      if (e.first == name) out.push_back(e);
    return out;
  }
  relay::CafeteriaRelay relay_for(std::string base) { return {std::move(base), "tok-1", app_}; }
  std::int64_t count(std::string const& sql) {
    auto c = db_->get_conn();
    return **c->query_int64(sql);
  }

  vz_cafe_test::CafeDbFile file_;
  std::shared_ptr<veradazud_db::DbConn> db_;
  asio::thread_pool pool_{2};
  std::shared_ptr<relay::RelayApp> app_;
  vz_printer_double::NetworkPrinter printer_;
  std::mutex mu_;
  std::vector<std::pair<std::string, json>> events_;
  veradazud_types::types::settings::Settings saved_;
};

TEST(RelayRules, TheWebSocketAddress) {
  struct Case {
    std::string base;
    std::optional<std::string> want;
  };
  for (auto const& c : std::vector<Case>{
           {"https://cloud.example.com///", "wss://cloud.example.com/v1/cafeteria/relay/ws"},
           {"HTTPS://Cloud.example.com", "wss://Cloud.example.com/v1/cafeteria/relay/ws"},
           {"http://LocalHost:8080/", "ws://LocalHost:8080/v1/cafeteria/relay/ws"},
           {"http://127.0.0.1:9000", "ws://127.0.0.1:9000/v1/cafeteria/relay/ws"},
           {"http://cloud.example.com", std::nullopt},
           {"http://[::1]:80", std::nullopt},
           {"ftp://127.0.0.1", std::nullopt},
           {"cloud.example.com", std::nullopt},
           {"", std::nullopt}}) {
    auto got = relay::CafeteriaRelay{c.base, "t", nullptr}.ws_url();
    if (c.want) {
      ASSERT_TRUE(got) << c.base;
      EXPECT_EQ(*got, *c.want);
    } else {
      ASSERT_FALSE(got) << c.base;
      EXPECT_EQ(got.error(), "cafeteria cloud_api_url must be https:// (or http:// to a loopback host)");
    }
  }
}

TEST(RelayRules, KeepalivesAndPathSegments) {
  struct Case {
    std::string text;
    bool keepalive;
  };
  for (auto const& c : std::vector<Case>{{R"({"type":"ping"})", true},
                                         {R"({"type":"pong","t":1})", true},
                                         {R"({"type":"PING"})", false},
                                         {R"({"kind":"ping"})", false},
                                         {"ping", false},
                                         {R"(["ping"])", false}})
    EXPECT_EQ(relay::is_keepalive_frame(c.text), c.keepalive) << c.text;
  EXPECT_EQ(relay::percent_encode_path("a b/c\xC3\xBC-._~Z9"), "a%20b%2Fc%C3%BC-._~Z9");
  EXPECT_EQ(relay::percent_encode_path(""), "");
}

TEST_F(Relay, TheMoneyScaleGuardKeepsAmountsOutOfAnotherScale) {
  caf::CafeteriaOrder o;
  o.id = "o-1";
  o.total_minor = 900;
  ASSERT_TRUE(service::persist_order(*db_, o));
  {
    auto c = db_->get_conn();
    ASSERT_TRUE(veradazud_db::app_settings::set_i64(*c, "pricing.fraction_digits", 0));
  }
  o.total_minor = 1;
  auto refused = service::persist_order(*db_, o);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cafeteria relay money scale mismatch: cloud=2 local=0");
  EXPECT_FALSE(service::apply_menu_snapshot(*db_, caf::CafeteriaMenu{}));
  EXPECT_EQ(count("SELECT total_minor FROM cafeteria_orders WHERE id = 'o-1'"), 900);
  // Statuses and payment marks carry no amounts.
  ASSERT_TRUE(service::apply_status_change(*db_, "o-1", caf::CafeteriaOrderStatus::Confirmed));
  EXPECT_EQ(*service::apply_payment_paid(*db_, "o-1", std::nullopt), true);
  {
    auto c = db_->get_conn();
    ASSERT_TRUE(veradazud_db::app_settings::delete_(*c, "pricing.fraction_digits"));
  }
  EXPECT_EQ(service::persist_order(*db_, o).error(), "cafeteria relay money scale is not authoritative");
  {
    // A change of scale in progress refuses at once instead of waiting.
    auto change = veradazud_server::money::money_scale_transition_lock().write_blocking();
    EXPECT_EQ(service::persist_order(*db_, o).error(), "cafeteria relay paused for money scale transition");
  }
}

TEST_F(Relay, BootstrapMirrorsTheMenuAndTheReadableTables) {
  vz_loopback_cloud::LoopbackCloud cloud;
  cloud.serve_http("/v1/cafeteria/relay/bootstrap", 200,
                   json{{"menu", menu_json()}, {"tables", json::array({5, table_json("t-2", "B2")})}}.dump());
  auto const r_relay = relay_for(cloud.base_url() + "//");
  auto r = run(r_relay.sync_bootstrap());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(count("SELECT COUNT(*) FROM cafeteria_tables WHERE id = 't-2'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cafeteria_categories"), 1);
  ASSERT_EQ(cloud.requests().size(), 1u);
  EXPECT_EQ(cloud.requests()[0].target, "/v1/cafeteria/relay/bootstrap");
  EXPECT_EQ(cloud.requests()[0].authorization, "Bearer tok-1");
}

TEST_F(Relay, FramesAreStoredAnnouncedPrintedAndBadOnesSkipped) {
  vz_loopback_cloud::LoopbackCloud cloud;
  cloud.serve_http("/v1/cafeteria/relay/bootstrap", 200,
                   json{{"menu", menu_json()}, {"tables", json::array({table_json("t-1", "A1")})}}.dump());
  asio::thread_pool relay_pool(1);
  auto handle = relay::spawn(relay_for(cloud.base_url()), relay_pool.get_executor());
  ASSERT_TRUE(eventually([&] { return cloud.connections() == 1; }));
  ASSERT_TRUE(eventually([&] { return relay::current_relay_state() == json{{"state", "connected"}}; }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM cafeteria_tables"), 1);
  EXPECT_EQ(cloud.requests().back().authorization, "Bearer tok-1");

  // Bad frames first: none stops the relay.
  for (auto const& bad : {std::string("not json"), std::string(R"({"payload":{}})"),
                          std::string(R"({"type":"order_status_changed","payload":{"order_id":"o-1","status":"lost"}})"),
                          std::string(R"({"type":"pong"})")})
    cloud.send(bad);
  auto const placed = json{{"type", "order_placed"}, {"payload", {{"order_id", "o-1"}, {"order", order_json("o-1")}}}};
  cloud.send(placed.dump());
  ASSERT_TRUE(eventually([&] { return events("cafeteria_order_placed").size() == 1; }));
  EXPECT_EQ(events("cafeteria_order_placed")[0].second["id"], "o-1");
  EXPECT_EQ(count("SELECT total_minor FROM cafeteria_orders WHERE id = 'o-1'"), 900);
  auto jobs = printer_.jobs(1);
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_TRUE(eventually([&] { return count("SELECT COUNT(*) FROM cafeteria_orders WHERE printed_at IS NOT NULL") == 1; }));

  // The same frame again: one mirrored order, a second slip.
  cloud.send(placed.dump());
  ASSERT_TRUE(eventually([&] { return events("cafeteria_order_placed").size() == 2; }));
  EXPECT_EQ(printer_.jobs(2).size(), 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cafeteria_orders"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM cafeteria_order_items"), 1);

  cloud.send(R"({"type":"order_status_changed","payload":{"order_id":"o-1","status":"ready"}})");
  ASSERT_TRUE(eventually([&] { return events("cafeteria_order_status_changed").size() == 1; }));
  EXPECT_EQ(events("cafeteria_order_status_changed")[0].second, (json{{"order_id", "o-1"}, {"status", "ready"}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM cafeteria_orders WHERE status = 'ready'"), 1);
  cloud.send(R"({"type":"table_code_rotated","payload":{"table_id":7}})");
  cloud.send(R"({"type":"table_qr_rotated"})");
  ASSERT_TRUE(eventually([&] { return events("cafeteria_tables_changed").size() == 2; }));
  EXPECT_TRUE(events("cafeteria_table_code_rotated").empty());
  EXPECT_EQ(events("cafeteria_tables_changed")[1].second, nullptr);

  // An announced order without its content is looked up: three tries with
  // pauses of 150 ms and 300 ms, its id percent-encoded.
  cloud.send(R"({"type":"order_placed","payload":{"order_id":"a/b c"}})");
  auto lookups = [&] {
    std::vector<vz_loopback_cloud::LoopbackCloud::Request> out;
    for (auto const& r : cloud.requests())
      if (r.target.starts_with("/v1/cafeteria/relay/orders/")) out.push_back(r);
    return out;
  };
  ASSERT_TRUE(eventually([&] { return lookups().size() == 3; }));
  auto const l = lookups();
  EXPECT_EQ(l[0].target, "/v1/cafeteria/relay/orders/a%2Fb%20c");
  EXPECT_GE(l[1].at - l[0].at, 150ms);
  EXPECT_GE(l[2].at - l[1].at, 300ms);
  // A lookup that finds it stores it.
  cloud.serve_http("/v1/cafeteria/relay/orders/o-2", 200, json{{"order", order_json("o-2", 450)}}.dump());
  cloud.send(R"({"type":"order_placed","payload":{"order_id":"o-2"}})");
  ASSERT_TRUE(eventually([&] { return events("cafeteria_order_placed").size() == 3; }));
  EXPECT_EQ(count("SELECT total_minor FROM cafeteria_orders WHERE id = 'o-2'"), 450);

  auto const stop_at = std::chrono::steady_clock::now();
  run(handle.shutdown());
  EXPECT_LT(std::chrono::steady_clock::now() - stop_at, 5s);
  EXPECT_EQ(relay::current_relay_state(), (json{{"state", "idle"}}));
  EXPECT_TRUE(eventually([&] { return cloud.closed_by_peer(); }));
}

TEST_F(Relay, RefusedConnectionsBackOffTwoToSixtySecondsAndAStopEndsTheWait) {
  // A port that nobody listens on.
  std::uint16_t dead_port = 0;
  {
    asio::io_context io;
    asio::ip::tcp::acceptor a(io, {asio::ip::make_address_v4("127.0.0.1"), 0});
    dead_port = a.local_endpoint().port();
  }
  relay::RelayTimings t;
  t.wait_scale = 0.001;  // the reported waits stay in seconds; the test waits milliseconds
  asio::thread_pool relay_pool(1);
  auto handle = relay::spawn(relay_for("http://127.0.0.1:" + std::to_string(dead_port)), relay_pool.get_executor(), t);
  ASSERT_TRUE(eventually([&] { return events("cafeteria_relay_status").size() >= 16; }, 10000ms));
  std::vector<std::uint64_t> waits;
  for (auto const& [name, payload] : events("cafeteria_relay_status"))
    if (payload["state"] == "disconnected") {
      waits.push_back(payload["reconnect_in_secs"].get<std::uint64_t>());
      EXPECT_FALSE(payload["error"].get<std::string>().empty());
    }
  ASSERT_GE(waits.size(), 7u);
  EXPECT_EQ(std::vector<std::uint64_t>(waits.begin(), waits.begin() + 7),
            (std::vector<std::uint64_t>{2, 4, 8, 16, 32, 60, 60}));
  run(handle.shutdown());
  EXPECT_EQ(relay::current_relay_state(), (json{{"state", "idle"}}));
}

}  // namespace
