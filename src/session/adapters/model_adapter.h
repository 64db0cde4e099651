// The agent's list_models: the model ids the session's provider offers, asked once per call over
// the turn's own chat client (no retry), as indented JSON text. Thread-safe.
#pragma once

#include <memory>
#include <stop_token>
#include <string>

#include "agent/host_traits.h"
#include "llm/openai_compat.h"

namespace tarn_agent::session {

// The ids as a two-space-indented JSON array ("[]" when none), or the LlmError's display text.
zor_core::agent::TextOrError list_models_for_agent(const zor_core::llm::OpenAiCompatClient& client,
                                                   std::stop_token stop);

class ModelAdapter final : public zor_core::agent::ModelLister {
 public:
  explicit ModelAdapter(std::shared_ptr<const zor_core::llm::OpenAiCompatClient> client)
      : client_(std::move(client)) {}
  zor_core::agent::TextOrError available_models(std::stop_token stop) override {
    return list_models_for_agent(*client_, stop);
  }

 private:
  const std::shared_ptr<const zor_core::llm::OpenAiCompatClient> client_;
};

}  // namespace tarn_agent::session
