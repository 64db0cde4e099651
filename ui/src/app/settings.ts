// What the settings screen and its panels do over the bridge: read a project's overrides, save
// the screen (global settings or a project's overrides), and the panels' reads and immediate
// commands (fonts, keys, connection test, secrets, MCP servers, runtimes, packages). Results
// land in the `settingsEdit` and `settingsPanels` slices; an answer to a read that a newer one
// replaced is dropped.
import { call, listen, shell } from '../bridge';
import type { DetectedRuntime, McpServerConfig, McpStatus, PackageEntry } from '../logic/environment';
import { sortPackages } from '../logic/environment';
import { connectionTestArgs, type Scope } from '../logic/settingsScreen';
import { initialSettingsPanels } from '../store/initial';
import { dispatch, store } from '../store/store';
import type { LocalSettings, Settings, SettingsPanels, ToolSetting } from '../store/types';
import { applyGlobalSettings } from './settingsApply';

export const kSaveFailed = '設定の保存またはモデル一覧の更新に失敗しました。';
const kSaved = '保存しました。';

const panels = (patch: Partial<SettingsPanels>) => dispatch('settingsPanelsSet', patch);
const edit = () => store.get().settingsEdit;

// Leaving goes back to the chat, or to the wizard while the first-run setup is not done.
export function leaveSettings(): void {
  dispatch('setView', store.get().settings.setup_completed === false ? 'setup' : 'chat');
}

// The project the screen works on: the chosen one, or the first for the project-local panel.
export function effectiveProjectId(): string | null {
  const e = edit();
  if (e.category !== 'project_local') return e.projectId;
  return e.projectId ?? store.get().projects.allIds[0] ?? null;
}

let localReads = 0;

// Reads the overrides again (on every change of scope, project or category), so unsaved
// project-scope edits do not carry over to another category.
export async function loadProjectLocal(): Promise<void> {
  const read = ++localReads;
  dispatch('settingsLocalReset');
  const projectId = effectiveProjectId();
  if (edit().scope !== 'project' || !projectId) return;
  const r = await call<LocalSettings>('get_project_local_settings', { projectId });
  if (read !== localReads) return;
  if (r.ok) dispatch('settingsLocalLoaded', r.value);
  else dispatch('settingsLocalFailed', 'プロジェクト設定を読み込めませんでした。');
}

// Drops the answer of a read still running, when the screen closes.
export function dropProjectLocalRead(): void {
  ++localReads;
}

export async function refreshModelList(): Promise<void> {
  const r = await call<string[]>('list_models');
  if (r.ok) dispatch('setAvailableModels', r.value ?? []);
}

type Saved = { ok: true } | { ok: false; error: string };

async function saveOverrides(extra: Record<string, unknown> = {}): Promise<Saved> {
  const { local } = edit();
  const projectId = effectiveProjectId();
  if (!local || !projectId) return { ok: true };
  const r = await call<LocalSettings>('save_project_local_settings', { projectId, overrides: local.overrides, ...extra });
  if (!r.ok) return r;
  dispatch('settingsLocalLoaded', r.value);
  return { ok: true };
}

// The footer's Apply (and OK before it leaves): the project-local file, a project's overrides or
// the global settings, by what the screen shows. A second press while one save runs is ignored.
export async function applySettings(): Promise<boolean> {
  const e = edit();
  if (e.saving) return false;
  dispatch('settingsSaveStarted');
  let outcome: Saved;
  if (e.category === 'project_local') {
    outcome = await saveOverrides();
    dispatch('settingsLocalMessage', outcome.ok ? kSaved : outcome.error);
  } else if (e.scope === 'project') {
    outcome = await saveOverrides();
  } else {
    const r = await applyGlobalSettings(e.working);
    outcome = r.ok ? { ok: true } : r;
  }
  dispatch('settingsSaveFinished', outcome.ok ? null : outcome.error.trim() !== '' ? outcome.error : kSaveFailed);
  return outcome.ok;
}

