// The power links of consoles and TVs on a real database file: upserts that
// keep the pairing, the sealed secret that only get_power_credential hands
// out, lenient reading of stored texts, observations and the event history.
#include <gtest/gtest.h>

#include "console_store_support.hpp"
#include "veradazud_db/consoles/power_queries.hpp"
#include "veradazud_types/time.hpp"

namespace {

namespace pq = veradazud_db::consoles::power_queries;
namespace gen = veradazud_types::types::general;
using gen::ConsolePowerRole;
using gen::ConsolePowerState;
using vz_test::count_of;
using vz_test::must;

class PowerLinks : public ::testing::Test {
 protected:
  PowerLinks() : id_(static_cast<std::uint32_t>(vz_test::add_console_row(db_.c(), "C1"))) {}
  veradazud_db::Connection& c() { return db_.c(); }
  std::int64_t id64() const { return id_; }

  pq::PowerLinkInput input(std::string host = "host-1") {
    pq::PowerLinkInput in;
    in.protocol = gen::ConsolePowerProtocol::Xbox;
    in.host_id = std::move(host);
    in.host_name = "Living room";
    in.host_type = gen::PsHostType::Ps5;
    in.ip_address = "10.0.0.5";
    in.mac_address = "AA:BB";
    in.input_id = "HDMI1";
    return in;
  }

  vz_test::SettlementDb db_;
  std::uint32_t id_;
};

TEST_F(PowerLinks, AnUpsertKeepsMacInputSecretAndPairingButClearsAnAbsentAddress) {
  auto first = pq::upsert_power_link(c(), id_, ConsolePowerRole::Console, input());
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->protocol, gen::ConsolePowerProtocol::Xbox);
  EXPECT_EQ(first->host_type, gen::PsHostType::Ps5);
  EXPECT_FALSE(first->paired);
  EXPECT_EQ(first->last_power_state, ConsolePowerState::Unpaired);
  EXPECT_EQ(count_of(c(), "SELECT COUNT(*) FROM console_power_links WHERE host_type = 'PS5'"), 1);

  ASSERT_TRUE(pq::set_power_credential(c(), id_, ConsolePowerRole::Console, "sealed-1"));
  auto paired = pq::get_power_link(c(), id_, ConsolePowerRole::Console);
  ASSERT_TRUE(paired && *paired);
  ASSERT_TRUE((*paired)->paired_at);

  auto again_in = input("host-2");
  again_in.mac_address.reset();
  again_in.input_id.reset();
  again_in.ip_address.reset();
  again_in.host_type.reset();
  auto again = pq::upsert_power_link(c(), id_, ConsolePowerRole::Console, again_in);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(again->host_id, "host-2");
  EXPECT_EQ(again->mac_address, "AA:BB");
  EXPECT_EQ(again->input_id, "HDMI1");
  EXPECT_FALSE(again->ip_address);
  EXPECT_FALSE(again->host_type);
  EXPECT_TRUE(again->paired);
  EXPECT_EQ(again->paired_at, (*paired)->paired_at);
  EXPECT_EQ(*pq::get_power_credential(c(), id_, ConsolePowerRole::Console), "sealed-1");

  // The record and its JSON never carry the secret.
  auto const json = gen::console_power_link_json(*again);
  EXPECT_EQ(json.find("sealed-1"), std::string::npos);
  EXPECT_EQ(json.find("credential"), std::string::npos);
  EXPECT_EQ(json.rfind(R"({"id":)", 0), 0u) << json;
  EXPECT_NE(json.find(R"("role":"Console","protocol":"Xbox","host_id":"host-2")"), std::string::npos) << json;
}

