// Pure rules of the settings screen: the navigation table, the project-override frame, the
// provider presets, and the small edits panels make to a working copy.
import type { LocalSettings, Scope, Settings, ToolSetting } from '../store/types';
import { normalizeProvider } from './models';

export interface Category {
  id: string;
  label: string;
  scopes: Scope[];
}

export interface NavGroup {
  id: string;
  label: string;
  categories: Category[];
}

const G: Scope[] = ['global'];
const GP: Scope[] = ['global', 'project'];
const P: Scope[] = ['project'];

export const kNavigation: NavGroup[] = [
  {
    id: 'general',
    label: '一般',
    categories: [
      { id: 'display', label: '表示・通知', scopes: G },
      { id: 'shortcuts', label: 'ショートカット', scopes: G },
    ],
  },
  { id: 'model', label: 'モデル', categories: [{ id: 'ai_model', label: 'AI・モデル', scopes: GP }] },
  {
    id: 'harness',
    label: 'ハーネス',
    categories: [
      { id: 'system_prompt', label: 'エージェント指示', scopes: GP },
      { id: 'skills', label: 'スキル', scopes: G },
    ],
  },
  {
    id: 'tools',
    label: 'ツール',
    categories: [
      { id: 'tools', label: 'ツール・権限', scopes: GP },
      { id: 'hooks', label: 'フック', scopes: GP },
      { id: 'work_roots', label: '作業場所', scopes: GP },
      { id: 'mcp', label: 'MCPサーバー', scopes: GP },
    ],
  },
  {
    id: 'runtime_env',
    label: '実行環境',
    categories: [
      { id: 'runtime', label: 'ランタイム', scopes: GP },
      { id: 'libraries', label: 'ライブラリ', scopes: GP },
      { id: 'secrets', label: 'シークレット', scopes: GP },
    ],
  },
  { id: 'project', label: 'プロジェクト', categories: [{ id: 'project_local', label: 'プロジェクト設定', scopes: P }] },
  {
    id: 'audit',
    label: 'ログ・監査',
    categories: [
      { id: 'tool_stats', label: 'ツール統計', scopes: G },
      { id: 'round_stats', label: 'ラウンド統計', scopes: G },
      { id: 'logs', label: 'ログ', scopes: G },
    ],
  },
  {
    id: 'info',
    label: '情報',
    categories: [
      { id: 'help', label: 'ヘルプ', scopes: G },
      { id: 'about', label: 'このアプリについて', scopes: G },
    ],
  },
];

// The groups of a scope with only the categories that show in it; empty groups are dropped.
export function groupsForScope(scope: Scope): NavGroup[] {
  return kNavigation
    .map((g) => ({ ...g, categories: g.categories.filter((c) => c.scopes.includes(scope)) }))
    .filter((g) => g.categories.length > 0);
}

export function categoriesForScope(scope: Scope): Category[] {
  return groupsForScope(scope).flatMap((g) => g.categories);
}

export function categoryLabel(id: string): string {
  for (const g of kNavigation) for (const c of g.categories) if (c.id === id) return c.label;
  return id;
}

// The category shown after a scope switch: the same one when the new scope has it.
export function categoryAfterScopeSwitch(category: string, scope: Scope): string {
  const list = categoriesForScope(scope);
  return list.some((c) => c.id === category) ? category : list[0].id;
}

// Up and Down among the categories of the open groups, wrapping at both ends.
export function stepCategory(open: string[], current: string, delta: 1 | -1): string {
  if (open.length === 0) return current;
  const at = open.indexOf(current);
  if (at < 0) return delta > 0 ? open[0] : open[open.length - 1];
  return open[(at + delta + open.length) % open.length];
}

export const kProjectPickerMax = 8;

export function filterByName<T>(items: T[], query: string, name: (t: T) => string, max = kProjectPickerMax): T[] {
  const q = query.trim().toLowerCase();
  return items.filter((t) => name(t).toLowerCase().includes(q)).slice(0, max);
}

export const kFontPickerMax = 8;

export function filterFonts(fonts: string[], query: string): string[] {
  return filterByName(fonts, query, (f) => f, kFontPickerMax);
}

// Labels of the settings keys in the project settings editor.
export const kKeyLabels: Record<string, string> = {
  setup_completed: '初期セットアップ完了フラグ',
  theme: 'テーマ',
  font_family: 'フォント',
  font_size: 'フォントサイズ',
  compact: 'コンパクト表示',
  work_roots: '作業場所',
  runtime_paths: 'ランタイムパス',
  exec_enabled: 'コマンド実行',
  system_instruction: 'システムプロンプト',
  reasoning_enabled: '推論',
  max_rounds: '最大ラウンド数',
  model: 'モデル',
  base_url: 'Base URL',
  requires_auth: 'API認証',
  provider: 'プロバイダ',
  remember_last_model: '前回モデルを記憶',
  notifications_enabled: '通知',
  sound_turn_end: '応答完了の音',
  sound_approval: '承認要求の音',
  tools: 'ツール',
  tools_configured: 'ツール設定済みフラグ',
  pre_use_hooks: 'Pre-use hooks',
  mcp_servers: 'MCPサーバー',
  default_left_view: 'デフォルト左ペイン',
  global_secret_keys: 'グローバルシークレット',
  secret_keys: 'プロジェクトシークレット',
  context_windows: 'コンテキスト窓の上書き',
};

