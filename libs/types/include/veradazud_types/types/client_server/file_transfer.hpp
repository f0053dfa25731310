#pragma once
// Files moved between the server and stations: delivery lists, in-band
// chunks, transfer reports, client update offers and the file link's
// request and reply header.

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

namespace veradazud_types::types::client_server {

using namespace std::string_view_literals;

struct FileInfo {
  bool run = false;
  std::string file_name;
  std::uint64_t file_size = 0;
  std::string asset_id;

  bool operator==(FileInfo const&) const = default;
  friend constexpr std::string_view record_name(FileInfo const*) { return "FileInfo"; }
  friend constexpr auto fields(FileInfo const*) {
    using namespace veradazud_types::record;
    using R = FileInfo;
    return field_list(field("run", &R::run),
                      field("file_name", &R::file_name),
                      field("file_size", &R::file_size),
                      field("asset_id", &R::asset_id));
  }
};

struct SendFileData {
  std::vector<FileInfo> files;

  bool operator==(SendFileData const&) const = default;
  friend constexpr std::string_view record_name(SendFileData const*) { return "SendFileData"; }
  friend constexpr auto fields(SendFileData const*) {
    using namespace veradazud_types::record;
    using R = SendFileData;
    return field_list(field("files", &R::files));
  }
};

struct SendFilesToData {
  std::string dir;
  std::vector<FileInfo> files;

  bool operator==(SendFilesToData const&) const = default;
  friend constexpr std::string_view record_name(SendFilesToData const*) { return "SendFilesToData"; }
  friend constexpr auto fields(SendFilesToData const*) {
    using namespace veradazud_types::record;
    using R = SendFilesToData;
    return field_list(field("dir", &R::dir),
                      field("files", &R::files));
  }
};

struct FilePushData {
  std::string path;
  std::vector<std::uint8_t> data;
  std::uint64_t offset = 0;
  std::uint64_t total_size = 0;
  bool is_last = false;
  std::vector<std::string> batch_files;

  bool operator==(FilePushData const&) const = default;
  friend constexpr std::string_view record_name(FilePushData const*) { return "FilePushData"; }
  friend constexpr auto fields(FilePushData const*) {
    using namespace veradazud_types::record;
    using R = FilePushData;
    return field_list(field("path", &R::path),
                      field("data", &R::data),
                      field("offset", &R::offset),
                      field("total_size", &R::total_size),
                      field("is_last", &R::is_last),
                      field("batch_files", &R::batch_files));
  }
};

struct FilePushAckData {
  std::uint64_t offset = 0;
  bool success = false;
  std::optional<std::string> error;

  bool operator==(FilePushAckData const&) const = default;
  friend constexpr std::string_view record_name(FilePushAckData const*) { return "FilePushAckData"; }
  friend constexpr auto fields(FilePushAckData const*) {
    using namespace veradazud_types::record;
    using R = FilePushAckData;
    return field_list(field("offset", &R::offset),
                      field("success", &R::success),
                      field("error", &R::error));
  }
};

struct FilePullRequest {
  std::string path;
  std::uint64_t offset = 0;
  std::uint32_t chunk_size = 0;

  bool operator==(FilePullRequest const&) const = default;
  friend constexpr std::string_view record_name(FilePullRequest const*) { return "FilePullRequest"; }
  friend constexpr auto fields(FilePullRequest const*) {
    using namespace veradazud_types::record;
    using R = FilePullRequest;
    return field_list(field("path", &R::path),
                      field("offset", &R::offset),
                      field("chunk_size", &R::chunk_size));
  }
};

struct FileDataChunk {
  std::vector<std::uint8_t> data;
  std::uint64_t offset = 0;
  std::uint64_t total_size = 0;
  bool is_last = false;

