/*
 * Answers lookups of a few fixed variables from the process environment first, then from values
 * kept under a mutex. keep_own_variables fills that store and own_variable reads it, so a lookup
 * made earlier sees the environment alone.
 */
#include "infra/own_variables.h"

#include <array>
#include <cstdlib>

#include "util/mutex.h"

namespace tarn_agent::infra {
namespace {

// The enumerators index `values` directly, so a new one must be listed here too or its index runs
// past the array.
constexpr std::array<OwnVariable, 3> kOwnVariables{OwnVariable::kLogFilter, OwnVariable::kNoColor,
                                                   OwnVariable::kModel};

struct Kept {
  zor_core::Mutex mu;
  std::array<std::optional<std::string>, kOwnVariables.size()> values GUARDED_BY(mu);
};

Kept& kept() {
  static Kept k;
  return k;
}

}  // namespace

std::string_view own_variable_name(OwnVariable variable) {
  switch (variable) {
    case OwnVariable::kLogFilter:
      return "TARN_LOG";
    case OwnVariable::kNoColor:
      return "NO_COLOR";
    case OwnVariable::kModel:
      break;
  }
  return "ZOR_LLM_MODEL";
}

void keep_own_variables(const std::map<std::string, std::string, std::less<>>& dotenv_values) {
  Kept& k = kept();
  zor_core::MutexLock lock(k.mu);
  for (OwnVariable variable : kOwnVariables) {
    auto it = dotenv_values.find(own_variable_name(variable));
    auto& slot = k.values[static_cast<size_t>(variable)];
    // A name missing from the new values clears its slot, so nothing survives from an earlier
    // call.
    slot = it == dotenv_values.end() ? std::nullopt : std::optional<std::string>(it->second);
  }
}

std::optional<std::string> own_variable(OwnVariable variable) {
  const std::string name(own_variable_name(variable));
  // A variable that is set but empty still wins over the kept value.
  if (const char* value = std::getenv(name.c_str())) return std::string(value);
  Kept& k = kept();
  zor_core::MutexLock lock(k.mu);
  return k.values[static_cast<size_t>(variable)];
}

}  // namespace tarn_agent::infra