// The project-local panel's trust button: saves the overrides with the held-back members taken.
export async function acceptUntrusted(): Promise<void> {
  if (!edit().local || !effectiveProjectId()) return;
  const r = await saveOverrides({ acceptUntrusted: true });
  dispatch('settingsLocalMessage', r.ok ? kSaved : r.error);
}

// Project scope: merges the patch into the overrides and saves them at once; answers the error
// text, or null once saved.
export async function saveOverridesNow(projectId: string, patch: Record<string, unknown>): Promise<string | null> {
  const { local } = edit();
  if (!local) return kSaveFailed;
  const r = await call<LocalSettings>('save_project_local_settings', {
    projectId,
    overrides: { ...local.overrides, ...patch },
  });
  if (!r.ok) return r.error.trim() !== '' ? r.error : kSaveFailed;
  dispatch('settingsLocalLoaded', r.value);
  return null;
}

// ---- shell services the panels use ----

export async function chooseFolder(title: string): Promise<string | null> {
  return shell().openDialog({ title, directory: true });
}

export async function chooseFile(title: string, filters?: { name: string; extensions: string[] }[]): Promise<string | null> {
  return shell().openDialog(filters ? { title, filters } : { title });
}

export function openExternal(url: string): void {
  void shell().openUrl(url);
}

// ---- display, work folders, secrets ----

export async function loadFonts(): Promise<void> {
  const r = await call<string[]>('list_fonts');
  if (r.ok) panels({ fonts: r.value ?? [] });
}

// Reveal a work folder or open a terminal there; the failure text stays until the next try.
export async function runOnWorkRoot(command: 'reveal_path' | 'open_terminal', path: string, failure: string): Promise<void> {
  const r = await call(command, { path });
  panels({ workRootsError: r.ok ? null : failure });
}

export function openWorkRootsPanel(): void {
  panels({ workRootsError: null });
}

export function openSecretsPanel(): void {
  panels({ secretMessage: null });
}

// Secrets act at once; answers true once stored, so the caller's key list follows.
export async function saveSecret(projectId: string | null, key: string, value: string): Promise<boolean> {
  if (key === '' || value === '') {
    panels({ secretMessage: 'キーと値を両方入力してください。' });
    return false;
  }
  const r = await call('set_secret', { projectId, key, value });
  if (!r.ok) {
    panels({ secretMessage: `保存に失敗しました: ${r.error}` });
    return false;
  }
  panels({ secretMessage: `"${key}" を保存しました。` });
  return true;
}

export async function deleteSecret(projectId: string | null, key: string): Promise<boolean> {
  const r = await call('delete_secret', { projectId, key });
  if (!r.ok) {
    panels({ secretMessage: `削除に失敗しました: ${r.error}` });
    return false;
  }
  panels({ secretMessage: `"${key}" を削除しました。` });
  return true;
}

// ---- the API key and the model ----

// The banner follows the chat's readiness, which a new key can change.
async function refreshChatReady(): Promise<void> {
  const r = await call<boolean>('api_key_registered');
  if (r.ok) dispatch('setChatReady', r.value === true);
}

let keyReads = 0;

// Whether the key itself is in the credential store (the chat's readiness is not it: a provider
// that sends no key is ready without one). Unknown until the answer comes.
export async function loadKeyStored(): Promise<void> {
  const read = ++keyReads;
  panels({ keyStored: null, keyMessage: null });
  const r = await call<boolean>('api_key_stored');
  if (read === keyReads && r.ok) panels({ keyStored: r.value === true });
}

export function setKeyStored(stored: boolean): void {
  ++keyReads;
  panels({ keyStored: stored });
}

export async function saveApiKey(key: string): Promise<boolean> {
  const r = await call('save_api_key', { key: key.trim() });
  if (!r.ok) {
    panels({ keyMessage: { text: '保存に失敗しました。キーを確認してください。', failed: true } });
    return false;
  }
  setKeyStored(true);
  void refreshChatReady();
  panels({ keyMessage: { text: '保存しました', failed: false } });
  return true;
}

