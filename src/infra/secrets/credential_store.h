// Where secrets live: one entry per account under the service "tarn-agent". The real store is
// the Secret Service (libsecret_credential_store.h); tests use the in-memory one
// (memory_credential_store.h). Nothing is ever kept in the clear on disk. Every implementation
// checks check_entry_limits before it writes. Reads never ask the user anything: a locked store
// fails them at once (kLocked); only unlock(), writes and removes may show the desktop's password
// prompt, once a call, so the prompt comes of what the user did, never of a screen being shown
// or of the program's own work.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace tarn_agent::infra::secrets {

using zor_core::Result;

inline constexpr std::string_view kServiceName = "tarn-agent";

// The store's limits, counted in UTF-8 bytes except the secret (bytes of its UTF-16 form).
inline constexpr size_t kUserLimit = 513;
inline constexpr size_t kTargetLimit = 32'767;
inline constexpr size_t kSecretUtf16Limit = 2'560;
inline constexpr std::string_view kUserField = "user";
inline constexpr std::string_view kTargetField = "target";
inline constexpr std::string_view kSecretField = "password encoded as UTF-16";

struct SecretError {
  enum class Kind {
    kLocked,     // a locked collection, or its unlock prompt dismissed
    kNoService,  // no session bus, or no Secret Service on it
    kFailure,    // any other failure of the store
    kTooLong,    // a field over its limit
    kInvalid,    // a field that is not valid UTF-8
  };
  Kind kind = Kind::kFailure;
  std::string reason;  // kLocked, kNoService, kFailure: the store's message; kInvalid: why
  std::string field;   // kTooLong, kInvalid
  size_t limit = 0;    // kTooLong

  static SecretError locked(std::string reason);
  static SecretError no_service(std::string reason);
  static SecretError failure(std::string reason);
  static SecretError too_long(std::string_view field, size_t limit);
  static SecretError invalid(std::string_view field, std::string reason);

  // "Couldn't access platform secure storage: {}" (kLocked, kNoService),
  // "Platform secure storage failure: {}",
  // "Attribute '{}' is longer than platform limit of {} chars", "Attribute {} is invalid: {}".
  std::string display() const;
  friend bool operator==(const SecretError&, const SecretError&) = default;
};

// Where secrets live: the Secret Service on Linux. All methods are thread-safe.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Never prompts: a locked entry is kLocked.
  virtual Result<std::optional<std::string>, SecretError> read(std::string_view account) = 0;
  // These three may prompt to unlock what they change.
  virtual Result<void, SecretError> write(std::string_view account, std::string_view secret) = 0;
  virtual Result<void, SecretError> remove(std::string_view account) = 0;  // absent is success
  // Every entry of the service, whatever its account: names no list remembers go too.
  virtual Result<void, SecretError> remove_all() = 0;
  // Opens what is locked of the store (where writes go and where entries of the service are),
  // asking the user with one password prompt; success at once when nothing is locked, kLocked
  // when the prompt was dismissed.
  virtual Result<void, SecretError> unlock() = 0;
};

// The entry's label: the account, ".", the service ("opencode.tarn-agent").
std::string entry_label(std::string_view account);

// What every operation asks of an account: valid UTF-8 (the Secret Service takes nothing else),
// at most kUserLimit bytes, a label of at most kTargetLimit bytes. Pure.
Result<void, SecretError> check_account(std::string_view account);
// What every write is held to, before anything is written: check_account, then a secret of
// valid UTF-8 whose UTF-16 form is at most kSecretUtf16Limit bytes (1,280 BMP characters). Pure.
Result<void, SecretError> check_entry_limits(std::string_view account, std::string_view secret);

}  // namespace tarn_agent::infra::secrets
