#pragma once
// Client content sync: the release manifest and the exchange by which a
// station fetches a release piece by piece and reports the outcome.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "veradazud_types/record.hpp"
#include "veradazud_types/result.hpp"

namespace veradazud_types::types::client_server {

using namespace std::string_view_literals;

struct ClientSyncEntry {
  std::string relative_path;
  std::string kind;
  std::uint64_t size = 0;
  std::string checksum;

  bool operator==(ClientSyncEntry const&) const = default;
  friend constexpr std::string_view record_name(ClientSyncEntry const*) { return "ClientSyncEntry"; }
  friend constexpr auto fields(ClientSyncEntry const*) {
    using namespace veradazud_types::record;
    using R = ClientSyncEntry;
    return field_list(field("relative_path", &R::relative_path),
                      field("kind", &R::kind),
                      field("size", &R::size),
                      field("checksum", &R::checksum));
  }
};

// `signed_manifest` and `signature` may be missing from the manifest file.
struct ClientSyncManifestData {
  std::string release_id;
  std::string target_path;
  bool target_is_dir = false;
  bool delete_extraneous = false;
  std::string apply_mode;
  std::uint32_t chunk_size = 0;
  std::vector<ClientSyncEntry> entries;
  std::string signed_manifest;
  std::string signature;

  bool operator==(ClientSyncManifestData const&) const = default;
  friend constexpr std::string_view record_name(ClientSyncManifestData const*) { return "ClientSyncManifestData"; }
  friend constexpr auto fields(ClientSyncManifestData const*) {
    using namespace veradazud_types::record;
    using R = ClientSyncManifestData;
    return field_list(field("release_id", &R::release_id),
                      field("target_path", &R::target_path),
                      field("target_is_dir", &R::target_is_dir),
                      field("delete_extraneous", &R::delete_extraneous),
                      field("apply_mode", &R::apply_mode),
                      field("chunk_size", &R::chunk_size),
                      field("entries", &R::entries),
                      field("signed_manifest", &R::signed_manifest, DEFAULT_IF_MISSING),
                      field("signature", &R::signature, DEFAULT_IF_MISSING));
  }
};

// The file form of a manifest ("manifest.json" in a release's folder): the
// nine keys in order, `entries` as objects of their four keys, each key on a
// line of its own indented by two spaces per level, an empty `entries` as []
// on its key's line, no line break after the closing brace. Fails only on a
// text that is not valid UTF-8.
Result<std::string> write_manifest_file(ClientSyncManifestData const& manifest);
// Reads the file form back: an object (other keys skipped, a key given twice
// refused, `signed_manifest` and `signature` empty when missing, never null)
// or an array of seven to nine values; entries as objects or arrays of four;
// only white space after the value. Errors name the key or give the place.
Result<ClientSyncManifestData> read_manifest_file(std::string_view bytes);

struct ClientSyncTriggerData {
  std::string release_id;

  bool operator==(ClientSyncTriggerData const&) const = default;
  friend constexpr std::string_view record_name(ClientSyncTriggerData const*) { return "ClientSyncTriggerData"; }
  friend constexpr auto fields(ClientSyncTriggerData const*) {
    using namespace veradazud_types::record;
    using R = ClientSyncTriggerData;
    return field_list(field("release_id", &R::release_id));
  }
};

struct ClientSyncManifestRequest {
  std::string release_id;

  bool operator==(ClientSyncManifestRequest const&) const = default;
  friend constexpr std::string_view record_name(ClientSyncManifestRequest const*) { return "ClientSyncManifestRequest"; }
  friend constexpr auto fields(ClientSyncManifestRequest const*) {
    using namespace veradazud_types::record;
    using R = ClientSyncManifestRequest;
    return field_list(field("release_id", &R::release_id));
  }
};

struct ClientSyncChunkRequest {
  std::string release_id;
  std::string relative_path;
  std::uint64_t offset = 0;
  std::uint32_t length = 0;

  bool operator==(ClientSyncChunkRequest const&) const = default;
  friend constexpr std::string_view record_name(ClientSyncChunkRequest const*) { return "ClientSyncChunkRequest"; }
  friend constexpr auto fields(ClientSyncChunkRequest const*) {
    using namespace veradazud_types::record;
    using R = ClientSyncChunkRequest;
    return field_list(field("release_id", &R::release_id),
                      field("relative_path", &R::relative_path),
                      field("offset", &R::offset),
                      field("length", &R::length));
  }
};

struct ClientSyncChunkData {
  std::string release_id;
  std::string relative_path;
  std::uint64_t offset = 0;
  std::uint64_t total_size = 0;
  std::vector<std::uint8_t> data;
  bool is_last = false;

  bool operator==(ClientSyncChunkData const&) const = default;
  friend constexpr std::string_view record_name(ClientSyncChunkData const*) { return "ClientSyncChunkData"; }
  friend constexpr auto fields(ClientSyncChunkData const*) {
    using namespace veradazud_types::record;
    using R = ClientSyncChunkData;
    return field_list(field("release_id", &R::release_id),
                      field("relative_path", &R::relative_path),
                      field("offset", &R::offset),
                      field("total_size", &R::total_size),
                      field("data", &R::data),
                      field("is_last", &R::is_last));
  }
};

struct ClientSyncReportData {
  std::string release_id;
  std::string status;
  std::optional<std::string> message;
  std::uint32_t added_files = 0;
  std::uint32_t updated_files = 0;
  std::uint32_t deleted_files = 0;
  std::uint64_t bytes_downloaded = 0;

  bool operator==(ClientSyncReportData const&) const = default;
  friend constexpr std::string_view record_name(ClientSyncReportData const*) { return "ClientSyncReportData"; }
  friend constexpr auto fields(ClientSyncReportData const*) {
    using namespace veradazud_types::record;
    using R = ClientSyncReportData;
    return field_list(field("release_id", &R::release_id),
                      field("status", &R::status),
                      field("message", &R::message),
                      field("added_files", &R::added_files),
                      field("updated_files", &R::updated_files),
                      field("deleted_files", &R::deleted_files),
                      field("bytes_downloaded", &R::bytes_downloaded));
  }
};

}  // namespace veradazud_types::types::client_server
