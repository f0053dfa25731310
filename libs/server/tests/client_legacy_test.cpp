// The registry of older-protocol stations: announcements, going offline,
// the post-paid mark, the sorted lists and the record's JSON form.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "veradazud_server/models/client_legacy.hpp"
#include "veradazud_types/json_codec.hpp"

namespace {

namespace cl = veradazud_server::models::client_legacy;

// The numbers are fixed so that a test varies only names and addresses. An empty string stands for
// something the station did not say, which is why user and version default to empty.
cl::LegacyAnnouncement announce(std::string host, std::string ip, std::string user = "", std::string version = "") {
  cl::LegacyAnnouncement a;
  a.hostname = std::move(host);
  a.ip = std::move(ip);
  a.user = std::move(user);
  a.version = std::move(version);
  a.status = 2;
  a.remain_time = 600;
  a.used_time = 30;
  a.start_time = 1700000000.5;
  a.account_type = 1;
  return a;
}

}  // namespace

TEST(ClientLegacyStore, AnnouncementsKeepWhatTheyDoNotSayAndRefuseAnAddressChangeWhileOnline) {
  cl::ClientLegacyStore s;
  EXPECT_TRUE(s.upsert_full("aa", announce("pc-1", "10.0.0.1", "ana", "4.2")));
  // False because the MAC already has a record; the call before returned true for creating it. The
  // four empty strings must leave the stored texts as they were.
  EXPECT_FALSE(s.upsert_full("aa", announce("", "", "", "")));
  auto r = s.get_by_mac("aa");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->hostname, "pc-1");
  EXPECT_EQ(r->user, "ana");
  EXPECT_EQ(r->version, "4.2");
  EXPECT_EQ(r->ip, "10.0.0.1");
  EXPECT_TRUE(r->online);
  EXPECT_EQ(r->remain_time, 600);
  EXPECT_GT(r->last_seen_unix, 0);

  // Another PC claiming the MAC while the station is online keeps the address.
  s.upsert_full("aa", announce("", "10.0.0.99"));
  EXPECT_EQ(s.get_by_mac("aa")->ip, "10.0.0.1");
  s.mark_offline("aa");
  EXPECT_FALSE(s.get_by_mac("aa")->online);
  s.upsert_full("aa", announce("", "10.0.0.99"));
  EXPECT_EQ(s.get_by_mac("aa")->ip, "10.0.0.99");

  // Post-paid is the server's own mark: announcements leave it.
  s.set_postpaid("aa", true);
  s.upsert_full("aa", announce("", ""));
  EXPECT_TRUE(s.get_by_mac("aa")->is_postpaid);
  // No record exists for this MAC. Both calls must pass over it quietly, since creating one would
  // list a station that never announced itself.
  s.set_postpaid("zz", true);
  s.mark_offline("zz");
  EXPECT_FALSE(s.get_by_mac("zz"));
}

TEST(ClientLegacyStore, ListsAreSortedByMacAndTheRecordKeepsItsKeyOrder) {
  cl::ClientLegacyStore s;
  for (auto const* mac : {"cc", "aa", "bb"}) s.upsert_full(mac, announce("pc", "10.0.0.1"));
  // Going offline takes the station out of online_macs but not out of list, which still returns
  // three records.
  s.mark_offline("bb");
  EXPECT_EQ(s.online_macs(), (std::vector<std::string>{"aa", "cc"}));
  auto const all = s.list();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].mac, "aa");
  EXPECT_EQ(all[2].mac, "cc");

  // The ordered variant keeps keys in the order the encoder wrote them. A plain nlohmann::json
  // would sort them, and the comparison below could no longer see the encoder's order.
  nlohmann::ordered_json j;
  veradazud_types::json_codec::encode(j, all[0]);
  std::vector<std::string> keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"mac", "hostname", "ip", "user", "version", "last_seen_unix", "online",
                                             "status", "remain_time", "used_time", "start_time", "account_type",
                                             "is_postpaid"}));
}