TEST_F(PowerLinks, CredentialsOfUnpairedOrMissingLinks) {
  ASSERT_TRUE(pq::upsert_power_link(c(), id_, ConsolePowerRole::Console, input()));
  must(c().exec("UPDATE console_power_links SET credential_encrypted = 'left-over'"));
  auto none = pq::get_power_credential(c(), id_, ConsolePowerRole::Console);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);

  auto replaced = pq::replace_power_credential(c(), id_, ConsolePowerRole::Console, "new");
  ASSERT_FALSE(replaced);
  EXPECT_EQ(replaced.error(), "consoles.power.error.notPaired");
  EXPECT_EQ(count_of(c(), "SELECT COUNT(*) FROM console_power_links WHERE credential_encrypted = 'left-over'"), 1);

  auto missing = pq::set_power_credential(c(), id_, ConsolePowerRole::Display, "x");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "power_link_not_found");

  ASSERT_TRUE(pq::set_power_credential(c(), id_, ConsolePowerRole::Console, "s1"));
  must(c().exec("UPDATE console_power_links SET paired_at = 42"));
  ASSERT_TRUE(pq::replace_power_credential(c(), id_, ConsolePowerRole::Console, "s2"));
  EXPECT_EQ(*pq::get_power_credential(c(), id_, ConsolePowerRole::Console), "s2");
  EXPECT_EQ((*pq::get_power_link(c(), id_, ConsolePowerRole::Console))->paired_at, 42);
}

TEST_F(PowerLinks, UnknownStoredTextsReadAsTheirFallbacks) {
  struct Case {
    char const* column;
    char const* text;
    void (*check)(gen::ConsolePowerLink const&);
  };
  Case const cases[] = {
      {"protocol", "zigbee", [](auto const& l) { EXPECT_EQ(l.protocol, gen::ConsolePowerProtocol::PlayStation); }},
      {"protocol", "smart_plug", [](auto const& l) { EXPECT_EQ(l.protocol, gen::ConsolePowerProtocol::SmartPlug); }},
      {"last_power_state", "Sleeping", [](auto const& l) { EXPECT_EQ(l.last_power_state, ConsolePowerState::Unpaired); }},
      {"last_power_state", "StandbyFailed",
       [](auto const& l) { EXPECT_EQ(l.last_power_state, ConsolePowerState::StandbyFailed); }},
      {"host_type", "ps4", [](auto const& l) { EXPECT_EQ(l.host_type, gen::PsHostType::Ps4); }},
      {"host_type", "PS3", [](auto const& l) { EXPECT_FALSE(l.host_type); }},
      {"role", "tv", [](auto const& l) { EXPECT_EQ(l.role, ConsolePowerRole::Console); }},
  };
  ASSERT_TRUE(pq::upsert_power_link(c(), id_, ConsolePowerRole::Console, input()));
  for (auto const& k : cases) {
    must(c().exec("UPDATE console_power_links SET " + std::string(k.column) + " = ?1", std::string(k.text)));
    auto links = pq::get_console_power_links(c(), id_);
    ASSERT_TRUE(links) << links.error();
    ASSERT_EQ(links->size(), 1u);
    SCOPED_TRACE(std::string(k.column) + "=" + k.text);
    k.check(links->front());
    must(c().exec("UPDATE console_power_links SET role = 'console'"));
  }
  must(c().exec("INSERT INTO console_power_events (console_id, kind) VALUES (?1, 'boot')", id64()));
  auto events = pq::get_power_events(c(), id_, 10);
  ASSERT_TRUE(events);
  ASSERT_EQ(events->size(), 1u);
  EXPECT_EQ(events->front().kind, gen::ConsolePowerEventKind::Discovery);
}

TEST_F(PowerLinks, ObservationsAndErrors) {
  ASSERT_TRUE(pq::upsert_power_link(c(), id_, ConsolePowerRole::Console, input()));
  auto link = [&] { return **pq::get_power_link(c(), id_, ConsolePowerRole::Console); };

  ASSERT_TRUE(pq::set_power_error(c(), id_, ConsolePowerRole::Console, ConsolePowerState::StandbyFailed, "e1"));
  ASSERT_TRUE(pq::set_power_error_reason(c(), id_, ConsolePowerRole::Console, "e2"));
  EXPECT_EQ(link().last_power_state, ConsolePowerState::Unreachable);
  EXPECT_EQ(link().last_error, "e2");

  ASSERT_TRUE(pq::update_power_observation(c(), id_, ConsolePowerRole::Console, ConsolePowerState::Online,
                                           std::string("Game"), std::string("CUSA1"), std::nullopt));
  EXPECT_EQ(link().ip_address, "10.0.0.5");
  EXPECT_EQ(link().last_app_name, "Game");
  EXPECT_FALSE(link().last_error);
  EXPECT_TRUE(link().last_seen_at);
  ASSERT_TRUE(pq::set_power_error_reason(c(), id_, ConsolePowerRole::Console, "e3"));
  EXPECT_EQ(link().last_power_state, ConsolePowerState::Online);

  // Without the flag an unchanged state writes nothing.
  must(c().exec("UPDATE console_power_links SET updated_at = 5"));
  ASSERT_TRUE(pq::update_power_state_only(c(), id_, ConsolePowerRole::Console, ConsolePowerState::Online, false));
  EXPECT_EQ(link().updated_at, 5);
  EXPECT_EQ(link().last_error, "e3");
  ASSERT_TRUE(pq::update_power_state_only(c(), id_, ConsolePowerRole::Console, ConsolePowerState::Standby, false));
  EXPECT_GT(link().updated_at, 5);
  EXPECT_EQ(link().last_error, "e3");
  ASSERT_TRUE(pq::update_power_state_only(c(), id_, ConsolePowerRole::Console, ConsolePowerState::Standby, true));
  EXPECT_FALSE(link().last_error);

  ASSERT_TRUE(pq::touch_power_link_seen(c(), id_, ConsolePowerRole::Console, false, std::string("10.0.0.9")));
  EXPECT_EQ(link().ip_address, "10.0.0.9");
}

