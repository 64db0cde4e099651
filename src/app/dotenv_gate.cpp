/*
 * Holds the values of a read `.env` until its fingerprint is trusted, then hands them to child
 * processes. The constructor settles this from the stored trust record; trust can do it later, and
 * both go through give_children. The outcome does not change after construction, so the atomic
 * flag is the gate's only changing state.
 */
#include "app/dotenv_gate.h"

#include <utility>

#include "infra/child_env/child_env.h"
#include "util/log.h"

namespace tarn_agent::app {

namespace {
constexpr std::string_view kTarget = "tarn_agent::app";
}  // namespace

DotenvGate::DotenvGate(DotenvOutcome outcome, infra::settings::TrustRecord& trust)
    : outcome_(std::move(outcome)), trust_(trust) {
  if (outcome_.file && outcome_.unreadable) {
    zor_core::log::warn(kTarget, kDotenvNotRead,
                        {zor_core::log::text("file", outcome_.file->string()),
                         zor_core::log::text("reason", *outcome_.unreadable)});
    return;
  }
  if (!outcome_.file || !outcome_.fingerprint) return;
  if (trust_.dotenv_trusted(*outcome_.file, *outcome_.fingerprint)) {
    give_children();
    return;
  }
  std::string names;
  for (const std::string& name : outcome_.names) names += (names.empty() ? "" : ",") + name;
  zor_core::log::warn(
      kTarget, kDotenvHeldBack,
      {zor_core::log::text("file", outcome_.file->string()), zor_core::log::text("names", names)});
}

// Withdraws only if values were handed out, under the same `this` that give_children passed.
DotenvGate::~DotenvGate() {
  if (trusted_) infra::child_env::withdraw_dotenv_values({}, this);
}

DotenvStatus DotenvGate::status() const {
  return DotenvStatus{outcome_.file, outcome_.link_target, outcome_.names, outcome_.fingerprint,
                      trusted_.load()};
}

zor_core::Result<void, DotenvTrustError> DotenvGate::trust(std::string_view fingerprint) {
  using Kind = DotenvTrustError::Kind;
  if (!outcome_.file) return {};
  // A file that was not read has no fingerprint, so it cannot be trusted with any argument.
  if (!outcome_.fingerprint || *outcome_.fingerprint != fingerprint) {
    return DotenvTrustError{Kind::kChanged, {}};
  }
  // Recorded before the hand-over: if writing fails, the children get nothing and the status stays
  // untrusted.
  if (auto recorded = trust_.trust_dotenv(*outcome_.file, *outcome_.fingerprint); !recorded) {
    return DotenvTrustError{Kind::kNotWritten, recorded.error()};
  }
  give_children();
  return {};
}

void DotenvGate::give_children() {
  infra::child_env::hand_dotenv_values({}, this, outcome_.values);
  // Set last, so a status that says trusted means the values were already handed over.
  trusted_ = true;
}

}  // namespace tarn_agent::app
