// @vitest-environment jsdom
// markdown-it's reading of a growing text: at every point the finished blocks and the text after
// them, each rendered alone, give the HTML of the whole text so far.
import { describe, expect, it } from 'vitest';
import { MarkdownReader, renderMarkdown } from '../src/logic/markdown';
import { kTrickyTexts } from './markdownTexts';

// Piece sizes from a fixed seed, so a failure names a chunking that can be run again.
function chunked(text: string, seed: number, max: number): string[] {
  const out: string[] = [];
  let state = seed;
  for (let i = 0; i < text.length;) {
    state = (state * 1103515245 + 12345) % 2147483648;
    const n = 1 + (state % max);
    out.push(text.slice(i, i + n));
    i += n;
  }
  return out;
}

const rendered = (blocks: readonly string[], tail: string) => [...blocks, tail].map(renderMarkdown).join('');

describe('reading a growing text', () => {
  it.each(kTrickyTexts)('draws %s as the whole text so far at every piece', (_name, text) => {
    for (const [seed, max] of [
      [1, 1],
      [7, 5],
      [42, 40],
    ]) {
      const reader = new MarkdownReader();
      let sofar = '';
      let before: string[] = [];
      for (const piece of chunked(text, seed, max)) {
        sofar += piece;
        const { blocks, tail } = reader.append(piece);
        expect(rendered(blocks, tail), `seed ${seed}, up to ${JSON.stringify(sofar)}`).toBe(renderMarkdown(sofar));
        expect(blocks.slice(0, before.length)).toEqual(before); // finished blocks never change
        before = [...blocks];
      }
      expect(reader.finish().map(renderMarkdown).join('')).toBe(renderMarkdown(text));
    }
  });

  it('reads a long run of text handed at once a window at a time, as the whole is read', () => {
    const part = '## Step\n\nSome text.\n\n1. a\n\n2. b\n\n```\ncode\n\nmore\n```\n\n';
    const text = part.repeat(8000);
    const reader = new MarkdownReader();
    let { blocks, tail } = reader.append(text);
    expect(blocks.join('').length).toBeLessThan(text.length / 4);
    let appends = 1;
    while (reader.unread) {
      ({ blocks, tail } = reader.append(''));
      appends++;
    }
    expect(appends).toBeGreaterThan(4);
    expect(blocks.join('') + tail).toBe(text);
    const whole = new MarkdownReader();
    whole.append(text);
    expect(reader.finish()).toEqual(whole.finish());
  });

  it('cuts where markdown-it starts its top-level blocks', () => {
    const reader = new MarkdownReader();
    reader.append('# Title\n\n1. a\n\n2. b\n\npara\nmore\n\n```\nx\n\ny\n```\nend');
    expect(reader.finish()).toEqual(['# Title\n\n', '1. a\n\n2. b\n\n', 'para\nmore\n\n', '```\nx\n\ny\n```\n', 'end']);
  });
});