TEST_F(PowerLinks, ListsDeletesAndTheForeignKey) {
  auto const other = static_cast<std::uint32_t>(vz_test::add_console_row(c(), "C0"));
  ASSERT_TRUE(pq::upsert_power_link(c(), id_, ConsolePowerRole::Display, input("tv")));
  ASSERT_TRUE(pq::upsert_power_link(c(), id_, ConsolePowerRole::Console, input("ps")));
  ASSERT_TRUE(pq::upsert_power_link(c(), other, ConsolePowerRole::Console, input("ps2")));
  auto all = pq::get_power_links(c());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ((*all)[0].host_id, "ps");
  EXPECT_EQ((*all)[1].host_id, "tv");
  EXPECT_EQ((*all)[2].host_id, "ps2");

  ASSERT_TRUE(pq::delete_power_link(c(), id_, ConsolePowerRole::Display));
  EXPECT_EQ(pq::get_console_power_links(c(), id_)->size(), 1u);
  ASSERT_TRUE(pq::upsert_power_link(c(), id_, ConsolePowerRole::Display, input("tv")));
  ASSERT_TRUE(pq::delete_power_link(c(), id_, std::nullopt));
  EXPECT_TRUE(pq::get_console_power_links(c(), id_)->empty());
  EXPECT_EQ(pq::get_console_power_links(c(), other)->size(), 1u);

  auto orphan = pq::upsert_power_link(c(), 4242, ConsolePowerRole::Console, input());
  ASSERT_FALSE(orphan);
  EXPECT_NE(orphan.error().find("FOREIGN KEY"), std::string::npos) << orphan.error();
}

TEST_F(PowerLinks, EventsNewestFirstWithinTheLimitAndPruning) {
  auto const now = veradazud_types::time::now_secs();
  for (auto age_days : {91, 89, 1}) {
    must(c().exec("INSERT INTO console_power_events (console_id, kind, success, created_at) VALUES (?1, 'wake', 1, ?2)",
                  id64(), now - std::int64_t{age_days} * 86400));
  }
  ASSERT_TRUE(pq::log_power_event(c(), id_, gen::ConsolePowerEventKind::Pairing, false, "manual",
                                  std::string("consoles.power.error.notPaired"), std::nullopt));
  EXPECT_TRUE(pq::get_power_events(c(), id_, 0)->empty());
  auto two = pq::get_power_events(c(), id_, 2);
  ASSERT_TRUE(two);
  ASSERT_EQ(two->size(), 2u);
  EXPECT_EQ((*two)[0].kind, gen::ConsolePowerEventKind::Pairing);
  EXPECT_FALSE((*two)[0].success);
  EXPECT_EQ((*two)[0].detail_key, "consoles.power.error.notPaired");
  EXPECT_GT((*two)[0].created_at, (*two)[1].created_at);

  auto pruned = pq::prune_power_events(c(), 90);
  ASSERT_TRUE(pruned);
  EXPECT_EQ(*pruned, 1u);
  EXPECT_EQ(count_of(c(), "SELECT COUNT(*) FROM console_power_events"), 3);
}

}  // namespace
