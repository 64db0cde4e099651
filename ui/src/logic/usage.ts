// The status column's context bar, its note on what the turn left out, and the token line.
import type { ContextCut, Usage } from '../store/types';

export type ContextLevel = 'ok' | 'warn' | 'danger';

export interface ContextBar {
  percent: number; // 0..100, unrounded
  level: ContextLevel;
  label: string;
}

export function contextBar(window: number, usage: Usage | null | undefined): ContextBar {
  const baseline = usage?.baseline_prompt_tokens ?? 0;
  const percent = Math.max(0, Math.min(100, (baseline / window) * 100));
  const level: ContextLevel = percent >= 85 ? 'danger' : percent >= 70 ? 'warn' : 'ok';
  const label = percent === 0 ? '?' : `${Math.round(percent)}%`;
  return { percent, level, label };
}

const figure = (n: number | null | undefined): string => (n === null || n === undefined ? '?' : String(n));

export function tokenLine(usage: Usage | null | undefined): string {
  if (!usage) return '—';
  const cache =
    usage.cached_tokens === null || usage.cached_tokens === undefined
      ? ''
      : `（うちキャッシュ ${usage.cached_tokens}）`;
  return (
    `文脈 ${figure(usage.baseline_prompt_tokens)} ・ 入力 ${figure(usage.prompt_tokens)}${cache}` +
    ` ・ 出力 ${figure(usage.completion_tokens)} ・ 合計 ${figure(usage.total_tokens)}`
  );
}

// What the turn's requests left out of the history to fit the model, and the window in force.
export function contextCutNote(cut: ContextCut): string {
  const note = cut.afterRefusal
    ? `プロバイダが依頼を長すぎるとして拒否したため、古いメッセージ ${cut.leftOut} 件を外して送り直しました。`
    : `コンテキスト窓に収まらないため、このターンの依頼に古いメッセージ ${cut.leftOut} 件を含めていません。`;
  if (cut.window === null || cut.window === undefined) return note;
  return `${note}いま適用されている窓: ${cut.window.toLocaleString('en-US')} トークン。`;
}
