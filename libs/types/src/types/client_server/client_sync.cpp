#include "veradazud_types/types/client_server/client_sync.hpp"

#include <charconv>

#include "veradazud_types/json_string.hpp"
#include "veradazud_types/json_text.hpp"

namespace veradazud_types::types::client_server {

namespace {

void put_number(std::string& out, std::uint64_t v) {
  char buf[24];
  auto const r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

Result<std::string> write_manifest_file(ClientSyncManifestData const& m) {
  std::string out;
  std::size_t guess = 256;
  for (auto const& e : m.entries) guess += 110 + e.relative_path.size() + e.kind.size() + e.checksum.size();
  out.reserve(guess);
  bool ok = true;
  auto text = [&](std::string_view key, std::string_view value, bool last = false) {
    out += key;
    ok = json_text::append_json_string(out, value) && ok;
    out += last ? "\n" : ",\n";
  };
  out += "{\n";
  text("  \"release_id\": ", m.release_id);
  text("  \"target_path\": ", m.target_path);
  out += m.target_is_dir ? "  \"target_is_dir\": true,\n" : "  \"target_is_dir\": false,\n";
  out += m.delete_extraneous ? "  \"delete_extraneous\": true,\n" : "  \"delete_extraneous\": false,\n";
  text("  \"apply_mode\": ", m.apply_mode);
  out += "  \"chunk_size\": ";
  put_number(out, m.chunk_size);
  out += ",\n";
  if (m.entries.empty()) {
    out += "  \"entries\": [],\n";
  } else {
    out += "  \"entries\": [\n";
    for (std::size_t i = 0; i < m.entries.size(); ++i) {
      auto const& e = m.entries[i];
      out += "    {\n";
      text("      \"relative_path\": ", e.relative_path);
      text("      \"kind\": ", e.kind);
      out += "      \"size\": ";
      put_number(out, e.size);
      out += ",\n";
      text("      \"checksum\": ", e.checksum, true);
      out += i + 1 < m.entries.size() ? "    },\n" : "    }\n";
    }
    out += "  ],\n";
  }
  text("  \"signed_manifest\": ", m.signed_manifest);
  text("  \"signature\": ", m.signature, true);
  out += "}";
  if (!ok) return {in_error, "manifest holds a text that is not valid UTF-8"};
  return {boost::system::in_place_value, std::move(out)};
}

Result<ClientSyncManifestData> read_manifest_file(std::string_view bytes) {
  return json_text::from_text<ClientSyncManifestData>(bytes);
}

}  // namespace veradazud_types::types::client_server
