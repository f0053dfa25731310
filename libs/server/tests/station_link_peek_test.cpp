// The message code read from an envelope's payload without decoding the
// message: what the station link uses to keep large reports off its thread.

#include <gtest/gtest.h>

#include "veradazud_server/models/server/link/station_link.hpp"
#include "veradazud_types/types/client_server/station_reports.hpp"

namespace srv = veradazud_server::models::server;
namespace cs = veradazud_types::types::client_server;

namespace {

srv::Bytes envelope_of(srv::Command cmd) {
  srv::ClientServerData d;
  d.id = "req-1";
  d.t = 1700000000;
  d.client_info.version = "1.2.3";
  d.client_info.protocol = "1.0.1+auth1";
  d.client_info.protocol_password = "key";
  d.client_info.hostname = "pc-7";
  d.client_info.mac = "02:00:00:00:00:07";
  d.cmd = std::move(cmd);
  return srv::encode_client_data(d);
}

}  // namespace

TEST(StationLinkPeek, ReadsTheCodeOfAWholeMessageAndNothingOfABrokenOne) {
  cs::AppUsageBatchPayload batch;
  batch.entries.resize(50);
  auto const ping = envelope_of(srv::Command{cs::command::Ping{}});
  auto const usage = envelope_of(srv::Command{cs::command::AppUsageBatch{batch}});
  EXPECT_EQ(srv::peek_command_code(ping), cs::code_of<cs::command::Ping>());
  EXPECT_EQ(srv::peek_command_code(usage), cs::code_of<cs::command::AppUsageBatch>());
  // The code is known as soon as the bytes before the message are whole.
  auto const head = std::span<std::uint8_t const>(usage).first(usage.size() - 10);
  EXPECT_EQ(srv::peek_command_code(head), cs::code_of<cs::command::AppUsageBatch>());
  // Cut inside the identity block, empty, or not an envelope at all: none.
  EXPECT_EQ(srv::peek_command_code(std::span<std::uint8_t const>(ping).first(12)), std::nullopt);
  EXPECT_EQ(srv::peek_command_code({}), std::nullopt);
  std::vector<std::uint8_t> const junk(64, 0xFF);
  EXPECT_EQ(srv::peek_command_code(junk), std::nullopt);
}
