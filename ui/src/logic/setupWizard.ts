// The first-run wizard's tool presets and when it may finish.
import type { BuiltinToolInfo } from '../generated/wire';
import type { Settings, ToolSetting } from '../store/types';

export interface ToolPreset {
  id: 'chat_only' | 'read_focused' | 'dev' | 'custom';
  label: string;
  description: string;
}

export const kToolPresets: ToolPreset[] = [
  {
    id: 'chat_only',
    label: 'チャットのみ',
    description: 'ツールを一切使わない。応答のみ（file/exec/検索等は全て不可）。',
  },
  {
    id: 'read_focused',
    label: '読み取り中心',
    description: 'ファイル・ログの閲覧や検索はできるが、書き込み・コマンド実行はできない。',
  },
  { id: 'dev', label: '開発用', description: '組込ツールを全て既定権限（破壊的操作は承認要）で使う。' },
  { id: 'custom', label: '個別設定', description: '1つずつ選ぶ（下の一覧から）。' },
];

export const kReadFocusedTools = [
  'set_issue',
  'set_plan',
  'check_step',
  'use_skill',
  'update_issue',
  'search_sessions',
  'read_session_tree',
  'help',
  'reveal_path',
  'read_log',
  'read_file',
  'search_files',
  'query_sql',
  'list_dir',
  'set_cwd',
  'read_settings',
  'list_models',
];

function entry(t: BuiltinToolInfo): ToolSetting {
  return { name: t.name, description: t.description, skip_approval: t.default_skip_approval };
}

// The settings after choosing a preset; the tools keep the built-in list's order.
export function applyPreset(settings: Settings, preset: ToolPreset['id'], builtin: BuiltinToolInfo[]): Settings {
  const next = { ...settings, tools_configured: true };
  if (preset === 'chat_only') next.tools = [];
  else if (preset === 'read_focused') next.tools = builtin.filter((t) => kReadFocusedTools.includes(t.name)).map(entry);
  else if (preset === 'dev') next.tools = builtin.map(entry);
  return next;
}

export function canStart(settings: Settings, builtin: BuiltinToolInfo[]): boolean {
  return settings.tools_configured === true || builtin.length === 0;
}

// The model to take once the wizard has saved, or null to keep the one in use. With no model
// chosen the provider's default is in use (llama3.2 for a local server); when the server's
// list, known only after the save, lacks it, the first model the server has is taken instead
// of offering one it cannot answer with.
export function modelAfterSetup(
  settings: Pick<Settings, 'model'>,
  current: string,
  available: string[],
): string | null {
  if (settings.model.trim() !== '' || available.length === 0 || available.includes(current)) return null;
  return available[0];
}
