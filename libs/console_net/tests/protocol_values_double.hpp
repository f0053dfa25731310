#pragma once
// Protocol values of the tests' own: every table and key filled from a
// seeded generator, so client and console doubles share them without the
// real ones.

#include <random>

#include "veradazud_console_net/remoteplay/protocol_values.hpp"

namespace vz_console_doubles {

inline veradazud_console_net::remoteplay::ProtocolValues made_up_values(unsigned seed) {
  std::mt19937 gen(seed);
  auto fill = [&](auto& a) {
    for (auto& b : a) b = static_cast<std::uint8_t>(gen());
  };
  veradazud_console_net::remoteplay::ProtocolValues v;
  for (auto& k : v.iv_keys) fill(k);
  fill(v.padding_input_mask), fill(v.padding_addend), fill(v.padding_output_mask);
  for (auto& t : v.padding_tables) fill(t);
  for (auto& t : v.padding_addends) fill(t);
  fill(v.registration_pin_mask), fill(v.registration_fixed);
  for (auto& t : v.registration_tables) fill(t);
  fill(v.session_addend), fill(v.session_mask);
  for (auto& t : v.session_tables) fill(t);
  for (auto& t : v.session_addends) fill(t);
  fill(v.nonce_addend), fill(v.nonce_mask);
  for (auto& t : v.nonce_tables) fill(t);
  for (auto& t : v.nonce_addends) fill(t);
  v.client_device_id = "0102030405060708090a";
  v.client_type = std::string(64, 'c');
  return v;
}

}  // namespace vz_console_doubles
