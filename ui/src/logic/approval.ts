// What an approval card says about a pending tool call.
import { charCount, cutWithEllipsis, reindentJson } from './text';

const kLabels: Record<string, string> = {
  write_file: 'ファイル書き込み',
  edit_file: 'ファイル編集',
  create_dir: 'フォルダ作成',
  move_path: '移動・リネーム',
  delete_path: '削除',
  exec: 'コマンド実行',
  exec_sql: 'データベース書き換え',
};

export interface ApprovalText {
  label: string;
  path: string;
  detail: string;
  // The whole arguments, re-indented, so that nothing a short detail leaves out is hidden.
  fullArgs: string;
}

function parseArgs(args: unknown): unknown {
  if (typeof args !== 'string') return args;
  try {
    return JSON.parse(args);
  } catch {
    return args;
  }
}

const text = (v: unknown): string => (typeof v === 'string' ? v : v === undefined || v === null ? '' : String(v));

export function approvalText(name: string, args: unknown): ApprovalText {
  const label = kLabels[name] ?? name;
  const fullArgs = reindentJson(args);
  const parsed = parseArgs(args);
  if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) {
    return { label, path: '', detail: typeof args === 'string' ? args : JSON.stringify(args ?? null), fullArgs };
  }
  const a = parsed as Record<string, unknown>;
  const path = text(a.path);
  switch (name) {
    case 'write_file':
      return { label, path, detail: `${charCount(text(a.content))} 文字を書き込み`, fullArgs };
    case 'edit_file':
      return {
        label,
        path,
        detail: `${cutWithEllipsis(text(a.old_text), 30)} → ${cutWithEllipsis(text(a.new_text), 30)}`,
        fullArgs,
      };
    case 'create_dir':
      return { label, path, detail: 'フォルダを作成', fullArgs };
    case 'delete_path':
      return { label, path, detail: '削除（フォルダは中身ごと）', fullArgs };
    case 'move_path':
      return { label, path: '', detail: `${text(a.from)} → ${text(a.to)}`, fullArgs };
    case 'exec': {
      const list = Array.isArray(a.args) ? a.args.filter((x): x is string => typeof x === 'string') : [];
      return { label, path: text(a.cwd), detail: [text(a.program), ...list].join(' '), fullArgs };
    }
    case 'exec_sql':
      return { label, path, detail: cutWithEllipsis(text(a.sql), 200), fullArgs };
    default:
      return { label, path, detail: '', fullArgs };
  }
}
