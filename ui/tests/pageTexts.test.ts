// The page's Japanese texts as the user reads them: no space between two Japanese words inside a
// phrase (a line break in JSX text reads as one). A space stays where it sets off a menu path
// ("設定 → AI・モデル でキー") or a file name that follows.
import { describe, expect, it } from 'vitest';

const kJapanese = '[\\p{Script=Han}\\p{Script=Hiragana}\\p{Script=Katakana}ー]';
const kStray = new RegExp(`${kJapanese}( +)${kJapanese}`, 'gu');

// The source as its strings read: comments dropped, each line break with its indent one space.
function asRead(source: string): string {
  return source
    .replace(/\/\*[\s\S]*?\*\//g, '')
    .replace(/^\s*\/\/.*$/gm, '')
    .replace(/\s*\n\s*/g, ' ');
}

// Phrases of `text` with a space between two Japanese characters that is not a deliberate one.
function straySpaces(text: string): string[] {
  const out: string[] = [];
  for (const m of text.matchAll(kStray)) {
    const at = m.index + 1;
    const before = text.slice(Math.max(0, at - 20), at);
    const after = text.slice(at + m[1].length, at + m[1].length + 20);
    const menuPath = /→ [^ →]+$/u.test(before) || /^[^ ]+ →/u.test(after);
    const fileName = /^[^ \u3000、。）]*\//u.test(after);
    if (!menuPath && !fileName) out.push(`${before} ${after}`);
  }
  return out;
}

// Every source file of the page but the generated wire types, as text.
const kSources = import.meta.glob<string>(['../src/**/*.{ts,tsx}', '!../src/generated/**'], {
  query: '?raw',
  import: 'default',
  eager: true,
});

describe('stray spaces in Japanese texts', () => {
  it.each([
    ['ここに無いフォルダは 触れません。', ['ここに無いフォルダは 触れません。']],
    ['実行の\n        たびに承認', ['実行の たびに承認']],
    ['設定 → AI・モデル でキーを登録', []],
    ['上書きは 設定 → 「プロジェクト設定」', []],
    ['SKILL.md（または スキル名/SKILL.md）', []],
    ['文脈 12 ・ 入力 3', []],
  ])('%j', (text, found) => {
    expect(straySpaces(asRead(text))).toEqual(found);
  });

  it('none in the page', () => {
    expect(Object.keys(kSources)).toContain('../src/components/SetupWizard.tsx');
    const found = Object.entries(kSources).flatMap(([file, text]) =>
      straySpaces(asRead(text)).map((phrase) => `${file}: ${phrase}`),
    );
    expect(found).toEqual([]);
  });
});
