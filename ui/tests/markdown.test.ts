// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { checkLink } from '../src/logic/links';
import {
  kGroupUnits,
  MarkdownReader,
  renderMarkdown,
  renderMarkdownGroups,
  type StreamedReading,
} from '../src/logic/markdown';
import markdownIt, { type Token } from 'markdown-it';
import { plainConstructors } from '../src/logic/plainTokens';
import katexPlugin from '@vscode/markdown-it-katex';
import taskLists from 'markdown-it-task-lists';
import { kTrickyTexts } from './markdownTexts';

describe('link rules', () => {
  it.each([
    ['https://example.com/a', true, false],
    ['http://localhost:8080/', true, true],
    ['http://app.localhost/', true, true],
    ['http://[::1]/', true, true],
    ['http://127.0.0.1/', true, true],
    ['http://10.1.2.3/', true, true],
    ['http://192.168.1.5/', true, true],
    ['http://172.16.0.1/', true, true],
    ['http://172.31.0.1/', true, true],
    ['http://172.32.0.1/', true, false],
    ['http://172.15.0.1/', true, false],
    ['http://169.254.1.1/', true, true],
    ['file:///etc/passwd', false, false],
    ['javascript:alert(1)', false, false],
    ['mailto:a@b.c', false, false],
    ['https://user:password@example.com/', false, false],
    ['https://user@example.com/', false, false],
    ['https://@example.com/', false, false],
    ['https://exa\nmple.com/', false, false],
    ['https://example.com/\u0007', false, false],
    ['not a url', false, false],
  ])('%j allowed=%s local=%s', (url, allowed, local) => {
    expect(checkLink(url)).toMatchObject({ allowed, local });
  });
});

function dom(html: string): HTMLElement {
  const div = document.createElement('div');
  div.innerHTML = html;
  return div;
}

describe('markdown rendering', () => {
  it('passes no raw HTML and no script URL', () => {
    const el = dom(
      renderMarkdown(
        '<img src=x onerror="alert(1)"> <script>alert(2)</script>\n\n[x](javascript:alert(3)) <javascript:alert(4)>\n\n![i](https://e.com/i.png)',
      ),
    );
    expect(el.querySelector('img, script, [onerror]')).toBeNull();
    expect(el.querySelectorAll('a').length).toBe(0);
    expect(el.textContent).toContain('<img src=x onerror="alert(1)">');
  });

  it('shows refused links as their text', () => {
    const el = dom(renderMarkdown('[f](file:///etc/passwd) [p](https://u:pw@e.com) [c](<https://e.com/&#10;x>)'));
    expect(el.querySelectorAll('a').length).toBe(0);
    expect(el.textContent!.trim()).toBe('f p c');
  });

  it('follows a link by its host unless the text holds it, and marks local hosts', () => {
    const el = dom(
      renderMarkdown(
        '[docs](https://docs.example.org/x) [example.com](https://example.com) [lan](http://192.168.1.5/)',
      ),
    );
    const links = Array.from(el.querySelectorAll('a'));
    expect(links.map((a) => a.getAttribute('href'))).toEqual([
      'https://docs.example.org/x',
      'https://example.com',
      'http://192.168.1.5/',
    ]);
    expect(Array.from(el.querySelectorAll('.link-host')).map((x) => x.textContent)).toEqual([
      'docs.example.org',
      '192.168.1.5',
    ]);
    expect(el.querySelectorAll('.link-local').length).toBe(1);
  });

  it('renders tables, task lists, math and highlighted code with a copy button', () => {
    const el = dom(
      renderMarkdown(
        '| a | b |\n|---|---|\n| 1 | 2 |\n\n- [x] done\n- [ ] open\n\n$x^2$\n\n```js\nconst a = 1;\n```\n\n```nolang\nplain <b>\n```',
      ),
    );
    expect(el.querySelector('table td')?.textContent).toBe('1');
    expect(el.querySelectorAll('input[type=checkbox]').length).toBe(2);
    expect(el.querySelector('.katex')).not.toBeNull();
    expect(el.querySelector('code .hljs-keyword')?.textContent).toBe('const');
    expect(el.querySelectorAll('button.copy-code').length).toBe(2);
    expect(el.querySelectorAll('pre code')[1].textContent).toBe('plain <b>\n');
  });

  it('keeps math from running commands', () => {
    const el = dom(renderMarkdown('$\\href{javascript:alert(1)}{x}$ $\\htmlId{a}{b}$'));
    expect(el.querySelector('a')).toBeNull();
    expect(el.querySelector('#a')).toBeNull();
  });

  it('marks mermaid blocks for the diagram renderer', () => {
    const el = dom(renderMarkdown('```mermaid\ngraph TD; A-->B\n```'));
    expect(el.querySelector('.code-block[data-mermaid] code')?.textContent).toContain('A-->B');
  });
});

