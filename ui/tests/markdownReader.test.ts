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
    const text = part.repeat(20000);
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

  // A fast answer hands a draw more text than the window: what is left unread waits for the end,
  // whose frame then parses all of it at once.
  it('keeps up with a text that brings more than a window each draw', () => {
    const part = '## Step\n\nSome text.\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n```\ncode\n```\n\n';
    const text = part.repeat(12000);
    const draw = 48 * 1024;
    const reader = new MarkdownReader();
    for (let at = 0; at < text.length; at += draw) {
      reader.append(text.slice(at, at + draw));
      expect(reader.unread, `after ${at + draw} characters`).toBe(false);
    }
    expect(reader.pending.length).toBeLessThan(part.length);
    expect(reader.parsedChars).toBeLessThan(text.length * 2);
    const whole = new MarkdownReader();
    whole.append(text);
    while (whole.unread) whole.append('');
    expect(reader.finish()).toEqual(whole.finish());
  });

  // Long blocks that stay open while they stream, each followed by more blocks.
  const kLongOpen: [string, string][] = [
    ['a fence', `Intro.\n\n${'```'}ts\n${'const a = 1;\n\n'.repeat(600)}${'```'}\n\nAfter.\n\n## Next\n\ntext\n`],
    ['a tilde fence holding backtick fences', `~~~~\n${'```\ncode\n```\n'.repeat(400)}~~~~\n\npara\n`],
    ['a math block', `$$\n${'x^2 + y\n'.repeat(200)}$$\n\nafter\n`],
    ['a loose list', `${'- item text here\n\n  more of it\n\n'.repeat(300)}para\n\n# End\n`],
    ['a table', `| a | b |\n|---|---|\n${'| 1 | 2 |\n'.repeat(1000)}\npara\n`],
    ['a paragraph', `${'words and more words\n'.repeat(800)}\n- a\n- b\n`],
  ];

  it.each(kLongOpen)('reads %s as the whole text, parsing it a bounded number of times', (_name, text) => {
    const reader = new MarkdownReader();
    let sofar = '';
    let before: string[] = [];
    chunked(text, 3, 40).forEach((piece, i) => {
      sofar += piece;
      const { blocks, tail } = reader.append(piece);
      if (i % 25 === 0) expect(rendered(blocks, tail), `up to ${sofar.length}`).toBe(renderMarkdown(sofar));
      expect(blocks.slice(0, before.length)).toEqual(before);
      before = [...blocks];
    });
    // Parsing the open block again on each line would hand markdown-it hundreds of times the text.
    expect(reader.parsedChars).toBeLessThan(text.length * 8);
    const whole = new MarkdownReader();
    whole.append(text);
    const blocks = whole.finish();
    expect(reader.endedWith('')).toEqual(blocks);
    expect(reader.finish()).toEqual(blocks);
    expect(blocks.map(renderMarkdown).join('')).toBe(renderMarkdown(text));
  });

  it('cuts where markdown-it starts its top-level blocks', () => {
    const reader = new MarkdownReader();
    reader.append('# Title\n\n1. a\n\n2. b\n\npara\nmore\n\n```\nx\n\ny\n```\nend');
    expect(reader.finish()).toEqual(['# Title\n\n', '1. a\n\n2. b\n\n', 'para\nmore\n\n', '```\nx\n\ny\n```\n', 'end']);
  });
});
