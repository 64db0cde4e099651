// Host traits for the application tool tests: each records what it was asked and answers with
// the reply the test set. Called from the test thread only.
#pragma once

#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/host_traits.h"

namespace zor_test {

// Appends each command to `calls` and answers with the current `reply`, starting no process. The
// entries stand in call order, so `calls[0]` is the first command asked for.
struct RecordingToolExec : zor_core::agent::ToolExec {
  struct Call {
    std::string program;
    std::vector<std::string> args;
    std::filesystem::path cwd;
    std::map<std::string, std::string> env;
  };
  zor_core::agent::ToolCallResult run_command(const std::string& program,
                                              const std::vector<std::string>& args,
                                              const std::filesystem::path& cwd,
                                              const std::map<std::string, std::string>& env,
                                              std::stop_token) override {
    // The arguments are copied into the record, so a test can read them after the caller's own
    // strings and maps are gone. The stop token is ignored: a call made after a stop is still
    // recorded and answered.
    calls.push_back({program, args, cwd, env});
    return reply;
  }
  zor_core::agent::ToolCallResult reply{"ran", std::nullopt};
  std::vector<Call> calls;
};

struct RecordingCwdObserver : zor_core::agent::CwdObserver {
  void cwd_changed(const std::filesystem::path& cwd, std::stop_token) override {
    // Appended without comparing, so reporting the same folder twice leaves two entries and a test
    // can count the notices.
    folders.push_back(cwd);
  }
  std::vector<std::filesystem::path> folders;
};

struct FakeLogReader : zor_core::agent::LogReader {
  struct Call {
    // std::nullopt means no keyword was passed, which stays distinct from an empty keyword.
    std::optional<std::string> keyword;
    uint64_t limit = 0;
  };
  std::string read_log_lines(std::optional<std::string_view> keyword, uint64_t limit,
                             std::stop_token) override {
    // The keyword arrives as a view, valid only as long as the caller's text, so it is copied into
    // an owned string.
    calls.push_back({keyword ? std::optional<std::string>(*keyword) : std::nullopt, limit});
    return reply;
  }
  std::string reply = "log line";
  std::vector<Call> calls;
};

struct FakeSettingsHost : zor_core::agent::SettingsHost {
  using PatchResult = zor_core::Result<void, zor_core::agent::ErrorText>;
  // Patches are not merged into the snapshot; a test that expects changed settings must assign the
  // new text itself.
  zor_core::agent::TextOrError settings_snapshot(std::stop_token) override { return snapshot; }
  PatchResult patch_settings(const nlohmann::json& patch, std::stop_token) override {
    // Global and local patches go to separate lists, so a test can tell which scope was written;
    // both methods answer with the same `patch_reply`.
    global_patches.push_back(patch);
    return patch_reply;
  }
  PatchResult patch_local_settings(const nlohmann::json& patch, std::stop_token) override {
    local_patches.push_back(patch);
    return patch_reply;
  }
  // Fixed at true, so this host cannot stand for an agent without a project.
  bool has_project() const override { return true; }

  zor_core::agent::TextOrError snapshot = std::string("{}");
  PatchResult patch_reply;
  std::vector<nlohmann::json> global_patches;
  std::vector<nlohmann::json> local_patches;
};

struct FakeModelLister : zor_core::agent::ModelLister {
  zor_core::agent::TextOrError available_models(std::stop_token) override { return reply; }
  zor_core::agent::TextOrError reply = std::string("model-a");
};

struct FakeTaskScheduler : zor_core::agent::TaskScheduler {
  struct Call {
    std::string title, prompt, cron, run_at;
  };
  zor_core::agent::TextOrError add_scheduled_task(std::string_view title, std::string_view prompt,
                                                  std::string_view cron, std::string_view run_at,
                                                  std::stop_token) override {
    // The four strings fill Call in its declaration order, the same as the parameters; fields
    // reordered there would silently swap values.
    calls.push_back(
        {std::string(title), std::string(prompt), std::string(cron), std::string(run_at)});
    return reply;
  }
  zor_core::agent::TextOrError reply = std::string("task added");
  std::vector<Call> calls;
};

struct FakeWebSearcher : zor_core::agent::WebSearcher {
  using Hits = std::vector<zor_core::tools::WebSearchHit>;
  struct Call {
    std::string query;
    uint64_t count = 0;
  };
  zor_core::Result<Hits, zor_core::agent::ErrorText> search_web(std::string_view query,
                                                                uint64_t count,
                                                                std::stop_token) override {
    calls.push_back({std::string(query), count});
    return reply;
  }
  // Starts as a success holding no hits, so an unset reply reads as a search that found nothing
  // and not as an error.
  zor_core::Result<Hits, zor_core::agent::ErrorText> reply = Hits{};
  std::vector<Call> calls;
};

struct FakeWebFetcher : zor_core::agent::WebFetcher {
  struct Call {
    std::string url;
    bool refresh = false;
  };
  zor_core::Result<zor_core::agent::FetchedPage, zor_core::agent::ErrorText> fetch_page(
      std::string_view url, bool refresh, std::stop_token) override {
    calls.push_back({std::string(url), refresh});
    return reply;
  }
  // Starts as a success with a default page; a failing fetch has to be set up by the test.
  zor_core::Result<zor_core::agent::FetchedPage, zor_core::agent::ErrorText> reply =
      zor_core::agent::FetchedPage{};
  std::vector<Call> calls;
};

}  // namespace zor_test
