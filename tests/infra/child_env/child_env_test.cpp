/*
 * Checks which variables child processes receive, mostly by starting a real child and reading back
 * what it saw. The fixture unsets the allow-listed variables, a test sets its own with ScopedEnv,
 * and the list from a builder goes through run_env into a map. That map is mostly compared whole,
 * so an extra variable fails a test just as a missing one does. The `.env` tests put DotenvStart
 * in front of this path and compare several kinds of child side by side. Overrides have to be in
 * place before the builder is called, because the builders read this process's environment.
 */
#include "infra/child_env/child_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <set>

#include "app/dotenv.h"
#include "app/dotenv_gate.h"
#include "infra/data_paths.h"
#include "infra/runtime_workspace/runtime_workspace.h"
#include "infra/secrets/memory_credential_store.h"
#include "infra/settings/trust_record.h"
#include "support/log_capture.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/process.h"

namespace tarn_agent::infra::child_env {
namespace child_env_test {

namespace fs = std::filesystem;
namespace log = zor_core::log;
using runtime_workspace::RuntimeEnv;
using secrets::MemoryCredentialStore;
using testing::ElementsAre;
using zor_test::ScopedEnv;

// This process's environment as a test sets it: every allow-listed variable unset unless
// named, so what the child sees is only what the test put there.
class McpChildEnv : public testing::Test {
 protected:
  // Runs before the test body, so a ScopedEnv made in a test is laid over these. The test's
  // objects are locals and are destroyed before the fixture's, so the overrides unwind in reverse
  // order.
  McpChildEnv() {
    for (std::string_view name : kChildEnvAllowList) {
      cleared_.push_back(std::make_unique<ScopedEnv>(std::string(name), std::nullopt));
    }
  }
  std::vector<std::unique_ptr<ScopedEnv>> cleared_;
};

// The smallest config the tests need. The command is never started here: run_env launches
// /usr/bin/env itself with the list built from this config.
McpServerConfig server(std::string id) {
  McpServerConfig config;
  config.id = std::move(id);
  config.name = "Server";
  config.command = "env";
  return config;
}

// Gives a child exactly `envp` and parses the NAME=value lines it prints. A run that fails yields
// an empty map. A value holding a newline would be split over two lines, so test values stay on
// one line.
std::map<std::string, std::string> run_env(const std::vector<std::string>& envp) {
  zor_core::process::Spec spec{.program = "/usr/bin/env", .env = envp};
  auto outcome = zor_core::process::run(spec);
  std::map<std::string, std::string> seen;
  if (!outcome) return seen;
  std::string_view rest = outcome->out;
  // `rest` is a view into outcome->out, so nothing is copied until a name and value are stored.
  // Text after the last newline is not read.
  for (size_t nl; (nl = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(nl + 1)) {
    std::string_view line = rest.substr(0, nl);
    size_t eq = line.find('=');
    // The split is at the first '=', so a value may contain more of them. If a name came twice,
    // emplace would keep the first.
    seen.emplace(std::string(line.substr(0, eq)), std::string(line.substr(eq + 1)));
  }
  return seen;
}

TEST_F(McpChildEnv, ARealChildGetsTheFiveLayersAndNothingElse) {
  zor_test::TempDir data;
  // Passed through as any listed variable; the workspace's folders lead the PATH.
  ScopedEnv local("LOCALAPPDATA", data.path().string());
  const runtime_workspace::RuntimeWorkspace workspace(data.path() / "runtime");
  // The empty entry in the middle must reach the child as it stands, which shows that the old PATH
  // is appended whole and not split and rebuilt.
  ScopedEnv path("PATH", "/usr/bin::/bin");
  ScopedEnv home("HOME", "/home/tester");
  ScopedEnv tmpdir("TMPDIR", "/tmp/tester");
  ScopedEnv lang("LANG", "C.UTF-8");
  ScopedEnv proxy("http_proxy", "http://proxy.invalid:3128");
  ScopedEnv app_var("APP_VAR", "from-app");
  ScopedEnv shadowed("KEY_G", "app-loses-to-secret");

  // Accounts are keyed by scope: project-secret/<project>/NAME, global-secret/NAME and mcp/<server
  // id>/NAME. KEY_P exists in two scopes so that the project's value has to hide the global one.
  MemoryCredentialStore store(std::map<std::string, std::string>{
      {"project-secret/p1/KEY_P", "project-value"},
      {"global-secret/KEY_P", "global-hidden"},
      {"global-secret/KEY_G", "global-value"},
      {"global-secret/$X", "dollar-value"},
      {"mcp/files/OVERRIDE", "secret-value"},
      {"mcp/files/LANG", "secret-lang"},
  });
  McpServerConfig config = server("files");
  // One entry for each way a value can resolve. A leading '$' makes the rest a name to look up, so
  // "$$X" asks for the name "$X" and gets "dollar-value", while "a$b" is plain text. "$NOPE", ""
  // and a lone "$" leave the variable out instead of passing it empty. "Path" stays apart from
  // PATH because names are case-sensitive.
  config.env = {{"FROM_PROJECT", "$KEY_P"},
                {"FROM_GLOBAL", "$KEY_G"},
                {"FROM_APP", "$APP_VAR"},
                {"MISSING", "$NOPE"},
                {"EMPTY", ""},
                {"LONE", "$"},
                {"PLAIN", "a$b"},
                {"DOUBLE", "$$X"},
                {"OVERRIDE", "from-env"},
                {"Path", "own-variable"}};
  // These are applied last: OVERRIDE replaces the value from config.env, and LANG replaces the one
  // passed through from this process. ABSENT has no stored secret, so it yields a warning and no
  // variable.
  config.secret_env = {"OVERRIDE", "ABSENT", "LANG"};

  // Has to exist before the build, as the log lines checked below are written during it.
  zor_test::LogCapture capture;
  const RuntimeEnv env = runtime_workspace::build_runtime_env(workspace, settings::Settings{});
  auto seen = run_env(build_mcp_child_env(store, config, env, "p1"));

  // Each workspace folder is followed by ':' and then comes the untouched PATH, so for folders a
  // and b the result is a:b:/usr/bin::/bin.
  std::string want_path;
  for (const fs::path& folder : workspace.path_dirs()) {
    want_path += folder.string() + ":";
  }
  want_path += "/usr/bin::/bin";
  EXPECT_EQ(seen, (std::map<std::string, std::string>{
                      {"PATH", want_path},
                      {"LOCALAPPDATA", data.path().string()},
                      {"HOME", "/home/tester"},
                      {"TMPDIR", "/tmp/tester"},
                      {"LANG", "secret-lang"},
                      {"FROM_PROJECT", "project-value"},
                      {"FROM_GLOBAL", "global-value"},
                      {"FROM_APP", "from-app"},
                      {"PLAIN", "a$b"},
                      {"DOUBLE", "dollar-value"},
                      {"OVERRIDE", "secret-value"},
                      {"Path", "own-variable"},
                  }));

  // Events of every captured level are searched for secret values, including the global one that
  // was hidden. Warnings are cut to start at "WARN", so the exact comparison does not depend on
  // what the formatter puts before the level.
  std::vector<std::string> warnings;
  for (const log::Event& event : capture.events()) {
    const std::string line = log::format_line(event);
    for (const char* value : {"project-value", "global-value", "dollar-value", "secret-value",
                              "secret-lang", "global-hidden"}) {
      EXPECT_EQ(line.find(value), std::string::npos) << line;
    }
    if (event.level == log::Level::kWarn) warnings.push_back(line.substr(line.find("WARN")));
  }
  EXPECT_THAT(warnings, ElementsAre("WARN tarn_agent::infra::mcp: legacy secret NOT found in "
                                    "keyring — skipping server_id=\"files\" key=\"ABSENT\" "
                                    "account=\"mcp/files/ABSENT\"\n"));
  EXPECT_EQ(capture.count(log::Level::kDebug, "MCP secret_env injection (legacy)"), 1u);
  // Two finds, for OVERRIDE and LANG; ABSENT took the warning path instead.
  EXPECT_EQ(capture.count(log::Level::kDebug, "legacy secret found — injecting"), 2u);
}

// A start's `.env` behind its gate, over a trust record of its own.
struct DotenvStart {
  // Member order matters: paths points into dir, trust is built from paths, and the gate is handed
  // trust. Destruction runs in reverse, so the gate goes first, while the record and folder still
  // exist.
  zor_test::TempDir dir;
  DataPaths paths = DataPaths::in(dir.path() / "data");
  settings::TrustRecord trust{paths};
  // Held by pointer so that a test can end the gate early with reset() and look at what children
  // get afterwards.
  std::unique_ptr<app::DotenvGate> gate;
  explicit DotenvStart(std::string_view text) {
    dir.write("repo/.env", text);
    gate = std::make_unique<app::DotenvGate>(app::load_dotenv(dir.path() / "repo"), trust);
  }
  // Trusts the fingerprint the gate itself reports, so it needs a gate that has one. ASSERT_TRUE
  // leaves just this function on failure; the calling test goes on.
  void trust_it() { ASSERT_TRUE(gate->trust(*gate->status().fingerprint)); }
};

// What each kind of child gets for "$NAME" values that only the `.env` sets, and of the file's
// variables themselves.
std::map<std::string, std::string> children_see(const std::map<std::string, std::string>& env) {
  // Left empty so that a "$NAME" value cannot be filled from a stored secret.
  MemoryCredentialStore store;
  McpServerConfig config = server("s");
  config.env = env;
  std::map<std::string, std::string> seen;
  // Keys look like "mcp:API_URL". The filter drops whatever else a child inherits from the machine
  // running the test, which would otherwise make the expected maps unpredictable.
  auto note = [&](std::string_view child, const std::vector<std::string>& envp) {
    for (const auto& [name, value] : run_env(envp)) {
      if (name.starts_with("TARN_") || name == "API_URL") {
        seen[std::string(child) + ":" + name] = value;
      }
    }
  };
  note("mcp", build_mcp_child_env(store, config, RuntimeEnv{}, std::nullopt));
  note("program", program_child_env(RuntimeEnv{}, &store, std::nullopt, env));
  // This child and the probe are not given `env`, so API_URL can show up for the first two kinds
  // alone.
  note("package", package_child_env(RuntimeEnv{}, "pnpm", {}));
  note("probe", inherited_environment());
  return seen;
}

TEST_F(McpChildEnv, AnUntrustedDotenvGivesNoChildAValueUntilItIsTrusted) {
  // Declared before the DotenvStart, so the names are unset when the file is loaded and the gate
  // is gone before these overrides end.
  ScopedEnv url("TARN_REPO_URL", std::nullopt);
  ScopedEnv token("TARN_REPO_TOKEN", std::nullopt);
  DotenvStart start("TARN_REPO_URL=http://127.0.0.1:9/repo\nTARN_REPO_TOKEN=t\n");
  const std::map<std::string, std::string> env{{"API_URL", "$TARN_REPO_URL"}};
  // API_URL is missing too, since its "$TARN_REPO_URL" resolves to nothing.
  EXPECT_EQ(children_see(env), (std::map<std::string, std::string>{}));

  start.trust_it();
  const std::string url_value = "http://127.0.0.1:9/repo";
  // The server child gets API_URL but not the file's variables themselves, as they are neither
  // listed nor configured. The other three kinds see both.
  EXPECT_EQ(children_see(env), (std::map<std::string, std::string>{
                                   {"mcp:API_URL", url_value},
                                   {"program:API_URL", url_value},
                                   {"program:TARN_REPO_URL", url_value},
                                   {"program:TARN_REPO_TOKEN", "t"},
                                   {"package:TARN_REPO_URL", url_value},
                                   {"package:TARN_REPO_TOKEN", "t"},
                                   {"probe:TARN_REPO_URL", url_value},
                                   {"probe:TARN_REPO_TOKEN", "t"},
                               }));

  // The gate takes the values with it.
  start.gate.reset();
  EXPECT_EQ(children_see(env), (std::map<std::string, std::string>{}));
}

// A name the file sets twice has the first line's value, as a variable and as "$NAME" alike.
TEST_F(McpChildEnv, ANameSetTwiceHasOneValueForChildrenAndDollarValues) {
  ScopedEnv twice("TARN_TWICE", std::nullopt);
  ScopedEnv copy("TARN_COPY", std::nullopt);
  // TARN_COPY refers to the repeated name inside the file, so the file's own expansion is held to
  // the first value as well.
  DotenvStart start("TARN_TWICE=first\nTARN_TWICE=second\nTARN_COPY=$TARN_TWICE\n");
  start.trust_it();
  const auto seen = children_see({{"API_URL", "$TARN_TWICE"}});
  EXPECT_EQ(seen.at("mcp:API_URL"), "first");
  EXPECT_EQ(seen.at("program:API_URL"), "first");
  EXPECT_EQ(seen.at("program:TARN_TWICE"), "first");
  EXPECT_EQ(seen.at("program:TARN_COPY"), "first");
}

// A trusted `.env` fills "$NAME" values, never the system variables a server keeps: those come
// from the real environment alone.
TEST_F(McpChildEnv, TrustedDotenvValuesFillDollarValuesButNeverTheAllowList) {
  std::string text = "DOTENV_TOKEN=token\n";
  // Gives the file a line for each listed name, so any of them leaking through would show as
  // "from-dotenv".
  for (std::string_view name : kChildEnvAllowList) text += std::string(name) + "=from-dotenv\n";
  ScopedEnv token("DOTENV_TOKEN", std::nullopt);
  DotenvStart start(text);
  start.trust_it();
  // Set after the trust step. The other listed names stay unset in the real environment, so they
  // must be absent from the child.
  ScopedEnv user("USER", "real-user");
  MemoryCredentialStore store;
  McpServerConfig config = server("s");
  config.env = {{"TOKEN", "$DOTENV_TOKEN"}};
  EXPECT_EQ(run_env(build_mcp_child_env(store, config, RuntimeEnv{}, std::nullopt)),
            (std::map<std::string, std::string>{{"USER", "real-user"}, {"TOKEN", "token"}}));
}

TEST_F(McpChildEnv, AConfiguredPathReplacesTheWorkspacePath) {
  MemoryCredentialStore store;
  RuntimeEnv env{.path_dirs = {"/ws/pnpm"}};
  McpServerConfig config = server("s");
  config.env = {{"PATH", "/only"}};
  // The configured PATH is not joined to the workspace folder: "/ws/pnpm" is gone. The list is
  // checked directly, with no child run.
  EXPECT_THAT(build_mcp_child_env(store, config, env, std::nullopt), ElementsAre("PATH=/only"));
  // Without folders and without a configured PATH the child has none.
  EXPECT_TRUE(build_mcp_child_env(store, server("s"), RuntimeEnv{}, std::nullopt).empty());
}

TEST_F(McpChildEnv, EnvValuesResolveProjectThenGlobalThenTheAppsVariable) {
  MemoryCredentialStore store(std::map<std::string, std::string>{{"project-secret/p1/K", "project"},
                                                                 {"global-secret/K", "global"}});
  ScopedEnv app("ONLY_APP", "app");
  ScopedEnv empty_app("EMPTY_APP", "");
  // C names a variable that is set but empty, and it is dropped just like D, which is not set at
  // all.
  const std::map<std::string, std::string> env{
      {"A", "$K"}, {"B", "$ONLY_APP"}, {"C", "$EMPTY_APP"}, {"D", "$UNSET_EVERYWHERE"}};
  EXPECT_EQ(resolve_env_values(store, env, "p1"),
            (std::map<std::string, std::string>{{"A", "project"}, {"B", "app"}}));
  // p2 has no secret K of its own, so the lookup falls through to the global one.
  EXPECT_EQ(resolve_env_values(store, env, "p2"),
            (std::map<std::string, std::string>{{"A", "global"}, {"B", "app"}}));
  EXPECT_EQ(resolve_env_values(store, env, std::nullopt),
            (std::map<std::string, std::string>{{"A", "global"}, {"B", "app"}}));
}

TEST_F(McpChildEnv, RuntimeFirstPathPutsTheFoldersFirstOrGivesNone) {
  const RuntimeEnv two{.path_dirs = {"/ws/a", "/ws/b"}};
  {
    ScopedEnv path("PATH", "/usr/bin:/ws/a");
    EXPECT_EQ(runtime_first_path(two), "/ws/a:/ws/b:/usr/bin:/ws/a");  // repeats stay
  }
  {
    ScopedEnv path("PATH", std::nullopt);
    EXPECT_EQ(runtime_first_path(two), "/ws/a:/ws/b");
  }
  {
    ScopedEnv path("PATH", "");
    EXPECT_EQ(runtime_first_path(two), "/ws/a:/ws/b");  // an empty PATH lists no folder
  }
  EXPECT_EQ(runtime_first_path(RuntimeEnv{}), std::nullopt);
  // ':' separates PATH entries, so "/odd:name" would be read as two folders. One such folder voids
  // the whole result, including the usable "/ws/a".
  EXPECT_EQ(runtime_first_path(RuntimeEnv{.path_dirs = {"/ws/a", "/odd:name"}}), std::nullopt);
}

}  // namespace child_env_test
}  // namespace tarn_agent::infra::child_env
