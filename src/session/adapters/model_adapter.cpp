/*
 * Turns one model listing into text for the agent: the ids keep the order fetch_models gave them,
 * and a failed fetch answers before any JSON is built.
 */
#include "session/adapters/model_adapter.h"

#include "util/json_write.h"

namespace tarn_agent::session {

zor_core::agent::TextOrError list_models_for_agent(const zor_core::llm::OpenAiCompatClient& client,
                                                   std::stop_token stop) {
  auto models = client.fetch_models(stop);
  if (!models) return zor_core::agent::ErrorText{models.error().display()};
  nlohmann::ordered_json ids = nlohmann::ordered_json::array();
  for (const auto& id : models.value()) ids.push_back(id);
  return zor_core::json::write_pretty(ids);
}

}  // namespace tarn_agent::session
