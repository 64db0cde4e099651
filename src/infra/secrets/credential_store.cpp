/*
 * Builds and words the errors of a credential store and holds the checks on account names and
 * secrets. The checks nest: check_entry_limits starts with check_account, which measures the label
 * made by entry_label. Each returns the first broken rule as a SecretError, and display turns that
 * into text. Nothing here keeps state or talks to a store.
 */
#include "infra/secrets/credential_store.h"

#include <fmt/format.h>

#include "util/text.h"

namespace tarn_agent::infra::secrets {
namespace {

// These go through fmt::runtime, so the compiler does not match placeholders to arguments: a text
// with more placeholders than display passes throws when the error is shown.
constexpr std::string_view kNoAccessText = "Couldn't access platform secure storage: {}";
constexpr std::string_view kFailureText = "Platform secure storage failure: {}";
constexpr std::string_view kTooLongText =
    "Attribute '{}' is longer than platform limit of {} chars";
constexpr std::string_view kInvalidText = "Attribute {} is invalid: {}";
constexpr std::string_view kNotUtf8Reason = "not valid UTF-8";

// A code point above U+FFFF takes a surrogate pair, two units; the rest take one. "a" and one
// emoji make 1 + 2 = 3 units, 6 bytes. decode_next moves `pos` forward.
size_t utf16_bytes(std::string_view utf8) {
  size_t units = 0;
  for (size_t pos = 0; pos < utf8.size();) {
    units += zor_core::text::decode_next(utf8, pos) > 0xFFFF ? 2 : 1;
  }
  return units * 2;
}

}  // namespace

SecretError SecretError::locked(std::string reason) {
  return SecretError{Kind::kLocked, std::move(reason), {}, 0};
}
SecretError SecretError::no_service(std::string reason) {
  return SecretError{Kind::kNoService, std::move(reason), {}, 0};
}
SecretError SecretError::failure(std::string reason) {
  return SecretError{Kind::kFailure, std::move(reason), {}, 0};
}
SecretError SecretError::too_long(std::string_view field, size_t limit) {
  return SecretError{Kind::kTooLong, {}, std::string(field), limit};
}
SecretError SecretError::invalid(std::string_view field, std::string reason) {
  return SecretError{Kind::kInvalid, std::move(reason), std::string(field), 0};
}

std::string SecretError::display() const {
  switch (kind) {
    case Kind::kLocked:
    case Kind::kNoService:
      return fmt::format(fmt::runtime(kNoAccessText), reason);
    case Kind::kFailure:
      return fmt::format(fmt::runtime(kFailureText), reason);
    case Kind::kTooLong:
      return fmt::format(fmt::runtime(kTooLongText), field, limit);
    case Kind::kInvalid:
      return fmt::format(fmt::runtime(kInvalidText), field, reason);
  }
  return fmt::format(fmt::runtime(kFailureText), reason);
}

// Adds 11 bytes to the account: "git" becomes "git.tarn-agent", 14 bytes.
std::string entry_label(std::string_view account) {
  return fmt::format("{}.{}", account, kServiceName);
}

Result<void, SecretError> check_account(std::string_view account) {
  if (!zor_core::text::is_valid_utf8(account)) {
    return SecretError::invalid(kUserField, std::string(kNotUtf8Reason));
  }
  // Bytes, not characters: 171 kana of three bytes each just fit in 513.
  if (account.size() > kUserLimit) return SecretError::too_long(kUserField, kUserLimit);
  // The label is the account with ".tarn-agent" after it, so it is never empty.
  if (entry_label(account).size() > kTargetLimit) {
    return SecretError::too_long(kTargetField, kTargetLimit);
  }
  return {};
}

Result<void, SecretError> check_entry_limits(std::string_view account, std::string_view secret) {
  TRY_VOID(check_account(account));
  if (!zor_core::text::is_valid_utf8(secret)) {
    return SecretError::invalid(kSecretField, std::string(kNotUtf8Reason));
  }
  // Measured after the UTF-8 check, on the UTF-16 form: 1,280 kana are 3,840 bytes of UTF-8 but
  // exactly 2,560 here and pass; one more makes 2,562 and fails.
  if (utf16_bytes(secret) > kSecretUtf16Limit) {
    return SecretError::too_long(kSecretField, kSecretUtf16Limit);
  }
  return {};
}

}  // namespace tarn_agent::infra::secrets
