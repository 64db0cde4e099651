#include "app/settings_save.h"

#include <optional>
#include <utility>
#include <vector>

#include "app/chat_client.h"
#include "infra/mcp/registry.h"
#include "infra/runtime_workspace/runtime_env.h"
#include "infra/settings/settings_file.h"

namespace tarn_agent::app {

zor_core::Result<void, std::string> save_global_settings(const SettingsSaveTargets& to,
                                                         infra::settings::Settings next) {
  next.provider = infra::settings::normalize_provider(next.provider);
  TRY_VOID(infra::settings::validate_mcp_servers(next.mcp_servers));

  // The file is written and the record swapped under the settings lock alone, so a marker
  // written meanwhile by the update commands is neither lost nor overwritten, and two saves
  // land one after the other.
  struct Changes {
    bool llm = false;
    bool mcp = false;
  };
  auto changed = to.settings.update(
      [&](infra::settings::Settings& current) -> zor_core::Result<Changes, std::string> {
        next.last_notified_update_version = current.last_notified_update_version;
        next.last_seen_release_notes_version = current.last_seen_release_notes_version;
        Changes changes;
        changes.llm = next.model != current.model || next.base_url != current.base_url ||
                      next.provider != current.provider ||
                      next.requires_auth != current.requires_auth;
        changes.mcp =
            next.mcp_servers != current.mcp_servers || next.runtime_paths != current.runtime_paths;
        TRY_VOID(infra::settings::save_settings_to_disk(to.trust, next));
        current = next;
        return changes;
      });
  if (!changed) return changed.error();

  // Everything after the swap holds no lock across its work and reads the record in force then,
  // so a later save that overtook this one is what the client and the servers end up with.
  to.retire_sessions();
  to.model.set_active_model(next.model.empty() ? default_model_for(next.provider) : next.model);
  if (changed->llm) {
    TRY_VOID(refresh_llm_client(to.model, to.settings, to.credentials, to.retire_sessions));
  }
  if (changed->mcp) {
    const infra::settings::Settings now = to.settings.copy();
    infra::mcp::connect_mcp_servers(*to.mcp.global, now.mcp_servers,
                                    infra::runtime_workspace::build_runtime_env(to.workspace, now),
                                    std::nullopt);
    for (const std::string& id : to.mcp.scoped_projects()) reconnect_mcp_servers(to.mcp, id);
  }
  return {};
}

}  // namespace tarn_agent::app
