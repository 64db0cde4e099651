// An agent for tests: a migrated store in a temp folder and a scripted chat client, plus host
// traits that do nothing (so a test can switch capabilities on) and a recorder of the streamed
// text.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/core.h"
#include "agent/host_traits.h"
#include "agent/tool_event.h"
#include "store/db.h"
#include "support/fake_llm_client.h"
#include "support/temp_dir.h"

namespace zor_test {

struct AgentFixture {
  // The client answers with the replies of the script (fake_llm_client.h).
  explicit AgentFixture(std::string_view script = R"({"replies": []})");

  // Each call builds a new core over the same store and client, so two agents of one fixture share
  // the position in the script and the request record. The core is given the client by reference,
  // not the shared_ptr, so keep the fixture alive while an agent is in use.
  zor_core::agent::AgentCore agent() { return zor_core::agent::agent_core_new(store, *client); }

  // Must stay declared before store: members are initialised in this order, and opening the store
  // needs the folder's path. Destruction runs in reverse, so the store goes before the folder
  // object does.
  TempDir dir;
  zor_core::store::Store store;
  std::shared_ptr<FakeLlmClient> client;
};

// Host traits that answer at once with empty results.
struct NullApprovalHandler : zor_core::agent::ApprovalHandler {
  // Refuses without waiting, so a test that needs an approval granted has to bring its own
  // handler.
  bool request_approval(std::string_view, std::string_view, std::string_view,
                        std::stop_token) override {
    return false;
  }
};
struct NullToolExec : zor_core::agent::ToolExec {
  // Starts no process; the caller gets a value-initialised result whatever the command.
  zor_core::agent::ToolCallResult run_command(const std::string&, const std::vector<std::string>&,
                                              const std::filesystem::path&,
                                              const std::map<std::string, std::string>&,
                                              std::stop_token) override {
    return {};
  }
};
struct NullLogReader : zor_core::agent::LogReader {
  std::string read_log_lines(std::optional<std::string_view>, uint64_t, std::stop_token) override {
    return {};
  }
};
struct NullSettingsHost : zor_core::agent::SettingsHost {
  explicit NullSettingsHost(bool project) : project_(project) {}
  zor_core::agent::TextOrError settings_snapshot(std::stop_token) override { return {}; }
  // Drops the patch, so a later settings_snapshot is unaffected by it.
  zor_core::Result<void, zor_core::agent::ErrorText> patch_settings(const nlohmann::json&,
                                                                    std::stop_token) override {
    return {};
  }
  zor_core::Result<void, zor_core::agent::ErrorText> patch_local_settings(
      const nlohmann::json&, std::stop_token) override {
    return {};
  }
  bool has_project() const override { return project_; }
  // Set once by the constructor and reported by has_project, so one host type covers tests with
  // and without a project.
  bool project_;
};
struct NullModelLister : zor_core::agent::ModelLister {
  zor_core::agent::TextOrError available_models(std::stop_token) override { return {}; }
};
struct NullWebSearcher : zor_core::agent::WebSearcher {
  zor_core::Result<std::vector<zor_core::tools::WebSearchHit>, zor_core::agent::ErrorText>
  search_web(std::string_view, uint64_t, std::stop_token) override {
    // The explicit vector makes this a successful search with no hits rather than an error.
    return std::vector<zor_core::tools::WebSearchHit>{};
  }
};
struct NullWebFetcher : zor_core::agent::WebFetcher {
  zor_core::Result<zor_core::agent::FetchedPage, zor_core::agent::ErrorText> fetch_page(
      std::string_view, bool, std::stop_token) override {
    return zor_core::agent::FetchedPage{};
  }
};
struct NullHandoverHost : zor_core::agent::HandoverHost {
  zor_core::agent::TextOrError request_summary(std::stop_token) override { return {}; }
  zor_core::agent::TextOrError hand_over(std::stop_token) override { return {}; }
};
struct NullTaskScheduler : zor_core::agent::TaskScheduler {
  zor_core::agent::TextOrError add_scheduled_task(std::string_view, std::string_view,
                                                  std::string_view, std::string_view,
                                                  std::stop_token) override {
    return {};
  }
};

// Collects the pieces a turn streams, from any thread.
class TokenRecorder {
 public:
  // The callback holds a plain pointer to this recorder, which must therefore outlive each copy of
  // it. Every piece is copied into a string, because the view need not stay valid after the call.
  zor_core::agent::TokenCallback callback() {
    return [this](std::string_view piece) {
      std::lock_guard lock(mu_);
      pieces_.emplace_back(piece);
    };
  }
  // Returns a copy made under the lock, so the caller can walk it while a turn is still appending.
  std::vector<std::string> pieces() const {
    std::lock_guard lock(mu_);
    return pieces_;
  }
  // Joins one snapshot from pieces() in arrival order: "Hel" then "lo" gives "Hello". Pieces that
  // arrive during the join are left out.
  std::string text() const;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> pieces_;  // Guarded by mu_.
};

}  // namespace zor_test
