/*
 * Describes settings, skill, secret, MCP server, runtime, package and tool values to the
 * zor_core::json layer. Each json_record or json_enum overload takes an unnamed pointer that
 * serves only to select the overload by type; it is never read, so it may be null. The description
 * is built in a function-local static on the first call, and later calls return a reference to
 * that same object. Record entries tie a JSON key to a member pointer, whereas enum variants take
 * their names from the text functions of their enums.
 */
#include "ipc/replies.h"

namespace tarn_agent::ipc {
namespace json = zor_core::json;

// The key strings are independent of the C++ member names: renaming a member leaves the JSON
// alone, while changing a string changes the format. dotenv_file is optional but dotenv_names and
// dotenv_trusted are required, so those two keys belong to the reply even when there is no file to
// name.
const json::Record<DataFolders>& json_record(const DataFolders*) {
  // C++ runs this initializer once even if several threads make the first call together, and the
  // object lives until static destruction at exit, so callers can keep the returned reference.
  static const json::Record<DataFolders> record{
      "DataFolders",
      "",
      {json::required("data_dir", &DataFolders::data_dir),
       json::required("vault", &DataFolders::vault),
       json::required("working_folder_vault", &DataFolders::working_folder_vault),
       json::required("held_back", &DataFolders::held_back),
       json::optional("settings_unreadable", &DataFolders::settings_unreadable),
       json::optional("settings_fingerprint", &DataFolders::settings_fingerprint),
       json::optional("dotenv_file", &DataFolders::dotenv_file),
       json::optional("dotenv_link_target", &DataFolders::dotenv_link_target),
       json::required("dotenv_names", &DataFolders::dotenv_names),
       json::optional("dotenv_fingerprint", &DataFolders::dotenv_fingerprint),
       json::required("dotenv_trusted", &DataFolders::dotenv_trusted)}};
  return record;
}

const json::Record<SkillEntry>& json_record(const SkillEntry*) {
  static const json::Record<SkillEntry> record{
      "SkillEntry",
      "",
      {json::required("name", &SkillEntry::name),
       json::required("description", &SkillEntry::description),
       json::required("path", &SkillEntry::path)}};
  return record;
}

const json::Record<SkillsReply>& json_record(const SkillsReply*) {
  static const json::Record<SkillsReply> record{
      "SkillsReply",
      "",
      {json::required("skills", &SkillsReply::skills),
       json::required("skills_dir", &SkillsReply::skills_dir)}};
  return record;
}

}  // namespace tarn_agent::ipc

namespace tarn_agent::infra::settings {
namespace json = zor_core::json;

namespace {

// Overrides: a JSON value that is always an object, described as a map of any values.
struct JsonObject {
  using Value = nlohmann::json;
  // Declares a map whose values have json::Any's kind. k holds a pointer to that kind rather than
  // a copy, so the object behind json::Any::kind() must live as long as k.
  static const json::Kind& kind() {
    static const json::Kind k{json::KindTag::kMap, &json::Any::kind()};
    return k;
  }
  static json::JsonStatus read(json::TextReader& in, Value& out) {
    return json::Any::read(in, out);
  }
  // Both input forms and the writer pass straight through json::Any; the object shape is stated by
  // kind() alone.
  static json::JsonStatus read(json::ValueIn in, Value& out) { return json::Any::read(in, out); }
  static std::optional<nlohmann::json> to_json(const Value& v) { return v; }
  static void write(std::string& out, const Value& v) { json::Any::write(out, v); }
};

}  // namespace

const json::Record<AgentsMdReply>& json_record(const AgentsMdReply*) {
  static const json::Record<AgentsMdReply> record{
      "AgentsMdReply",
      "",
      {json::required("path", &AgentsMdReply::path),
       json::required("content", &AgentsMdReply::content)}};
  return record;
}

// overrides names JsonObject as its codec because the member is raw JSON, whose type does not say
// that it holds an object. The other keys leave the codec to be picked from the member's type.
const json::Record<LocalSettingsReply>& json_record(const LocalSettingsReply*) {
  static const json::Record<LocalSettingsReply> record{
      "LocalSettingsReply",
      "",
      {json::required("project_id", &LocalSettingsReply::project_id),
       json::required("path", &LocalSettingsReply::path),
       json::required<JsonObject>("overrides", &LocalSettingsReply::overrides),
       json::required("effective", &LocalSettingsReply::effective),
       json::required("untrusted", &LocalSettingsReply::untrusted),
       json::required("untrusted_fingerprints", &LocalSettingsReply::untrusted_fingerprints)}};
  return record;
}

// Keyed by task_id where LocalSettingsReply has project_id, and without its two untrusted keys.
// The records share no code, so a key meant for both replies has to be added to both.
const json::Record<TaskLocalSettingsReply>& json_record(const TaskLocalSettingsReply*) {
  static const json::Record<TaskLocalSettingsReply> record{
      "TaskLocalSettingsReply",
      "",
      {json::required("task_id", &TaskLocalSettingsReply::task_id),
       json::required("path", &TaskLocalSettingsReply::path),
       json::required<JsonObject>("overrides", &TaskLocalSettingsReply::overrides),
       json::required("effective", &TaskLocalSettingsReply::effective)}};
  return record;
}

}  // namespace tarn_agent::infra::settings

