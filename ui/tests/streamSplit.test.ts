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

// The fence a line opens and whether a line closes it, by markdown-it's rules (its fence rule
// and the KaTeX plugin's math block), line by line, as a reference for the splitter.
type RefFence = { char: string; length: number };

function opens(line: string): RefFence | null {
  const m = /^ {0,3}(`{3,}|~{3,})(.*)$/.exec(line);
  if (m) return m[1][0] === '`' && m[2].includes('`') ? null : { char: m[1][0], length: m[1].length };
  const math = /^ {0,3}\$\$(.*)$/.exec(line);
  if (!math) return null;
  const marks = math[1].split('$$').length - 1;
  if (marks === 0 || (marks === 1 && !math[1].endsWith('$$'))) return { char: '$', length: 2 };
  return null;
}

function closes(fence: RefFence, line: string): boolean {
  if (fence.char === '$') return line.includes('$$');
  const m = /^ {0,3}(`+|~+)[ \t]*$/.exec(line);
  return m !== null && m[1][0] === fence.char && m[1].length >= fence.length;
}

// The split of a whole text, done from its start, as a reference for the growing one.
function splitWhole(source: string): { blocks: string[]; tail: string } {
  const blocks: string[] = [];
  let boundary = 0;
  let fence: RefFence | null = null;
  let pos = 0;
  let blankEnd = -1;
  while (pos < source.length) {
    const nl = source.indexOf('\n', pos);
    const next = nl < 0 ? source.length : nl + 1;
    const line = source.slice(pos, nl < 0 ? source.length : nl).replace(/\r$/, '');
    if (nl < 0) {
      // The line still being written places a boundary by its first character only.
      if (fence === null && /^\S/.test(line) && blankEnd > boundary) {
        blocks.push(source.slice(boundary, blankEnd));
        boundary = blankEnd;
      }
    } else if (fence !== null) {
      if (line.trim() !== '' && closes(fence, line)) fence = null;
    } else if (line.trim() === '') {
      blankEnd = next;
    } else {
      if (blankEnd > boundary && !/^\s/.test(line)) {
        blocks.push(source.slice(boundary, blankEnd));
        boundary = blankEnd;
      }
      blankEnd = -1;
      fence = opens(line);
    }
    pos = next;
  }
  return { blocks, tail: source.slice(boundary) };
}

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

// Fences as markdown-it reads them: the renderer's blocks are the splitter's.
const fenceTexts: [string, string][] = [
  ['a math fence with text after its mark', '$$ x\n\n$$\n\n$$ \n\nend\n\nmore'],
  ['an unclosed fence', 'a\n\n```\nb\n\nc\n\nd'],
  ['a one-line display formula', '$$ x^2 $$\n\nnext\n\n$$x$$\n\nmore\n\nend'],
  ['a formula line with two more marks is a paragraph', '$$a$$ and $$b$$\n\nnext\n\nend'],
  ['a math block closed by a line ending with its mark', '$$\na\n\nb $$\n\nnext\n\nend'],
  ['a 4-backtick fence around a 3-backtick one', '````md\n```js\nx\n\n```\n\ny\n````\n\nnext\n\nend'],
  ['a 5-backtick fence with shorter inner fences', '`````\n````\n\n```\n\n````\n`````\n\nnext\n\nend'],
  ['a tilde fence not closed by backticks', '~~~~\n```\n\n~~~\n\n~~~~~\n\nnext\n\nend'],
  ['a closing line with text after its mark does not close', '```\na\n\n``` x\n\nb\n```\n\nnext\n\nend'],
  ['backticks in the info string make no fence', '```a`b\n\nnext\n\nend'],
];

const texts: [string, string][] = [
  ['the document above', doc],
  ['CRLF line ends', 'one\r\n\r\ntwo\r\n  \r\nthree\r\n'],
  ['a fence opened with a tab indent is no fence', '\t```\n\nafter\n\nnext'],
  ['a fence indented four spaces is no fence', '    ```\n\nafter\n\nnext'],
  ['a tilde fence closed by a longer mark', '~~~\na\n\nb\n~~~~\n\nc'],
  ['ideographic spaces make a blank line', 'a\n\u3000\u3000\nb\n\u3000c\n\nd'],
  ['one long line with no break', `${'x'.repeat(1500)}\n\n${'y'.repeat(1500)}`],
  ['blank lines only', '\n\n \n\t\n'],
  ...fenceTexts,
];

describe('stream splitting', () => {
  it.each(texts)('splits %s as the whole text is split, for any chunking', (_name, text) => {
    for (const [seed, max] of [
      [1, 1],
      [7, 3],
      [42, 16],
      [99, 200],
    ]) {
      const s = new StreamSplitter();
      let sofar = '';
      for (const piece of chunked(text, seed, max)) {
        sofar += piece;
        const got = s.update(sofar);
        expect({ blocks: [...got.blocks], tail: got.tail }, `seed ${seed}, up to ${sofar.length}`).toEqual(
          splitWhole(sofar),
        );
      }
    }
  });

  // The blocks are those markdown-it itself makes: rendered one by one they give the whole's HTML.
  it.each(fenceTexts)('cuts %s where the renderer ends a block', (_name, text) => {
    const { blocks, tail } = new StreamSplitter().update(text);
    expect([...blocks, tail].map(renderMarkdown).join('')).toBe(renderMarkdown(text));
  });

  it('looks at each new character once, however long the text already is', () => {
    const text = doc.repeat(200);
    const s = new StreamSplitter();
    let sofar = '';
    for (const piece of chunked(text, 3, 12)) {
      const before = s.examined;
      sofar += piece;
      s.update(sofar);
      expect(s.examined - before).toBe(piece.length);
    }
    expect(s.examined).toBe(text.length);
    // The same text again costs nothing.
    s.update(sofar);
    expect(s.examined).toBe(text.length);
  });

  it.each([
    ['a shorter text', 'one\n\ntwo\n\nthree', 'one\n\ntw'],
    ['a text changed before its end', 'one\n\ntwo\n\nthree', 'one\n\ntwo\n\nthrEE and more'],
    ['another text of the same length', 'aaaa\n\nbbbb', 'cccc\n\ndddd'],
  ])('splits %s again from its start', (_name, first, second) => {
    const s = new StreamSplitter();
    s.update(first);
    const got = s.update(second);
    expect({ blocks: [...got.blocks], tail: got.tail }).toEqual(splitWhole(second));
  });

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