  bool operator==(FileDataChunk const&) const = default;
  friend constexpr std::string_view record_name(FileDataChunk const*) { return "FileDataChunk"; }
  friend constexpr auto fields(FileDataChunk const*) {
    using namespace veradazud_types::record;
    using R = FileDataChunk;
    return field_list(field("data", &R::data),
                      field("offset", &R::offset),
                      field("total_size", &R::total_size),
                      field("is_last", &R::is_last));
  }
};

enum class FileTransferState : std::uint8_t { Started, Progress, Arrived, Launched, Failed };
constexpr std::string_view record_name(FileTransferState const*) { return "FileTransferState"; }
constexpr auto enum_names(FileTransferState const*) {
  using enum FileTransferState;
  return std::array{std::pair{Started, "Started"sv}, std::pair{Progress, "Progress"sv}, std::pair{Arrived, "Arrived"sv}, std::pair{Launched, "Launched"sv}, std::pair{Failed, "Failed"sv}};
}

struct FileTransferStatusData {
  std::string transfer_id;
  std::string file_name;
  FileTransferState state = FileTransferState::Started;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
  std::string error;

  bool operator==(FileTransferStatusData const&) const = default;
  friend constexpr std::string_view record_name(FileTransferStatusData const*) { return "FileTransferStatusData"; }
  friend constexpr auto fields(FileTransferStatusData const*) {
    using namespace veradazud_types::record;
    using R = FileTransferStatusData;
    return field_list(field("transfer_id", &R::transfer_id),
                      field("file_name", &R::file_name),
                      field("state", &R::state),
                      field("received", &R::received),
                      field("total", &R::total),
                      field("error", &R::error));
  }
};

// A new client program version and how to fetch and check it.
struct ClientUpdateOffer {
  std::string version;
  std::string asset_id;
  std::string signature;
  std::string sha256;
  std::uint64_t file_size = 0;
  std::string artifact_kind;
  std::string bundle_filename;

  bool operator==(ClientUpdateOffer const&) const = default;
  friend constexpr std::string_view record_name(ClientUpdateOffer const*) { return "ClientUpdateOffer"; }
  friend constexpr auto fields(ClientUpdateOffer const*) {
    using namespace veradazud_types::record;
    using R = ClientUpdateOffer;
    return field_list(field("version", &R::version),
                      field("asset_id", &R::asset_id),
                      field("signature", &R::signature),
                      field("sha256", &R::sha256),
                      field("file_size", &R::file_size),
                      field("artifact_kind", &R::artifact_kind),
                      field("bundle_filename", &R::bundle_filename));
  }
};

// The `artifact_kind` of an offer, from its `bundle_filename`: "installer"
// when the name ends, in any letter case, in ".exe", ".msi", ".dmg" or ".deb";
// "update" for every other name, the empty one too. Every offer builder calls
// this, so that a station sees one rule whoever made the offer.
std::string artifact_kind(std::string_view bundle_filename);

// The one request of a file link connection.
struct FileDownloadRequest {
  std::string asset_id;
  std::string asset_type;
  std::string connection_key;

  bool operator==(FileDownloadRequest const&) const = default;
  friend constexpr std::string_view record_name(FileDownloadRequest const*) { return "FileDownloadRequest"; }
  friend constexpr auto fields(FileDownloadRequest const*) {
    using namespace veradazud_types::record;
    using R = FileDownloadRequest;
    return field_list(field("asset_id", &R::asset_id),
                      field("asset_type", &R::asset_type),
                      field("connection_key", &R::connection_key, DEBUG_SECRET));
  }
};

// The file link's reply; on success the file's `size` bytes follow it.
struct FileDownloadHeader {
  bool success = false;
  std::string error;
  std::uint64_t size = 0;
  std::string mime;
  std::string sha256;

  bool operator==(FileDownloadHeader const&) const = default;
  friend constexpr std::string_view record_name(FileDownloadHeader const*) { return "FileDownloadHeader"; }
  friend constexpr auto fields(FileDownloadHeader const*) {
    using namespace veradazud_types::record;
    using R = FileDownloadHeader;
    return field_list(field("success", &R::success),
                      field("error", &R::error),
                      field("size", &R::size),
                      field("mime", &R::mime),
                      field("sha256", &R::sha256));
  }
};

}  // namespace veradazud_types::types::client_server
