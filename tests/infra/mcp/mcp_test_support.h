// Shared pieces of the MCP tests: configurations that start the fake MCP server with a script,
// the real npm servers, and a file that collects a server's stderr.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "infra/mcp/server_start.h"
#include "infra/secrets/memory_credential_store.h"
#include "support/temp_dir.h"

namespace tarn_test_mcp {

namespace mcp = tarn_agent::infra::mcp;
using tarn_agent::infra::mcp::McpServerConfig;
using tarn_agent::infra::runtime_workspace::RuntimeEnv;

// An empty in-memory credential store for a registry or a start.
inline std::shared_ptr<tarn_agent::infra::secrets::CredentialStore> memory_store() {
  return std::make_shared<tarn_agent::infra::secrets::MemoryCredentialStore>();
}
inline tarn_agent::infra::secrets::CredentialStore& no_secrets() {
  static tarn_agent::infra::secrets::MemoryCredentialStore store;
  return store;
}

// The fake server under `id`, answering from `script`, written into `dir`.
inline McpServerConfig fake_server(const zor_test::TempDir& dir, const std::string& id,
                                   const nlohmann::json& script) {
  std::filesystem::path file = dir.write("script-" + id + ".json", script.dump());
  McpServerConfig config;
  config.id = id;
  config.name = "Fake " + id;
  config.enabled = true;
  config.command = FAKE_MCP_SERVER;
  config.args = {"--script", file.string()};
  return config;
}

inline std::string peer_entry(const std::string& package) {
  return std::string(MCP_PEERS_DIR) + "/" + package + "/dist/index.js";
}

// A real npm server started as `node <entry> args...`.
inline McpServerConfig npm_server(const std::string& id, const std::string& package,
                                  std::vector<std::string> args = {}) {
  args.insert(args.begin(), peer_entry(package));
  McpServerConfig config;
  config.id = id;
  config.name = id;
  config.enabled = true;
  config.command = "node";
  config.args = std::move(args);
  return config;
}

// A file that takes a server's stderr; closed with the object.
class StderrFile {
 public:
  explicit StderrFile(const zor_test::TempDir& dir)
      : path_(dir.path() / "stderr"),
        fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}
  ~StderrFile() { ::close(fd_); }
  StderrFile(const StderrFile&) = delete;
  StderrFile& operator=(const StderrFile&) = delete;
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  int fd_;
};

}  // namespace tarn_test_mcp
