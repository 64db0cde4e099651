// The credential store of the desktop: the Secret Service (gnome-keyring, KWallet, ...) on the
// session bus, through libsecret. An entry is an item of the default collection with the
// attributes service = "tarn-agent" and account = the secret's full name, labelled
// "<account>.tarn-agent"; items other programs stored under the same two attributes are the
// same entries. There is no fallback: without a bus or a Secret Service every write fails.
// Errors: no session bus, no Secret Service, a locked collection or a dismissed unlock prompt
// are kNoAccess; any other failure is kFailure with the service's message. Thread-safe: every
// call is one independent exchange with the service (which may show an unlock prompt).
#pragma once

#include "infra/secrets/credential_store.h"

namespace tarn_agent::infra::secrets {

class LibsecretCredentialStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>, SecretError> read(std::string_view account) override;
  Result<void, SecretError> write(std::string_view account, std::string_view secret) override;
  Result<void, SecretError> remove(std::string_view account) override;
  Result<void, SecretError> remove_all() override;
};

}  // namespace tarn_agent::infra::secrets
