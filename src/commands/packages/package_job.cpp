/*
 * Holds the frame that package jobs run in and the helpers around it. A job takes the package-job
 * lock, gets a fresh runtime environment and a sink that sends its lines to the page, and a
 * failure is both emitted and returned. Commands that change a runtime or manager call
 * refresh_runtime_state afterwards, which reconnects the MCP servers with a new environment and
 * detects the runtimes again. The rest finds a project's folder and builds the tool definitions
 * for the package managers and for single installed programs.
 */
#include "commands/packages/package_job.h"

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "commands/settings/settings_commands.h"
#include "infra/mcp/registry.h"
#include "infra/packages/bootstrap.h"
#include "infra/packages/package_command.h"
#include "infra/runtime_workspace/runtime_workspace.h"
#include "store/error.h"
#include "store/projects.h"
#include "util/text.h"

namespace tarn_agent::commands::packages {
namespace ws = infra::runtime_workspace;
namespace pk = infra::packages;
using zor_core::tools::ToolDef;

namespace {

constexpr std::string_view kPnpmDescription =
    "Node のパッケージマネージャ。単体で使う CLI は [\"add\",\"--global\",\"<pkg>\"] "
    "でアプリのワークスペースへ導入する。スクリプトから import "
    "するライブラリは**作業ルートのプロジェクトへ**入れること（そのフォルダで "
    "[\"add\",\"<pkg>\"]。node_modules が無ければ先に [\"init\"]）。Node は node_modules "
    "をスクリプトの位置から上へ辿って解決するため、スクリプトと同じプロジェクトに入れないと読み込め"
    "ない";
// The three uv parts break off inside a quoted argument, and the workspace folder is put in at
// both breaks: with /w/py the first example reads ["add","--project","/w/py","<pkg>"]. Change the
// quotes at an edge only together with its neighbour.
constexpr std::string_view kUvDescriptionA =
    "Python のパッケージマネージャ。CLI は [\"tool\",\"install\",\"<pkg>\"]、ライブラリは "
    "[\"add\",\"--project\",\"";
constexpr std::string_view kUvDescriptionB =
    "\",\"<pkg>\"] で導入する。ライブラリを使うスクリプトは [\"run\",\"--project\",\"";
constexpr std::string_view kUvDescriptionC =
    "\",\"<スクリプトの絶対パス>\"] で実行する（スクリプトはどこに置いてもよい）。一度きりなら "
    "[\"run\",\"--with\",\"<pkg>\",\"<スクリプト>\"] で事前導入なしに実行できる";
constexpr std::string_view kCargoDescription =
    "Rust のパッケージマネージャ。crates.io の CLI をアプリのワークスペースへ導入する（例: "
    "[\"install\",\"--locked\",\"<crate>\"]）。ソースからビルドするため時間がかかる。導入した CLI "
    "は設定「ライブラリ」の「ツール化」でツールとして登録できる";
constexpr std::string_view kScoopDescription =
    "Windows 向けの CLI パッケージマネージャ。プリビルドを取得するのでビルド不要。導入は "
    "[\"install\",\"-i\",\"<app>\"]（`-i` "
    "で依存の自動導入を抑止し、必要なものだけ明示的に入れる。例: rga の PDF 検索なら "
    "[\"install\",\"-i\",\"ripgrep\",\"poppler\",\"rga\"] で71MB、依存を任せると ffmpeg と pandoc "
    "で 1.2GB になる）。削除は [\"uninstall\",\"<app>\"]、一覧は [\"list\"]。導入後は "
    "[\"cache\",\"rm\",\"*\"] で書庫を消すこと（放置すると倍近く溜まる）。導入した CLI "
    "は設定「ライブラリ」の「ツール化」でツールとして登録できる";

}  // namespace

// The result is a snapshot: runtime paths changed in the settings later show up only in an
// environment built after that.
ws::RuntimeEnv runtime_env_of(const ws::RuntimeWorkspace& workspace,
                              app::GlobalSettings& settings) {
  // Built outside the settings lock: it scans the workspace's folders.
  const auto runtime_paths = settings.read(
      [](const infra::settings::Settings& settings) { return settings.runtime_paths; });
  return ws::build_runtime_env(workspace, runtime_paths);
}

// What detail means depends on the kind: it follows a fixed text for a missing project, is the
// whole message for a failure, and is ignored for a busy job.
std::string PackageError::display() const {
  switch (kind) {
    case Kind::kProjectNotFound:
      return std::string(kProjectNotFoundText) + detail;
    case Kind::kJobBusy:
      return std::string(kJobBusyText);
    case Kind::kFailed:
      break;
  }
  return detail;
}

PackageResult<void> run_package_job_void(ipc::AppHandle& app, const PackageServices& services,
                                         const PackageJob<bool>& job) {
  // Starts as an empty error only because it must outlive the block below; the job's result
  // replaces it before it is read.
  zor_core::Result<bool, std::string> outcome = std::string();
  {
    // Released however the job ends; the lock is the only thing taking it can fail on.
    auto held = app::take_package_job(services.runtimes);
    // A second job does not wait for the first: it returns at once, before an environment is built
    // or a line emitted.
    if (!held) return PackageError::job_busy();
    // Built after the lock is taken, so it includes what the previous job left in the workspace.
    const ws::RuntimeEnv env = runtime_env_of(services.runtimes.workspace, services.settings);
    const pk::LineSink sink = [&app](std::string line) { emit_runtime_install(app, line); };
    outcome = job(env, sink);
  }
  // The lock is already released here, so a page that reacts to the failure line by starting
  // another job is not turned away because of this one.
  if (!outcome) {
    // The prefix goes on the emitted line alone; the caller gets the bare error text.
    emit_runtime_install(app, std::string(kFailedPrefix) + outcome.error());
    return PackageError::failed(std::move(outcome).error());
  }
  return {};
}

std::vector<infra::runtimes::DetectedRuntime> refresh_runtime_state(
    const PackageServices& services) {
  std::vector<infra::settings::McpServerConfig> servers;
  std::map<std::string, std::string> runtime_paths;
  // One read copies both values, so servers and paths come from the same state of the settings,
  // and the slow work below runs on the copies.
  services.settings.read([&](const infra::settings::Settings& settings) {
    servers = settings.mcp_servers;
    runtime_paths = settings.runtime_paths;
  });
  const ws::RuntimeEnv env = ws::build_runtime_env(services.runtimes.workspace, runtime_paths);
  // The global servers are connected with the new environment first; the projects' own servers
  // follow one project at a time.
  infra::mcp::connect_mcp_servers(*services.mcp.global, servers, env, std::nullopt);
  // A project server that failed for want of the new program starts again on its next turn.
  for (const std::string& id : services.mcp.scoped_projects()) {
    app::reconnect_mcp_servers(services.mcp, id);
  }
  // Detection comes last and gives the rows the calling command replies with.
  return commands::settings::detect_runtimes(services.runtimes, services.settings, true);
}

PackageResult<std::optional<std::filesystem::path>> find_project(
    zor_core::store::Store& store, const std::optional<std::string>& project_id) {
  // No id is a success with an empty folder, meaning app-wide, and the store is not read at all.
  if (!project_id) return std::optional<std::filesystem::path>();
  auto projects = zor_core::store::all_projects(store);
  // A store that cannot be read is a plain failure, which the page gets as a fault; an id that
  // matches no project is the separate not-found error and becomes a refusal.
  if (!projects) return PackageError::failed(projects.error().display());
  for (const zor_core::store::Project& project : *projects) {
    if (project.id == *project_id) {
      return std::optional<std::filesystem::path>(std::filesystem::path(project.root_path));
    }
  }
  return PackageError::project_not_found(*project_id);
}

ToolDef package_manager_tool(const ws::RuntimeWorkspace& workspace, std::string_view manager,
                             std::string_view program) {
  ToolDef tool;
  tool.name = std::string(manager);
  // A name other than these four keeps an empty description but still gets a path, environment and
  // folder.
  if (manager == "pnpm") {
    tool.description = std::string(kPnpmDescription);
  } else if (manager == "uv") {
    const std::string py = ws::path_text(workspace.py_dir());
    tool.description = std::string(kUvDescriptionA) + py + std::string(kUvDescriptionB) + py +
                       std::string(kUvDescriptionC);
  } else if (manager == "cargo") {
    tool.description = std::string(kCargoDescription);
  } else if (manager == "scoop") {
    tool.description = std::string(kScoopDescription);
  }
  if (manager == "scoop") {
    // scoop has no form here: a call answers that, and runs nothing else.
    tool.path = "/bin/sh";
    // With sh -c the argument after the script becomes $0, so the message is printed as data and
    // needs no quoting. Arguments the call adds become $1 onward, which the script never reads.
    tool.args = {"-c", "printf '%s\\n' \"$0\" >&2; exit 1", std::string(pk::kScoopWindowsOnly)};
  } else {
    tool.path = std::string(program);
  }
  tool.pass_args = true;
  // The environment is made for this one manager, and the working folder is the workspace root,
  // not a project's folder.
  tool.env = workspace.child_env(manager);
  tool.cwd = ws::path_text(workspace.root());
  // Kept false so that a call which installs or removes software does not bypass approval.
  tool.skip_approval = false;
  return tool;
}

std::vector<ToolDef> manager_tool_defs(const std::vector<std::string_view>& managers,
                                       const ws::RuntimeEnv& env) {
  std::vector<ToolDef> tools;
  for (std::string_view manager : managers) {
    // The definitions come out in the order of the given names.
    tools.push_back(
        package_manager_tool(env.workspace, manager, ws::resolve_program(env, manager)));
  }
  return tools;
}

std::vector<ToolDef> package_manager_tool_defs(app::GlobalSettings& settings,
                                               const app::Runtimes& runtimes) {
  return manager_tool_defs({"pnpm", "uv", "cargo", "scoop"},
                           runtime_env_of(runtimes.workspace, settings));
}

zor_core::Result<ToolDef, std::string> package_tool_def(std::string_view name,
                                                        std::string_view executable,
                                                        std::string_view description) {
  // Trimming serves this test alone: a blank executable such as "  " is refused, while any other
  // is stored below exactly as given.
  if (zor_core::text::trim(executable).empty()) return std::string(kNoExecutable);
  TRY(pk::ValidName checked, pk::validate_package_name(name));
  ToolDef tool;
  // The validated text becomes the tool's name, not the raw argument.
  tool.name = std::move(checked.text);
  tool.description = std::string(description);
  tool.path = std::string(executable);
  // Lets the call's own arguments reach the program; the fields not set here keep the defaults of
  // ToolDef.
  tool.pass_args = true;
  return tool;
}

}  // namespace tarn_agent::commands::packages
