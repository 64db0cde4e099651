// The updater's checks, as pure functions: the release manifest, which version is newer, and
// the minisign signature of a downloaded archive (Ed25519 over the BLAKE2b-512 hash of the file,
// with the trusted comment under a second signature). No I/O; thread-safe.
//
// The manifest is a JSON object {"version", "notes", "pub_date", "platforms": {"linux-x86_64":
// {"url", "signature"}}}; the public key is the base64 text of a minisign public key file (two
// lines), the signature the base64 text of a .minisig file (four lines).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tarn_agent::infra::updater {

inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct UpdateManifest {
  std::string version;
  std::optional<std::string> notes;
  std::optional<std::string> date;
  std::string url;
  std::string signature;
};

// The error says what is missing or of the wrong type.
zor_core::Result<UpdateManifest, std::string> read_update_manifest(std::string_view json_text);

// Semantic versions, an optional leading "v"; nullopt when either does not read.
std::optional<bool> is_newer_version(std::string_view candidate, std::string_view current);

// Checks `data` against the signature under the key; the error says why it was refused. Only
// the prehashed form ("ED") is taken.
zor_core::Result<void, std::string> verify_minisign(std::string_view public_key_b64,
                                                    std::string_view signature_b64,
                                                    std::string_view data);

}  // namespace tarn_agent::infra::updater
