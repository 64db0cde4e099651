// The update flow's state machine. Events come from the page's check and the shell's download;
// a transition not listed leaves the state as it is.
import type { UpdateState } from '../store/types';

// The shell's answer when the build names no update source: information, not a failed check.
export const NO_UPDATE_SOURCE = '更新の配信元が設定されていません';

export type UpdateEvent =
  | { type: 'check_started' }
  | { type: 'check_found'; version: string; notes?: string | null }
  | { type: 'check_none' }
  | { type: 'check_unconfigured' }
  | { type: 'install_started' }
  | { type: 'download_started'; total?: number | null }
  | { type: 'download_progress'; chunk: number }
  | { type: 'download_finished' }
  | { type: 'failed'; message: string };

export function nextUpdateState(s: UpdateState, e: UpdateEvent): UpdateState {
  switch (e.type) {
    case 'check_started':
      return ['idle', 'uptodate', 'unconfigured', 'error', 'available'].includes(s.state) ? { state: 'checking' } : s;
    case 'check_found':
      return s.state === 'checking' ? { state: 'available', version: e.version, notes: e.notes ?? '' } : s;
    case 'check_none':
      return s.state === 'checking' ? { state: 'uptodate' } : s;
    case 'check_unconfigured':
      return s.state === 'checking' ? { state: 'unconfigured' } : s;
    case 'install_started':
      return s.state === 'available' ? { state: 'preparing', version: s.version } : s;
    case 'download_started':
      return s.state === 'preparing'
        ? { state: 'downloading', version: s.version, received: 0, total: e.total ?? null }
        : s;
    case 'download_progress':
      return s.state === 'downloading' ? { ...s, received: s.received + e.chunk } : s;
    case 'download_finished':
      return s.state === 'downloading' ? { state: 'ready', version: s.version } : s;
    case 'failed':
      return { state: 'error', message: e.message };
  }
}

// Download progress in 0..1, or null while it cannot be known.
export function updateProgress(s: UpdateState): number | null {
  if (s.state !== 'downloading' || !s.total || s.total <= 0) return null;
  return Math.min(1, s.received / s.total);
}

export function updateBadgeShown(s: UpdateState): boolean {
  return s.state === 'available' || s.state === 'downloading' || s.state === 'ready';
}

// The state line of the about panel's update section.
export function updateStateText(s: UpdateState): string {
  switch (s.state) {
    case 'idle':
      return '更新の確認はまだ実行されていません。';
    case 'checking':
      return '更新を確認しています…';
    case 'uptodate':
      return 'お使いのバージョンは最新です。';
    case 'unconfigured':
      return NO_UPDATE_SOURCE;
    case 'available':
      return `新しいバージョン v${s.version} があります。`;
    case 'preparing':
      return `v${s.version} の準備をしています…`;
    case 'downloading':
      return `v${s.version} をダウンロードしています…`;
    case 'ready':
      return `v${s.version} の準備ができました。再起動すると新しいバージョンになります。`;
    case 'error':
      return `更新を確認できませんでした: ${s.message}`;
  }
}

// The question put into the composer to ask the agent about an available update.
export function updateAdviceQuestion(newVersion: string, current: string | null, notes: string): string {
  const head = current
    ? `tarn-agent の新しいバージョン v${newVersion} が公開されています（現在は v${current}）。`
    : `tarn-agent の新しいバージョン v${newVersion} が公開されています。`;
  const body =
    notes.trim() === ''
      ? ['リリースノートは取得できていません。分かる範囲で答えてください。']
      : ['リリースノートは次のとおりです。', '', notes];
  return [
    head,
    '',
    ...body,
    '',
    'このアップデートについて教えてください。',
    '- 何が変わりますか',
    '- 破壊的変更や、私の設定・作業に影響しそうな点はありますか',
    '- いま適用して問題なさそうですか',
    '',
    '適用は私がボタンを押して行います。あなたは説明と助言だけしてください。',
  ].join('\n');
}