namespace tarn_agent::infra::secrets {
namespace json = zor_core::json;

// The lambda lets a const static be filled by a loop, and it runs once. Names come from
// secret_state_text, so changing a text there changes the JSON name as well.
const json::Enum<SecretState>& json_enum(const SecretState*) {
  static const json::Enum<SecretState> e = [] {
    std::vector<json::Variant<SecretState>> variants;
    // This list is kept by hand and the compiler does not compare it with the enum: a new state
    // needs an entry here, or it will be missing from the variants.
    for (SecretState state : {SecretState::kStored, SecretState::kAbsent, SecretState::kLocked,
                              SecretState::kNoService, SecretState::kUnreadable}) {
      variants.push_back(json::unit(std::string(secret_state_text(state)), state));
    }
    return json::Enum<SecretState>{"SecretState", "", std::move(variants)};
  }();
  return e;
}

}  // namespace tarn_agent::infra::secrets

namespace tarn_agent::infra::mcp {
namespace json = zor_core::json;

// Built the same way as the SecretState description: kReady, for example, is paired with whatever
// mcp_server_state_text returns for kReady.
const json::Enum<McpServerState>& json_enum(const McpServerState*) {
  static const json::Enum<McpServerState> e = [] {
    std::vector<json::Variant<McpServerState>> variants;
    for (McpServerState state : {McpServerState::kStopped, McpServerState::kConnecting,
                                 McpServerState::kReady, McpServerState::kError}) {
      variants.push_back(json::unit(std::string(mcp_server_state_text(state)), state));
    }
    return json::Enum<McpServerState>{"McpServerState", "", std::move(variants)};
  }();
  return e;
}

// tool_count is required in every state, kError included, while the server's name, its version and
// the error text are optional.
const json::Record<McpServerStatus>& json_record(const McpServerStatus*) {
  static const json::Record<McpServerStatus> record{
      "McpServerStatus",
      "",
      {json::required("id", &McpServerStatus::id), json::required("state", &McpServerStatus::state),
       json::optional("server_name", &McpServerStatus::server_name),
       json::optional("server_version", &McpServerStatus::server_version),
       json::required("tool_count", &McpServerStatus::tool_count),
       json::optional("error", &McpServerStatus::error)}};
  return record;
}

}  // namespace tarn_agent::infra::mcp

namespace tarn_agent::infra::runtimes {
namespace json = zor_core::json;

// Only name is required, so an entry can describe a runtime for which no path, version or source
// is known. path, managed_path and detected_path are separate keys, and one can be present without
// the others.
const json::Record<DetectedRuntime>& json_record(const DetectedRuntime*) {
  static const json::Record<DetectedRuntime> record{
      "DetectedRuntime",
      "",
      {json::required("name", &DetectedRuntime::name),
       json::optional("path", &DetectedRuntime::path),
       json::optional("version", &DetectedRuntime::version),
       json::optional("source", &DetectedRuntime::source),
       json::optional("managed_path", &DetectedRuntime::managed_path),
       json::optional("detected_path", &DetectedRuntime::detected_path)}};
  return record;
}

}  // namespace tarn_agent::infra::runtimes

namespace tarn_agent::infra::packages {
namespace json = zor_core::json;

const json::Enum<PackageManager>& json_enum(const PackageManager*) {
  static const json::Enum<PackageManager> e = [] {
    std::vector<json::Variant<PackageManager>> variants;
    // As with the other enum lists, a new manager has to be added here by hand, and
    // package_name_text must have a text for it.
    for (PackageManager manager : {PackageManager::kPnpm, PackageManager::kUv,
                                   PackageManager::kCargo, PackageManager::kScoop}) {
      variants.push_back(json::unit(std::string(package_name_text(manager)), manager));
    }
    return json::Enum<PackageManager>{"PackageManager", "", std::move(variants)};
  }();
  return e;
}

// Each enumerator is written twice here, once for its name and once for its value, and the two
// must match: pairing the text of kCli with PackageKind::kLibrary would compile and give libraries
// the wrong name.
const json::Enum<PackageKind>& json_enum(const PackageKind*) {
  static const json::Enum<PackageKind> e{
      "PackageKind",
      "",
      {json::unit(std::string(package_kind_text(PackageKind::kCli)), PackageKind::kCli),
       json::unit(std::string(package_kind_text(PackageKind::kLibrary)), PackageKind::kLibrary)}};
  return e;
}

// version is the one optional key; executables is required for both package kinds, so a library
// carries it too.
const json::Record<InstalledPackage>& json_record(const InstalledPackage*) {
  static const json::Record<InstalledPackage> record{
      "InstalledPackage",
      "",
      {json::required("manager", &InstalledPackage::manager),
       json::required("kind", &InstalledPackage::kind),
       json::required("name", &InstalledPackage::name),
       json::optional("version", &InstalledPackage::version),
       json::required("executables", &InstalledPackage::executables)}};
  return record;
}

}  // namespace tarn_agent::infra::packages

namespace zor_core::tools {

// Sits in zor_core::tools because argument-dependent lookup searches the namespace of the
// pointed-to type. No alias is needed here: inside zor_core, json already names the nested
// namespace.
const json::Record<BuiltinToolInfo>& json_record(const BuiltinToolInfo*) {
  static const json::Record<BuiltinToolInfo> record{
      "BuiltinToolInfo",
      "",
      {json::required("name", &BuiltinToolInfo::name),
       json::required("description", &BuiltinToolInfo::description),
       json::required("default_skip_approval", &BuiltinToolInfo::default_skip_approval)}};
  return record;
}

}  // namespace zor_core::tools
