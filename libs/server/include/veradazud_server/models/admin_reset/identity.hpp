#pragma once
// The server identity: one Ed25519 key pair per server, created once and kept
// as its 32-byte seed in "admin_reset_identity.json" in the settings folder
// (mode 0600). Stations pin the public half when they pair; with it they can
// check, offline, that an approved administrator reset or an offline
// administrator verifier comes from their own server. The seed is never
// logged.

#include <filesystem>

#include "veradazud_types/network/ed25519.hpp"

namespace veradazud_server::models::admin_reset {

namespace ed25519 = veradazud_types::network::ed25519;

inline constexpr char IDENTITY_FILE_NAME[] = "admin_reset_identity.json";

// How a load ended. `Replaced` means a damaged file gave way to a new
// identity: stations paired before must pair again to trust it.
enum class IdentityOrigin { Loaded, Created, Replaced, MemoryOnly };

struct LoadedIdentity {
  ed25519::SigningKey key;
  IdentityOrigin origin;
};

// Reads the key file at `file`, or creates a new identity and installs it
// there through a temporary file that is created 0600, exclusively and
// without following links. When the file cannot be written the new key is
// kept in memory only (origin MemoryOnly). Never fails.
LoadedIdentity load_or_create_identity(std::filesystem::path const& file);

// The process-wide identity, loaded or created at first use under the
// current data folder and kept for the whole run.
ed25519::SigningKey const& signing_key();
ed25519::PublicKey public_key_bytes();
std::filesystem::path identity_path();

}  // namespace veradazud_server::models::admin_reset