export async function clearApiKey(): Promise<void> {
  const r = await call('clear_api_key');
  if (!r.ok) return panels({ keyMessage: { text: '削除に失敗しました。', failed: true } });
  setKeyStored(false);
  void refreshChatReady();
  panels({ keyMessage: { text: '削除しました', failed: false } });
}

export function resetConnectionTest(): void {
  panels({ connection: { fetched: null, testing: false, result: null } });
}

// A model list fetched for one provider does not stand for another.
export function dropFetchedModels(): void {
  const { connection } = store.get().settingsPanels;
  if (connection.fetched !== null) panels({ connection: { ...connection, fetched: null } });
}

export async function testConnection(value: Settings): Promise<void> {
  const at = () => store.get().settingsPanels.connection;
  panels({ connection: { ...at(), testing: true } });
  const r = await call<string[]>('test_connection', connectionTestArgs(value));
  if (r.ok) {
    const list = r.value ?? [];
    panels({ connection: { fetched: list, testing: false, result: { text: `接続OK — ${list.length}モデル検出`, failed: false } } });
  } else {
    panels({ connection: { ...at(), testing: false, result: { text: r.error || '接続に失敗しました', failed: true } } });
  }
}

// The window in force for a model; an answer for a model no longer shown is dropped.
export async function loadContextWindow(model: string): Promise<void> {
  panels({ contextWindow: { model, tokens: null } });
  if (!model) return;
  const r = await call<number | null>('get_context_window', { model });
  if (r.ok && store.get().settingsPanels.contextWindow.model === model) panels({ contextWindow: { model, tokens: r.value ?? null } });
}

// ---- MCP servers ----

export const kMcpStatusPoll = 2000;

// Polls the servers' statuses while the global panel shows; answers the stop function. The
// project scope shows only what its own connection tests answer.
export function watchMcpStatuses(scope: Scope): () => void {
  panels({ mcpStatuses: {} });
  if (scope !== 'global') return () => {};
  let live = true;
  const poll = async () => {
    const r = await call<McpStatus[]>('get_mcp_statuses');
    if (live && r.ok) dispatch('mcpStatusesMerged', r.value ?? []);
  };
  void poll();
  const timer = setInterval(() => void poll(), kMcpStatusPoll);
  return () => {
    live = false;
    clearInterval(timer);
  };
}

// Stores the form's keyring changes for a server before its record is saved; answers the error
// text of a secret that could not be stored.
export async function storeMcpSecrets(
  serverId: string,
  removed: string[],
  secrets: { key: string; value: string }[],
): Promise<string | null> {
  for (const key of removed) await call('delete_mcp_secret', { serverId, key });
  for (const secret of secrets) {
    const r = await call('set_mcp_secret', { serverId, key: secret.key, value: secret.value });
    if (!r.ok) return r.error;
  }
  return null;
}

// What a connection test answered: the status, or the text of a call that failed.
export type McpTestResult = { status: McpStatus | null; error: string | null };

export async function testMcpServer(record: McpServerConfig): Promise<McpTestResult> {
  const r = await call<McpStatus>('test_mcp_server', { config: { ...record, enabled: true } });
  if (!r.ok) return { status: null, error: r.error || '接続に失敗しました。' };
  dispatch('mcpStatusesMerged', [r.value]);
  return { status: r.value, error: r.value.state === 'error' ? r.value.error || '接続に失敗しました。' : null };
}

// ---- runtimes and packages ----

// Collects the install lines of runtime and package jobs while a panel shows; answers the stop
// function.
export function watchRunLog(): () => void {
  let drop: (() => void) | null = null;
  let live = true;
  panels({ runLog: [] });
  void listen('runtime:install', (p) => {
    const line = (p as { line?: unknown } | null)?.line;
    if (live && typeof line === 'string') dispatch('runLogAppended', line);
  }).then((u) => {
    if (live) drop = u;
    else u();
  });
  return () => {
    live = false;
    drop?.();
  };
}

export function clearRunLog(): void {
  panels({ runLog: [] });
}

