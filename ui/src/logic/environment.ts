// The execution-environment panels' rules: MCP server records built from the form, package
// lists, the run log, and merging tool definitions into the settings' tools.
import type { ToolSetting } from '../store/types';

import type { InstalledPackage, McpServerConfig, McpServerStatus } from '../generated/wire';

export type { McpServerConfig };

export interface McpForm {
  name: string;
  id: string;
  command: string;
  args: string;
  env: string;
  cwd: string;
  enabled: boolean;
  skipApprovalAll: boolean;
  secretEnv: string[];
  pendingSecretKey: string;
}

export const kMcpRequired = '表示名とコマンドは必須です。';
export const kMcpBadId = 'IDには英数字、_、-だけを使用できます。';

export function emptyMcpForm(): McpForm {
  return {
    name: '',
    id: '',
    command: '',
    args: '',
    env: '',
    cwd: '',
    enabled: true,
    skipApprovalAll: false,
    secretEnv: [],
    pendingSecretKey: '',
  };
}

export function mcpFormFrom(server: McpServerConfig): McpForm {
  return {
    name: server.name,
    id: server.id,
    command: server.command,
    args: (server.args ?? []).join('\n'),
    env: Object.entries(server.env ?? {})
      .map(([k, v]) => `${k}=${v}`)
      .join('\n'),
    cwd: server.cwd ?? '',
    enabled: server.enabled,
    skipApprovalAll: server.skip_approval_all,
    secretEnv: [...(server.secret_env ?? [])],
    pendingSecretKey: '',
  };
}

export function mcpIdFrom(text: string): string {
  const id = text
    .trim()
    .toLowerCase()
    .replace(/[^a-z0-9_-]+/g, '_')
    .replace(/^_+|_+$/g, '');
  return id === '' ? 'mcp' : id;
}

export function parseEnvLines(text: string): Record<string, string> {
  const env: Record<string, string> = {};
  for (const raw of text.split('\n')) {
    const line = raw.trim();
    if (line === '' || line.startsWith('#')) continue;
    const at = line.indexOf('=');
    if (at <= 0) continue;
    env[line.slice(0, at).trim()] = line.slice(at + 1);
  }
  return env;
}

// An env value typed into the form is stored in the settings file in the clear; one that looks
// like a key is offered a move to secret_env (the keyring). Words in the name, or a value shaped
// like a token; "$NAME" values already name a stored secret.
const kSecretNameWords = ['KEY', 'TOKEN', 'SECRET', 'PASSWORD'];
const kTokenPrefixes = /^(sk-|sk_|pk_|rk_|ghp_|gho_|ghu_|ghs_|ghr_|github_pat_|glpat-|xox[abprs]-|AKIA|AIza|hf_|npm_)/;

export function looksLikeSecret(name: string, value: string): boolean {
  const v = value.trim();
  if (v === '' || v.startsWith('$')) return false;
  const upper = name.toUpperCase();
  if (kSecretNameWords.some((w) => upper.includes(w))) return true;
  if (/\s/.test(v) || v.includes('://') || v.startsWith('/') || v.startsWith('.')) return false;
  if (kTokenPrefixes.test(v) && v.length >= 12) return true;
  return v.length >= 24 && /^[A-Za-z0-9_\-+/=.]+$/.test(v) && /[0-9]/.test(v) && /[A-Za-z]/.test(v);
}

export interface SecretSuggestion {
  name: string;
  value: string;
}

// The form's env entries that look like keys, in line order.
export function secretEnvSuggestions(form: McpForm): SecretSuggestion[] {
  return Object.entries(parseEnvLines(form.env))
    .filter(([name, value]) => !form.secretEnv.includes(name) && looksLikeSecret(name, value))
    .map(([name, value]) => ({ name, value }));
}

// The form with the variable's lines taken out of env and its name added to secret_env; the value
// goes to the keyring when the form is saved.
export function moveEnvToSecret(form: McpForm, name: string): McpForm {
  const env = form.env
    .split('\n')
    .filter((raw) => {
      const line = raw.trim();
      const at = line.indexOf('=');
      return line.startsWith('#') || at <= 0 || line.slice(0, at).trim() !== name;
    })
    .join('\n');
  const secretEnv = form.secretEnv.includes(name) ? form.secretEnv : [...form.secretEnv, name];
  return { ...form, env, secretEnv };
}

