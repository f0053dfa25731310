#pragma once
// The deployment's console protocol values file as the console tests' doubles
// need it: the tests' own made-up Remote Play values, with any further keys
// (the webOS manifest's texts) from `extra`, written owner-only as the
// deployment would.

#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "veradazud_console_net/remoteplay/protocol_values.hpp"

namespace console_test_values {

inline void write_protocol_values(std::filesystem::path const& folder,
                                  veradazud_console_net::remoteplay::ProtocolValues const& v,
                                  nlohmann::json const& extra = nlohmann::json::object()) {
  auto hex = [](auto const& bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
      out.push_back(DIGITS[b >> 4]);
      out.push_back(DIGITS[b & 0xf]);
    }
    return out;
  };
  nlohmann::json j = {{"iv_keys", nlohmann::json::array()}};
  for (auto const& k : v.iv_keys) j["iv_keys"].push_back(hex(k));
  j["padding_input_mask"] = hex(v.padding_input_mask);
  j["padding_addend"] = hex(v.padding_addend);
  j["padding_output_mask"] = hex(v.padding_output_mask);
  j["registration_pin_mask"] = hex(v.registration_pin_mask);
  j["registration_fixed"] = hex(v.registration_fixed);
  j["session_addend"] = hex(v.session_addend);
  j["session_mask"] = hex(v.session_mask);
  j["nonce_addend"] = hex(v.nonce_addend);
  j["nonce_mask"] = hex(v.nonce_mask);
  char const* const family[] = {"ps4", "ps5"};
  for (std::size_t f = 0; f < 2; ++f) {
    std::string const s = std::string("_") + family[f];
    j["padding_table" + s] = hex(v.padding_tables[f]);
    j["padding_addend" + s] = hex(v.padding_addends[f]);
    j["registration_table" + s] = hex(v.registration_tables[f]);
    j["session_table" + s] = hex(v.session_tables[f]);
    j["session_addend" + s] = hex(v.session_addends[f]);
    j["nonce_table" + s] = hex(v.nonce_tables[f]);
    j["nonce_addend" + s] = hex(v.nonce_addends[f]);
  }
  j["client_device_id"] = v.client_device_id;
  j["client_type"] = v.client_type;
  for (auto const& [key, value] : extra.items()) j[key] = value;
  std::filesystem::create_directories(folder);
  auto const path = folder / veradazud_console_net::remoteplay::PROTOCOL_VALUES_FILE;
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << j.dump();
  }
  std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

}  // namespace console_test_values