export function openRuntimePanel(): void {
  const fresh = initialSettingsPanels();
  panels({ runtimes: fresh.runtimes, runtimeError: null, runtimeJobError: null, runtimeBusy: null });
  void detectRuntimes(false);
}

export async function detectRuntimes(force: boolean): Promise<void> {
  const r = await call<DetectedRuntime[]>('detect_runtimes', { force });
  if (r.ok) panels({ runtimes: r.value ?? [], runtimeError: null });
  else panels({ runtimeError: 'ランタイムの検出に失敗しました。' });
}

async function confirmInstall(name: string): Promise<boolean> {
  const runtimes = store.get().settingsPanels.runtimes ?? [];
  const folder = runtimes.find((r) => r.managed_path)?.managed_path ?? 'アプリのデータフォルダ内（runtime 配下）';
  const answer = await shell().message({
    title: 'アプリ内に導入',
    kind: 'info',
    message: [`${name} をアプリ専用のフォルダに導入します。`, folder, 'システムには入りません（このフォルダを消せば元に戻ります）。'].join('\n'),
    buttons: ['はい', 'いいえ'],
  });
  return answer === 'はい';
}

async function confirmRemove(name: string): Promise<boolean> {
  const answer = await shell().message({
    title: '削除',
    kind: 'warning',
    message: [`${name} をアプリ専用のフォルダから削除します。`, 'これで導入したパッケージも使えなくなります。'].join('\n'),
    buttons: ['はい', 'いいえ'],
  });
  return answer === 'はい';
}

// One runtime job at a time, named by `id` while it runs; the list is detected again after it.
async function runtimeJob(id: string, command: string, args: Record<string, unknown>): Promise<void> {
  panels({ runtimeBusy: id, runtimeJobError: null });
  const r = await call(command, args);
  panels({ runtimeBusy: null });
  if (!r.ok) panels({ runtimeJobError: r.error ?? '' });
  await detectRuntimes(true);
}

export async function uninstallManager(name: string): Promise<void> {
  if (await confirmRemove(name)) await runtimeJob(name, 'uninstall_manager', { manager: name });
}

export async function bootstrapManager(name: string): Promise<void> {
  if (await confirmInstall(name)) await runtimeJob(name, 'bootstrap_manager', { manager: name });
}

export async function bootstrapRuntime(name: string, version: string): Promise<void> {
  if (await confirmInstall(`${name} ${version}`)) await runtimeJob(name, 'bootstrap_runtime', { runtime: name, version });
}

export async function installOtherCli(name: string): Promise<void> {
  await runtimeJob('other', 'install_package', { manager: 'scoop', kind: 'cli', package: name, projectId: null });
}

export async function loadPackages(projectId: string | null): Promise<void> {
  const r = await call<PackageEntry[]>('list_packages', { projectId });
  if (r.ok) panels({ packages: sortPackages(r.value ?? []) });
  else panels({ packageError: '一覧の取得に失敗しました。' });
}

export function openLibraryPanel(projectId: string | null): void {
  panels({ packages: [], packageError: null, packageBusy: false });
  void loadPackages(projectId);
}

// Installs or removes a package; the reply is the package list after it.
export async function packageJob(command: 'install_package' | 'uninstall_package', args: Record<string, unknown>, projectId: string | null): Promise<void> {
  panels({ packageBusy: true, packageError: null });
  const r = await call<PackageEntry[]>(command, { ...args, projectId });
  panels({ packageBusy: false });
  if (r.ok) panels({ packages: sortPackages(r.value ?? []) });
  else panels({ packageError: r.error });
}

export async function packageManagerToolDefs(): Promise<ToolSetting[] | null> {
  const r = await call<ToolSetting[]>('package_manager_tool_defs');
  if (r.ok) return r.value ?? [];
  panels({ packageError: 'パッケージマネージャのツール登録に失敗しました。' });
  return null;
}

export async function packageToolDef(name: string, executable: string): Promise<ToolSetting | null> {
  const r = await call<ToolSetting>('package_tool_def', { name, executable, description: `${name} を実行する` });
  if (r.ok) return r.value;
  panels({ packageError: r.error });
  return null;
}
