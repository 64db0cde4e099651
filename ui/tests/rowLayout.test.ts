// @vitest-environment jsdom
import DOMPurify from 'dompurify';
import { describe, expect, it, vi } from 'vitest';
import { renderMarkdown, renderMarkdownCached } from '../src/logic/markdown';
import { covers, RowLayout } from '../src/logic/rowLayout';

interface R {
  id: string;
  kind: string;
}

const rows = (kinds: string): R[] =>
  [...kinds].map((k, i) => ({ id: `r${i}`, kind: k === 'u' ? 'user' : k === 't' ? 'tool' : 'assistant' }));
const layoutOf = (list: R[], gap = 0) => {
  const l = new RowLayout<R>(
    (r) => r.id,
    (r) => r.kind,
  );
  l.setRows(list);
  l.setGap(gap);
  return l;
};

describe('row layout', () => {
  it('counts each row with the gap after it, measured or estimated by kind', () => {
    const l = layoutOf(rows('uat'), 8);
    expect([0, 1, 2, 3].map((i) => l.offsetOf(i))).toEqual([0, 52, 200, 234]);
    expect(l.measure('r1', 300)).toBe(true);
    expect(l.measure('r1', 300.2)).toBe(false);
    expect([l.offsetOf(2), l.total()]).toEqual([360, 394]);
  });

  it('estimates unmeasured rows from the measured ones of their kind', () => {
    const l = layoutOf(rows('aaaa'));
    l.measure('r0', 500);
    l.measure('r1', 900);
    expect(l.heightOf(2)).toBe(700);
    expect(l.total()).toBe(500 + 900 + 700 + 700);
  });

  it.each([
    ['a window inside the list', 150, 350, { start: 1, end: 4 }],
    ['above the list', -500, -100, { start: 0, end: 1 }],
    ['below the list', 5000, 6000, { start: 9, end: 10 }],
    ['the whole list', -10, 2000, { start: 0, end: 10 }],
  ])('gives the rows meeting %s', (_name, top, bottom, want) => {
    const l = layoutOf(rows('aaaaaaaaaa'));
    for (let i = 0; i < 10; i++) l.measure(`r${i}`, 100);
    expect(l.rangeFor(top, bottom)).toEqual(want);
  });

  it('keeps measured heights by key when rows are appended or replaced', () => {
    const list = rows('uau');
    const l = layoutOf(list);
    l.measure('r1', 400);
    expect(l.total()).toBe(44 + 400 + 44);
    l.setRows([...list, { id: 'r3', kind: 'tool' }]);
    expect(l.total()).toBe(44 + 400 + 44 + 26);
    // A reload builds new row objects; the heights stay with their keys.
    l.setRows([
      { id: 'r1', kind: 'assistant' },
      { id: 'x', kind: 'user' },
    ]);
    expect([l.offsetOf(1), l.total()]).toEqual([400, 444]);
  });

  it('grows past its first capacity on many appends', () => {
    let list: R[] = [];
    const l = layoutOf(list);
    for (let i = 0; i < 100; i++) {
      list = [...list, { id: `r${i}`, kind: 'tool' }];
      l.setRows(list);
      l.measure(`r${i}`, 10);
      expect(l.total()).toBe(10 * (i + 1));
    }
  });

  it('drops the heights of rows not drawn after a change of width', () => {
    const l = layoutOf(rows('aaa'));
    l.measure('r0', 100);
    l.measure('r1', 300);
    l.measure('r2', 500);
    l.forgetExcept(new Set(['r2']));
    expect(l.heightMeasured('r0')).toBeUndefined();
    expect([l.heightOf(0), l.heightOf(1), l.heightOf(2)]).toEqual([500, 500, 500]);
  });

  it('says whether a drawn range still covers a needed one', () => {
    expect(covers({ start: 2, end: 9 }, { start: 3, end: 9 })).toBe(true);
    expect(covers({ start: 2, end: 9 }, { start: 1, end: 5 })).toBe(false);
    expect(covers({ start: 2, end: 9 }, { start: 5, end: 10 })).toBe(false);
  });
});

describe('cached Markdown', () => {
  it('renders a source once and answers the same HTML after', () => {
    const sanitize = vi.spyOn(DOMPurify, 'sanitize');
    const source = '# 一度だけ\n\n**太字** [ok](https://example.com/)';
    const first = renderMarkdownCached(source);
    expect(first).toBe(renderMarkdown(source));
    const calls = sanitize.mock.calls.length;
    expect(renderMarkdownCached(source)).toBe(first);
    expect(sanitize.mock.calls.length).toBe(calls);
    sanitize.mockRestore();
  });
});