// `editingId` is the stored id of the server being edited, null for a new one.
export function mcpRecordFromForm(
  form: McpForm,
  editingId: string | null,
  usedIds: string[],
): { ok: true; record: McpServerConfig } | { ok: false; error: string } {
  const name = form.name.trim();
  const command = form.command.trim();
  if (name === '' || command === '') return { ok: false, error: kMcpRequired };
  const id = editingId ?? mcpIdFrom(form.id.trim() === '' ? name : form.id);
  if (!/^[A-Za-z0-9_-]+$/.test(id)) return { ok: false, error: kMcpBadId };
  if (editingId == null && usedIds.includes(id)) return { ok: false, error: `ID「${id}」は既に使われています。` };
  const pending = form.pendingSecretKey.trim();
  const secretEnv =
    pending !== '' && !form.secretEnv.includes(pending) ? [...form.secretEnv, pending] : [...form.secretEnv];
  return {
    ok: true,
    record: {
      id,
      name,
      enabled: form.enabled,
      command,
      args: form.args
        .split('\n')
        .map((a) => a.trim())
        .filter((a) => a !== ''),
      cwd: form.cwd.trim(),
      skip_approval_all: form.skipApprovalAll,
      env: parseEnvLines(form.env),
      secret_env: secretEnv,
    },
  };
}

export function mcpStatusText(server: McpServerConfig, status: McpServerStatus | undefined): string {
  if (!server.enabled) return '停止中';
  switch (status?.state) {
    case 'ready': {
      const about = [status.server_name, status.server_version].filter((p) => p).join(' ');
      return `接続済み・${status.tool_count} tools${about ? ` · ${about}` : ''}`;
    }
    case 'connecting':
      return '接続中…';
    case 'error':
      return '接続エラー';
    default:
      return '適用後に接続';
  }
}

export function mcpDotState(server: McpServerConfig, status: McpServerStatus | undefined): string {
  return status?.state ?? (server.enabled ? 'pending' : 'stopped');
}

export function sortPackages(list: InstalledPackage[]): InstalledPackage[] {
  const kindRank = (k: string) => (k === 'cli' ? 0 : 1);
  const cmp = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);
  return [...list].sort(
    (a, b) => kindRank(a.kind) - kindRank(b.kind) || cmp(a.manager, b.manager) || cmp(a.name, b.name),
  );
}

export const kRunLogLimit = 500;

export function appendRunLog(log: string[], line: string): string[] {
  const next = [...log, line];
  return next.length > kRunLogLimit ? next.slice(next.length - kRunLogLimit) : next;
}

// Known names are replaced in place but keep the user's approval choice; new ones are appended.
export function mergeToolDefs(tools: ToolSetting[], defs: ToolSetting[]): ToolSetting[] {
  const next = [...tools];
  for (const def of defs) {
    const at = next.findIndex((t) => t.name === def.name);
    if (at < 0) next.push(def);
    else next[at] = { ...def, skip_approval: next[at].skip_approval };
  }
  return next;
}

// The tool name of an executable: its file name without the extension.
export function executableToolName(executable: string): string {
  const file = executable.split(/[\\/]/).pop() ?? executable;
  const dot = file.lastIndexOf('.');
  return dot > 0 ? file.slice(0, dot) : file;
}

export const kPackageManagers = ['uv', 'pnpm', 'cargo', 'scoop'] as const;

export const kManagerLabels: Record<string, string> = {
  uv: 'uv (Python)',
  pnpm: 'pnpm (Node)',
  cargo: 'cargo (Rust)',
  scoop: 'scoop (Windows CLI)',
};

export const kKindLabels: Record<string, string> = {
  cli: 'CLI（ツール化できる）',
  library: 'ライブラリ（スクリプトから使う）',
};
export const kKindShort: Record<string, string> = { cli: 'CLI', library: 'ライブラリ' };

export function kindsFor(manager: string, scope: 'global' | 'project'): string[] {
  if (scope === 'project') return manager === 'uv' || manager === 'pnpm' ? ['library'] : [];
  if (manager === 'uv') return ['cli', 'library'];
  return ['pnpm', 'cargo', 'scoop'].includes(manager) ? ['cli'] : [];
}

export interface ManagerRow {
  what: string;
  needsScoop: boolean;
  caveat?: string;
}

export const kManagerRows: Record<string, ManagerRow> = {
  scoop: { what: 'Windows 向け CLI のパッケージマネージャ（下の 4 つを入れるのに使います）', needsScoop: false },
  // uv and cargo answer how to get them from the system; pnpm comes through npm.
  uv: { what: 'Python のパッケージマネージャ', needsScoop: false },
  pnpm: { what: 'Node のパッケージマネージャ', needsScoop: false },
  cargo: {
    what: 'Rust のツールチェーン（rustc + cargo）',
    needsScoop: false,
    caveat:
      'crate のビルドには別途 Microsoft C++ Build Tools と Windows SDK が要ります（cargo --version は入れるだけで動きます）',
  },
  git: { what: 'バージョン管理（scoop 自身の更新にも使います）', needsScoop: true },
};