// A long stored text is drawn in groups, each rendered on its own: joined, they must be the
// whole text's HTML, whatever the text's blocks do across the places it is cut.
describe('a long text in groups', () => {
  // Each part, and a paragraph that ends any list it leaves open, repeated `copies` times.
  const repeated = (part: string, copies: number) => `${part}break\n\n`.repeat(copies);
  // Enough copies for `groups` groups of units.
  const copiesFor = (part: string, groups: number) => Math.ceil((groups * kGroupUnits * 100) / part.length);

  // Short (one group, rendered whole) and long (several): the same reading at every length.
  it.each(kTrickyTexts)('%s, at several lengths', (_name, part) => {
    for (const copies of [1, 40, copiesFor(part, 3), copiesFor(part, 7)]) {
      const text = repeated(part, copies);
      expect(renderMarkdownGroups(text).join(''), `${copies} copies`).toBe(renderMarkdown(text));
    }
    expect(renderMarkdownGroups(repeated(part, copiesFor(part, 3))).length).toBeGreaterThan(1);
  });

  // As a streaming bubble reads it, a piece at a time; the stored text is cut from where its
  // finished blocks end.
  function streamed(text: string): StreamedReading {
    const reader = new MarkdownReader();
    for (let at = 0; at < (2 * text.length) / 3; at += 97) reader.append(text.slice(at, at + 97));
    return { streamed: reader };
  }

  it.each(kTrickyTexts)('%s, after it streamed', (_name, part) => {
    const text = repeated(part, copiesFor(part, 3));
    const groups = renderMarkdownGroups(text + 'the end\n', streamed(text));
    expect(groups.join('')).toBe(renderMarkdown(text + 'the end\n'));
    expect(groups.length).toBeGreaterThan(1);
  });

  const listed = repeated('- one\n\n- two\n\nsee [b]\n\n', copiesFor('- one\n\n- two\n\nsee [b]\n\n', 3));

  it('reads only what follows the blocks that streamed', () => {
    const from = streamed(listed);
    const read = vi.spyOn(MarkdownReader.prototype, 'append');
    expect(renderMarkdownGroups(listed, from).join('')).toBe(renderMarkdown(listed));
    const chars = read.mock.calls.reduce((n, [added]) => n + added.length, 0);
    read.mockRestore();
    expect(chars).toBeLessThan(listed.length / 2);
    expect(from.streamed).toBeNull(); // taken once
  });

  const reference = '[b]: https://example.com/b\n';
  it.each([
    ['another text', listed, listed.replace('break', 'other')],
    ['a reference after what streamed', listed, listed + reference],
    ['a reference in what streamed', reference + listed, reference + listed],
    ['a CR after what streamed', listed, listed + 'x\r\ny\n'],
  ])('draws %s as its own blocks make it', (_name, streaming, stored) => {
    expect(renderMarkdownGroups(stored, streamed(streaming)).join('')).toBe(renderMarkdown(stored));
  });

  it('draws a text with link references whole, as the references reach across its blocks', () => {
    const text =
      repeated('see [the docs][d]\n\n', copiesFor('see [the docs][d]\n\n', 3)) + '[d]: https://example.com/docs\n';
    const groups = renderMarkdownGroups(text);
    expect(groups).toEqual([renderMarkdown(text)]);
    expect(groups[0]).toContain('href="https://example.com/docs"');
  });

  it('draws a short text whole', () => {
    expect(renderMarkdownGroups('- one\n\n- two\n')).toEqual([renderMarkdown('- one\n\n- two\n')]);
  });
});

describe("markdown-it's tokens made without its field helper", () => {
  const plugged = () => markdownIt({ linkify: true }).use(taskLists).use(katexPlugin);
  const plain = plugged();
  const fast = plugged();
  plainConstructors(fast);
  const shape = (tokens: Token[]): unknown =>
    tokens.map((t) => [Object.keys(t), JSON.stringify(t), t.children && shape(t.children)]);
  const texts: [string, string][] = [
    ...kTrickyTexts,
    ['links, emphasis and images', 'See *a* **b** [c](https://example.com) www.example.org ![alt](x.png) `d`\n'],
    ['a table with inline parts', '| *a* | `b` |\n|:---|---:|\n| [c](https://e.com) | $x$ |\n'],
  ];

  it.each(texts)('parses %s to the tokens, fields in the same order, markdown-it makes', (_name, text) => {
    const ours = fast.parse(text, {});
    expect(shape(ours)).toEqual(shape(plain.parse(text, {})));
    const Token = new plain.core.State('', plain, {}).Token;
    expect(ours.every((t) => t instanceof Token)).toBe(true);
  });

  it('makes states with the fields of markdown-it own', () => {
    const args = ['a *b*', {}, []] as const;
    const ours = new fast.inline.State(args[0], fast, args[1], [...args[2]]);
    const theirs = new plain.inline.State(args[0], plain, args[1], [...args[2]]);
    expect(Object.keys(ours)).toEqual(Object.keys(theirs));
    expect(ours).toBeInstanceOf(plain.inline.State);
    const block = new fast.block.State('a\n\nb\n', fast, {}, []);
    expect(Object.keys(block)).toEqual(Object.keys(new plain.block.State('a\n\nb\n', plain, {}, [])));
  });
});
