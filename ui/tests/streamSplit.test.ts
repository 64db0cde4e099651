// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { renderMarkdown } from '../src/logic/markdown';
import { StreamSplitter } from '../src/logic/streamSplit';

const doc = [
  '# Title\n\n',
  'A paragraph\nwith two lines.\n\n',
  '```js\nconst a = 1;\n\nconst b = 2;\n```\n\n',
  '- item\n\n  continued\n- next\n\n',
  '$$\nx\n\ny\n$$\n\n',
  'last',
].join('');

describe('stream splitting', () => {
  it('gives the same blocks for any way the text arrives, never splitting a fence', () => {
    const whole = new StreamSplitter().update(doc);
    expect(whole.blocks).toEqual([
      '# Title\n\n',
      'A paragraph\nwith two lines.\n\n',
      '```js\nconst a = 1;\n\nconst b = 2;\n```\n\n',
      '- item\n\n  continued\n- next\n\n',
      '$$\nx\n\ny\n$$\n\n',
    ]);
    expect(whole.tail).toBe('last');
    for (const size of [1, 3, 7]) {
      const s = new StreamSplitter();
      let out = s.update('');
      for (let i = size; i < doc.length + size; i += size) {
        const before = [...out.blocks];
        out = s.update(doc.slice(0, i));
        expect(out.blocks.slice(0, before.length)).toEqual(before);
        expect(out.blocks.join('') + out.tail).toBe(doc.slice(0, i));
      }
      expect(out).toEqual(whole);
    }
  });

  it('starts again when the text is replaced', () => {
    const s = new StreamSplitter();
    s.update('one\n\ntwo');
    expect(s.update('other\n\nx')).toEqual({ blocks: ['other\n\n'], tail: 'x' });
  });

  it('renders blocks to the same text as the whole', () => {
    const { blocks, tail } = new StreamSplitter().update(doc);
    const text = (html: string) => {
      const d = document.createElement('div');
      d.innerHTML = html;
      return d.textContent!.replace(/\s+/g, '');
    };
    expect([...blocks, tail].map((b) => text(renderMarkdown(b))).join('')).toBe(text(renderMarkdown(doc)));
  });
});
