// The credential store of the desktop: the Secret Service (gnome-keyring, KWallet, ...) on the
// session bus, through libsecret. An entry is an item of the default collection with the
// attributes service = "tarn-agent" and account = the secret's full name, labelled
// "<account>.tarn-agent"; items other programs stored under the same two attributes are the
// same entries. There is no fallback: without a bus or a Secret Service every write fails.
// Errors: no session bus or no Secret Service is kNoService, a locked collection or a dismissed
// unlock prompt kLocked; any other failure is kFailure with the service's message. Reads search
// without unlocking; unlock(), writes and removes ask the service to unlock, which shows its
// password prompt once. Thread-safe: every call is one independent exchange with the service.
#pragma once

#include "infra/secrets/credential_store.h"

namespace tarn_agent::infra::secrets {

class LibsecretCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>, SecretError> read(std::string_view account) override;
  Result<void, SecretError> write(std::string_view account, std::string_view secret) override;
  Result<void, SecretError> remove(std::string_view account) override;
  Result<void, SecretError> remove_all() override;
  Result<void, SecretError> unlock() override;
};

}  // namespace tarn_agent::infra::secrets
