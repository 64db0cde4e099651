// Labels of tool rows in the chat and the trace panel.

const kToolLabels: Record<string, string> = {
  set_issue: '🔧 issue を設定・切替',
  create_issue: '🔧 issue を作成',
  link_issue: '🔧 issue に紐付け',
  search_sessions: '🔍 過去ログを検索',
  read_session_tree: '🌳 会話の構造を読む',
  read_issue: '📄 issue を読む',
  spawn_subagent: '🤖 サブエージェントに委任',
  reveal_path: '📁 場所を開く',
  help: '📖 ヘルプを参照',
};

export function toolLabel(name: string): string {
  return kToolLabels[name] ?? `🔧 ${name}`;
}

// How a stored call ended, as load_chat gives it; absent for a call that never ended.
export type ToolStatus = 'done' | 'refused' | 'failed';

export function toolStatusOf(value: unknown): ToolStatus | undefined {
  return value === 'done' || value === 'refused' || value === 'failed' ? value : undefined;
}

// What the agent gives a call the user did not approve, as its whole output.
export const kApprovalRefused = 'ユーザーが実行を承認しませんでした';

// How a call that ended during this turn went, from what its events brought: the end event
// itself says nothing of the outcome, but a refused call's output is the agent's refusal, the
// same mark the stored rows are read by. A failure cannot be told from a call's output alone,
// so a finished call that was not refused has no mark until the conversation is read again.
export function liveToolStatus(trace: { output: string; done: boolean } | undefined): ToolStatus | undefined {
  return trace?.done && trace.output === kApprovalRefused ? 'refused' : undefined;
}

// The mark beside a tool row and its tooltip; the refusal's tooltip is the agent's own text.
export function toolStatusMark(status: ToolStatus): { text: string; title: string } {
  switch (status) {
    case 'done':
      return { text: '✓', title: '実行しました' };
    case 'refused':
      return { text: '✗ 拒否', title: kApprovalRefused };
    case 'failed':
      return { text: '✗ 失敗', title: '実行に失敗しました' };
  }
}

// One string argument of a call whose arguments may be an object or JSON text.
export function argOf(args: unknown, key: string): string | null {
  let value = args;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      return null;
    }
  }
  if (!value || typeof value !== 'object') return null;
  const v = (value as Record<string, unknown>)[key];
  return typeof v === 'string' ? v : null;
}

// The last segment of a path written with either slash.
export function lastSegment(path: string | null): string {
  if (!path) return '場所を開く';
  const parts = path.split(/[\\/]/).filter((p) => p !== '');
  return parts.length ? parts[parts.length - 1] : '場所を開く';
}
