// The execution-environment panels' commands: the MCP servers' statuses, secrets and connection
// tests, runtime detection and installs (each asked for first), and package jobs. Results land
// in the `settingsPanels` slice.
import { call, listen, shell } from '../bridge';
import type { PackageKind, PackageManager } from '../generated/wire';
import type { McpServerStatus } from '../generated/wire';
import { sortPackages, type McpServerConfig } from '../logic/environment';
import type { Scope } from '../store/types';
import { initialSettingsPanels } from '../store/initial';
import { dispatch, store } from '../store/store';
import type { SettingsPanels, ToolSetting } from '../store/types';

const panels = (patch: Partial<SettingsPanels>) => dispatch('settingsPanelsSet', patch);

export const kMcpStatusPoll = 2000;

// Polls the servers' statuses while the global panel shows; answers the stop function. The
// project scope shows only what its own connection tests answer.
export function watchMcpStatuses(scope: Scope): () => void {
  panels({ mcpStatuses: {} });
  if (scope !== 'global') return () => {};
  let live = true;
  const poll = async () => {
    const r = await call('get_mcp_statuses');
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
export type McpTestResult = { status: McpServerStatus | null; error: string | null };

export async function testMcpServer(record: McpServerConfig): Promise<McpTestResult> {
  const r = await call('test_mcp_server', { config: { ...record, enabled: true } });
  if (!r.ok) return { status: null, error: r.error || '接続に失敗しました。' };
  dispatch('mcpStatusesMerged', [r.value]);
  return { status: r.value, error: r.value.state === 'error' ? r.value.error || '接続に失敗しました。' : null };
}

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
  const r = await call('detect_runtimes', { force });
  if (r.ok) panels({ runtimes: r.value ?? [], runtimeError: null });
  else panels({ runtimeError: 'ランタイムの検出に失敗しました。' });
}

async function confirmInstall(name: string): Promise<boolean> {
  const runtimes = store.get().settingsPanels.runtimes ?? [];
  const folder = runtimes.find((r) => r.managed_path)?.managed_path ?? 'アプリのデータフォルダ内（runtime 配下）';
  const answer = await shell().message({
    title: 'アプリ内に導入',
    kind: 'info',
    message: [
      `${name} をアプリ専用のフォルダに導入します。`,
      folder,
      'システムには入りません（このフォルダを消せば元に戻ります）。',
    ].join('\n'),
    buttons: ['はい', 'いいえ'],
  });
  return answer === 'はい';
}

async function confirmRemove(name: string): Promise<boolean> {
  const answer = await shell().message({
    title: '削除',
    kind: 'warning',
    message: [`${name} をアプリ専用のフォルダから削除します。`, 'これで導入したパッケージも使えなくなります。'].join(
      '\n',
    ),
    buttons: ['はい', 'いいえ'],
  });
  return answer === 'はい';
}

// One runtime job at a time, named by `id` while it runs; the list is detected again after it.
async function runtimeJob(id: string, run: () => Promise<{ ok: boolean; error?: string }>): Promise<void> {
  panels({ runtimeBusy: id, runtimeJobError: null });
  const r = await run();
  panels({ runtimeBusy: null });
  if (!r.ok) panels({ runtimeJobError: r.error ?? '' });
  await detectRuntimes(true);
}

export async function uninstallManager(name: string): Promise<void> {
  if (await confirmRemove(name)) await runtimeJob(name, () => call('uninstall_manager', { manager: name }));
}

export async function bootstrapManager(name: string): Promise<void> {
  if (await confirmInstall(name)) await runtimeJob(name, () => call('bootstrap_manager', { manager: name }));
}

export async function bootstrapRuntime(name: string, version: string): Promise<void> {
  if (await confirmInstall(`${name} ${version}`))
    await runtimeJob(name, () => call('bootstrap_runtime', { runtime: name, version }));
}

export async function installOtherCli(name: string): Promise<void> {
  await runtimeJob('other', () =>
    call('install_package', { manager: 'scoop', kind: 'cli', package: name, projectId: null }),
  );
}

export async function loadPackages(projectId: string | null): Promise<void> {
  const r = await call('list_packages', { projectId });
  if (r.ok) panels({ packages: sortPackages(r.value ?? []) });
  else panels({ packageError: '一覧の取得に失敗しました。' });
}

export function openLibraryPanel(projectId: string | null): void {
  panels({ packages: [], packageError: null, packageBusy: false });
  void loadPackages(projectId);
}

// Installs or removes a package; the reply is the package list after it.
const kWireManagers: readonly PackageManager[] = ['pnpm', 'uv', 'cargo', 'scoop'];
const kWireKinds: readonly PackageKind[] = ['cli', 'library'];

export async function packageJob(
  command: 'install_package' | 'uninstall_package',
  args: { manager: string; kind: string; package: string },
  projectId: string | null,
): Promise<void> {
  // The choices come from the fixed lists; a name outside them is never sent.
  const manager = kWireManagers.find((m) => m === args.manager);
  const kind = kWireKinds.find((k) => k === args.kind);
  if (!manager || !kind) return;
  panels({ packageBusy: true, packageError: null });
  const r = await call(command, { manager, kind, package: args.package, projectId });
  panels({ packageBusy: false });
  if (r.ok) panels({ packages: sortPackages(r.value ?? []) });
  else panels({ packageError: r.error });
}

export async function packageManagerToolDefs(): Promise<ToolSetting[] | null> {
  const r = await call('package_manager_tool_defs');
  if (r.ok) return r.value ?? [];
  panels({ packageError: 'パッケージマネージャのツール登録に失敗しました。' });
  return null;
}

export async function packageToolDef(name: string, executable: string): Promise<ToolSetting | null> {
  const r = await call('package_tool_def', { name, executable, description: `${name} を実行する` });
  if (r.ok) return r.value;
  panels({ packageError: r.error });
  return null;
}