// Keys with panels of their own stay out of the generic editor.
const kNotGeneric = new Set([
  'setup_completed',
  'context_windows',
  'mcp_servers',
  'secret_keys',
  'global_secret_keys',
  'work_roots',
  'runtime_paths',
  'exec_enabled',
  'tools',
  'tools_configured',
  'pre_use_hooks',
]);
export const kGenericKeys = Object.keys(kKeyLabels).filter((k) => !kNotGeneric.has(k));

export interface OverrideFrame {
  keys: string[];
  shown?: string;
  note: string;
}

export const kOverrideFrames: Record<string, OverrideFrame> = {
  ai_model: {
    keys: ['provider', 'model', 'base_url', 'requires_auth', 'remember_last_model'],
    shown: 'provider / model / base_url',
    note: 'このプロジェクトで使うプロバイダとモデルです。API キーは keyring の 1 エントリでアプリ全体共通なので、登録は全体スコープで行います。',
  },
  system_prompt: {
    keys: ['system_instruction', 'reasoning_enabled', 'max_rounds'],
    note: 'このプロジェクトでの追加指示・思考の有無・最大ラウンド数です（グローバルの値を置き換えます）。',
  },
  tools: { keys: ['tools'], note: 'グローバルのツールに対する追加の制限です（ここに無いツールは使えません）。' },
  hooks: { keys: ['pre_use_hooks'], note: 'グローバルのフックに追加されます。' },
  work_roots: {
    keys: ['work_roots'],
    note: 'このプロジェクトの file ツールに許す作業フォルダの一覧です（グローバルの一覧を置き換えます）。',
  },
  mcp: {
    keys: ['mcp_servers'],
    note: 'グローバルのMCPサーバーに追加されます（同じidなら置き換え）。セッション開始時に起動します。',
  },
  runtime: {
    keys: ['runtime_paths', 'exec_enabled'],
    shown: 'runtime_paths / exec_enabled',
    note: 'このプロジェクトが使う実行ファイルの指定と exec 許可です。ランタイム本体の導入はアプリ全体の設定（全体スコープ）にあります。exec はグローバルで許可されている場合のみ有効になります。',
  },
};

type Json = Record<string, unknown>;

// Lists that add to the global ones start empty rather than as a copy of the effective list.
const kStartEmpty = new Set(['mcp_servers', 'pre_use_hooks']);

export function overrideChecked(overrides: Json, keys: string[]): boolean {
  return keys.some((k) => k in overrides);
}

export function setOverride(overrides: Json, effective: Json, keys: string[], on: boolean): Json {
  const next = { ...overrides };
  for (const k of keys) {
    if (!on) delete next[k];
    else next[k] = kStartEmpty.has(k) ? [] : structuredClone(effective[k]);
  }
  return next;
}

// The overrides without the held-back members: what the project's settings really set.
export function trustedOverrides(local: LocalSettings): Json {
  const held = new Set(local.untrusted ?? []);
  return Object.fromEntries(Object.entries(local.overrides).filter(([key]) => !held.has(key)));
}

// The overrides after a panel's edit; an emptied project secret list leaves the overrides.
export function editedOverrides(overrides: Json, patch: Json): Json {
  const next = { ...overrides, ...patch };
  if (Array.isArray(next.secret_keys) && next.secret_keys.length === 0) delete next.secret_keys;
  return next;
}

// What a panel shows while its override is ticked: the effective values with the overrides on top.
export function overlay(effective: Json, overrides: Json): Json {
  return { ...effective, ...overrides };
}

export interface ProviderPreset {
  id: string;
  label: string;
  icon: string;
  baseUrl: string;
  requiresAuth: boolean;
  defaultModel: string;
  planned: boolean;
}

export const kNativeDefaultEndpoint = 'https://opencode.ai/zen/go/v1';
export const kLocalEndpoint = 'http://localhost:11434/v1';

export const kProviderPresets: ProviderPreset[] = [
  {
    id: 'opencode_zen',
    label: 'OpenCode Zen',
    icon: '◉',
    baseUrl: 'https://opencode.ai/zen/v1',
    requiresAuth: true,
    defaultModel: 'deepseek-v4-flash-free',
    planned: false,
  },
  {
    id: 'opencode_go',
    label: 'OpenCode Go',
    icon: '🚀',
    baseUrl: '',
    requiresAuth: true,
    defaultModel: 'glm-5.2',
    planned: false,
  },
  {
    id: 'local_llm',
    label: 'Local LLM',
    icon: '🏠',
    baseUrl: kLocalEndpoint,
    requiresAuth: false,
    defaultModel: 'llama3.2',
    planned: false,
  },
  {
    id: 'openai',
    label: 'OpenAI',
    icon: '✦',
    baseUrl: 'https://api.openai.com/v1',
    requiresAuth: true,
    defaultModel: 'gpt-4o',
    planned: true,
  },
  {
    id: 'anthropic',
    label: 'Anthropic',
    icon: '◈',
    baseUrl: 'https://api.anthropic.com/v1',
    requiresAuth: true,
    defaultModel: 'claude-sonnet-4-20250514',
    planned: true,
  },
];

