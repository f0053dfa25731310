#include "veradazud_console_net/remoteplay/protocol_values.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "text.hpp"

namespace veradazud_console_net::remoteplay {

using error::ConsoleNetError;

namespace {

template <std::size_t N>
bool read_hex(nlohmann::json const& j, std::array<std::uint8_t, N>& out) {
  if (!j.is_string()) return false;
  auto const bytes = text::from_hex(j.get_ref<std::string const&>());
  if (!bytes || bytes->size() != N) return false;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return true;
}

}  // namespace

boost::system::result<ProtocolValues, ConsoleNetError> protocol_values_from_json(std::string_view text) {
  auto const j = nlohmann::json::parse(text, nullptr, false);
  if (!j.is_object()) return error::malformed("protocol values: not a JSON object");
  ProtocolValues v;
  std::string bad;
  auto take = [&](char const* name, auto& out) {
    if (!bad.empty()) return;
    auto const it = j.find(name);
    if (it == j.end() || !read_hex(*it, out)) bad = name;
  };
  auto const ivs = j.find("iv_keys");
  if (ivs == j.end() || !ivs->is_array() || ivs->size() != 4) {
    bad = "iv_keys";
  } else {
    for (std::size_t i = 0; i < 4 && bad.empty(); ++i)
      if (!read_hex((*ivs)[i], v.iv_keys[i])) bad = "iv_keys";
  }
  take("padding_input_mask", v.padding_input_mask);
  take("padding_addend", v.padding_addend);
  take("padding_output_mask", v.padding_output_mask);
  take("padding_table_ps4", v.padding_tables[0]);
  take("padding_table_ps5", v.padding_tables[1]);
  take("padding_addend_ps4", v.padding_addends[0]);
  take("padding_addend_ps5", v.padding_addends[1]);
  take("registration_pin_mask", v.registration_pin_mask);
  take("registration_fixed", v.registration_fixed);
  take("registration_table_ps4", v.registration_tables[0]);
  take("registration_table_ps5", v.registration_tables[1]);
  take("session_addend", v.session_addend);
  take("session_mask", v.session_mask);
  take("session_table_ps4", v.session_tables[0]);
  take("session_table_ps5", v.session_tables[1]);
  take("session_addend_ps4", v.session_addends[0]);
  take("session_addend_ps5", v.session_addends[1]);
  take("nonce_addend", v.nonce_addend);
  take("nonce_mask", v.nonce_mask);
  take("nonce_table_ps4", v.nonce_tables[0]);
  take("nonce_table_ps5", v.nonce_tables[1]);
  take("nonce_addend_ps4", v.nonce_addends[0]);
  take("nonce_addend_ps5", v.nonce_addends[1]);
  for (char const* name : {"client_device_id", "client_type"}) {
    if (!bad.empty()) break;
    auto const it = j.find(name);
    if (it == j.end() || !it->is_string() || it->get_ref<std::string const&>().empty()) bad = name;
  }
  if (!bad.empty()) return error::malformed("protocol values: missing or ill-formed \"" + bad + "\"");
  v.client_device_id = j["client_device_id"].get<std::string>();
  v.client_type = j["client_type"].get<std::string>();
  return v;
}

boost::system::result<ProtocolValues, ConsoleNetError> load_protocol_values(
    std::filesystem::path const& config_folder) {
  std::filesystem::path path = config_folder / PROTOCOL_VALUES_FILE;
  if (char const* env = std::getenv(PROTOCOL_VALUES_ENV); env != nullptr && *env != '\0') path = env;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return error::io("protocol values: " + path.string() + " is missing");
  // They prove the server to the consoles: a copy anyone on the PC can read
  // is refused rather than used.
  if ((st.st_mode & 077) != 0) return error::io("protocol values: " + path.string() + " must be mode 0600");
  std::ifstream in(path, std::ios::binary);
  if (!in) return error::io("protocol values: " + path.string() + " cannot be read");
  std::ostringstream text;
  text << in.rdbuf();
  return protocol_values_from_json(text.str());
}

}  // namespace veradazud_console_net::remoteplay
