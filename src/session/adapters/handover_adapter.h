// The session's HandoverHost: the agent's tools summarise and next_session. request_summary
// summarises the conversation's current issue with the session's chat client
// (commands/handover); hand_over opens the follow-up conversation from the stored summary and
// announces it as session:handover. Failures are texts for the model. Thread-safe.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "agent/host_traits.h"
#include "ipc/app_handle.h"
#include "llm/types.h"
#include "store/db.h"

namespace tarn_agent::session {

// {} is the new issue's title.
inline constexpr std::string_view kHandedOver =
    "保存済みの要約を持って新しいセッション「{}」へ引き継ぎました。続きはそちらで話してください。";

class HandoverAdapter final : public zor_core::agent::HandoverHost {
 public:
  HandoverAdapter(std::shared_ptr<ipc::AppHandle> app,
                  std::shared_ptr<zor_core::store::Store> store,
                  std::shared_ptr<const zor_core::llm::LlmClient> client, std::string conv_id)
      : app_(std::move(app)),
        store_(std::move(store)),
        client_(std::move(client)),
        conv_id_(std::move(conv_id)) {}

  zor_core::agent::TextOrError request_summary(std::stop_token stop) override;
  zor_core::agent::TextOrError hand_over(std::stop_token stop) override;

 private:
  const std::shared_ptr<ipc::AppHandle> app_;
  const std::shared_ptr<zor_core::store::Store> store_;
  const std::shared_ptr<const zor_core::llm::LlmClient> client_;
  const std::string conv_id_;
};

}  // namespace tarn_agent::session