export const kKeyPageUrl = 'https://opencode.ai/auth';
export const kOllamaDownloadUrl = 'https://ollama.com/download';

export function presetOf(provider: string): ProviderPreset {
  const id = normalizeProvider(provider);
  return kProviderPresets.find((p) => p.id === id) ?? kProviderPresets[1];
}

// The edit that choosing a provider makes to a working copy: the preset's endpoint, key setting
// and default model. Choosing the provider already in use changes nothing, so its address and
// model are not reset to the preset's.
export function selectProvider(current: Pick<Settings, 'provider'>, id: string): Partial<Settings> {
  const preset = presetOf(id);
  if (normalizeProvider(current.provider) === preset.id) return {};
  return {
    provider: preset.id,
    requires_auth: preset.requiresAuth,
    base_url: preset.baseUrl,
    model: preset.defaultModel,
  };
}

// What a provider's tab shows and tests when that provider is not the one in use: the preset
// itself, since the working copy holds only the provider in use.
export function presetView(id: string): Pick<Settings, 'provider' | 'base_url' | 'requires_auth' | 'model'> {
  const preset = presetOf(id);
  return { provider: preset.id, base_url: preset.baseUrl, requires_auth: preset.requiresAuth, model: '' };
}

// The connection test's reply "APIキーが未登録です" says no key is stored; shown with where the
// key is entered: the tab's own key section, or the tabs that have one.
export const kNoKeyStored = 'APIキーが未登録です';
export const kNoKeyHere = 'APIキーが未登録です。下の「API キー（BYOK）」でキーを登録してください。';
export const kNoKeyElsewhere =
  'APIキーが未登録です。キーは「OpenCode Zen」または「OpenCode Go」のタブの「API キー（BYOK）」で登録します（キーの要らないサーバーなら「認証（API キー）を送信する」をオフにしてください）。';

export function connectionFailureText(error: string, keyHere: boolean): string {
  if (error === kNoKeyStored) return keyHere ? kNoKeyHere : kNoKeyElsewhere;
  return error || '接続に失敗しました';
}

export function connectionTestArgs(s: Pick<Settings, 'provider' | 'base_url' | 'requires_auth' | 'model'>) {
  const preset = presetOf(s.provider);
  return {
    provider: preset.id,
    baseUrl: s.base_url.trim() || preset.baseUrl,
    requiresAuth: s.requires_auth,
    model: s.model.trim() || preset.defaultModel,
  };
}

export type ToolState = 'off' | 'ask' | 'auto';

export function toolState(tools: ToolSetting[], name: string): ToolState {
  const t = tools.find((x) => x.name === name);
  if (!t) return 'off';
  return t.skip_approval ? 'auto' : 'ask';
}

export function setToolState(
  tools: ToolSetting[],
  tool: { name: string; description: string },
  state: ToolState,
): Pick<Settings, 'tools' | 'tools_configured'> {
  if (state === 'off') return { tools: tools.filter((t) => t.name !== tool.name), tools_configured: true };
  const skip = state === 'auto';
  const at = tools.findIndex((t) => t.name === tool.name);
  const next =
    at >= 0
      ? tools.map((t, i) => (i === at ? { ...t, skip_approval: skip } : t))
      : [...tools, { name: tool.name, description: tool.description, skip_approval: skip }];
  return { tools: next, tools_configured: true };
}

export interface CustomToolForm {
  name: string;
  description: string;
  path: string;
  args: string;
  passArgs: boolean;
}

export function customToolEntry(form: CustomToolForm): ToolSetting | null {
  const name = form.name.trim();
  const path = form.path.trim();
  if (!name || !path) return null;
  return {
    name,
    description: form.description.trim() || name,
    skip_approval: false,
    path,
    args: form.args.split(/\s+/).filter((a) => a !== ''),
    pass_args: form.passArgs,
  };
}

// A context window typed by the user: a positive whole number, else null.
export function parseContextWindow(text: string): number | null {
  const t = text.trim();
  if (t === '') return null;
  const n = Number(t);
  return Number.isFinite(n) && Number.isInteger(n) && n > 0 ? n : null;
}

// The max-rounds field: empty or not a number stores 0 (the default).
export function parseMaxRounds(text: string): number {
  const n = Number.parseInt(text.trim(), 10);
  return Number.isFinite(n) ? n : 0;
}

export function withSecretKey(keys: string[], key: string): string[] {
  return keys.includes(key) ? keys : [...keys, key].sort();
}

export const kInvalidJson = 'JSONが不正です。';

// The generic editor's JSON fields: the parsed value, or the error text.
export function parseJsonField(text: string): { ok: true; value: unknown } | { ok: false; error: string } {
  try {
    return { ok: true, value: JSON.parse(text) };
  } catch {
    return { ok: false, error: kInvalidJson };
  }
}

export function formatTokens(n: number): string {
  return `${n.toLocaleString('en-US')} トークン`;
}
