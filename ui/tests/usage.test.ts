import { describe, expect, it } from 'vitest';
import { contextBar, contextCutNote, tokenLine } from '../src/logic/usage';

describe('context bar of a 1000-token window', () => {
  it.each([
    [850, '85%', 'danger'],
    [849, '85%', 'warn'],
    [700, '70%', 'warn'],
    [699, '70%', 'ok'],
    [4, '0%', 'ok'],
    [0, '?', 'ok'],
    [5000, '100%', 'danger'],
  ])('baseline %i shows %s (%s)', (baseline, label, level) => {
    expect(contextBar(1000, { baseline_prompt_tokens: baseline })).toMatchObject({ label, level });
  });

  it('shows "?" without usage or without the figure', () => {
    expect(contextBar(1000, null).label).toBe('?');
    expect(contextBar(1000, { prompt_tokens: 10 }).label).toBe('?');
  });
});

describe('token line', () => {
  it.each([
    [null, '—'],
    [
      { baseline_prompt_tokens: 1, prompt_tokens: 2, completion_tokens: 3, total_tokens: 5, cached_tokens: 0 },
      '文脈 1 ・ 入力 2（うちキャッシュ 0） ・ 出力 3 ・ 合計 5',
    ],
    [{ prompt_tokens: 2, total_tokens: null }, '文脈 ? ・ 入力 2 ・ 出力 ? ・ 合計 ?'],
  ])('%j', (usage, line) => {
    expect(tokenLine(usage)).toBe(line);
  });
});

describe('note on what the turn left out', () => {
  it('names the count, and the refusal that led to the cut', () => {
    expect(contextCutNote({ leftOut: 16, afterRefusal: false })).toBe(
      'コンテキスト窓に収まらないため、このターンの依頼に古いメッセージ 16 件を含めていません。',
    );
    expect(contextCutNote({ leftOut: 30, afterRefusal: true })).toBe(
      'プロバイダが依頼を長すぎるとして拒否したため、古いメッセージ 30 件を外して送り直しました。',
    );
    expect(contextCutNote({ leftOut: 30, afterRefusal: true, window: 131072 })).toBe(
      'プロバイダが依頼を長すぎるとして拒否したため、古いメッセージ 30 件を外して送り直しました。' +
        'いま適用されている窓: 131,072 トークン。',
    );
  });
});
