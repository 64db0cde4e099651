// What the program itself takes from the `.env` of start-up besides its process environment: the
// log filter, NO_COLOR and the model override, no other name. Kept apart from what the programs
// it starts get (infra/child_env/child_env.h): no child's variable or "$NAME" value can be
// looked up here, so an untrusted file reaches no child by this way. Set once at start-up before
// other threads start; reads are thread-safe.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tarn_agent::infra {

enum class OwnVariable { kLogFilter, kNoColor, kModel };

// "TARN_LOG", "NO_COLOR", "ZOR_LLM_MODEL".
std::string_view own_variable_name(OwnVariable variable);

// Keeps the values of the own variables' names among the `.env` values, replacing those kept.
void keep_own_variables(const std::map<std::string, std::string, std::less<>>& dotenv_values);

// This process's variable, else the value kept from the `.env`; none when neither has it.
std::optional<std::string> own_variable(OwnVariable variable);

}  // namespace tarn_agent::infra
