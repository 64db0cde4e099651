// @vitest-environment jsdom
import { describe, expect, it, vi } from 'vitest';
import { checkLink } from '../src/logic/links';
import { kGroupUnits, rememberStreamedBlocks, renderMarkdown, renderMarkdownGroups } from '../src/logic/markdown';
import { StreamSplitter } from '../src/logic/streamSplit';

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

// Parts of texts whose blocks reach across the places a long text is cut.
const kParts: [string, string][] = [
  ['paragraphs and headings', '## Title\n\nSome *text* with `code`.\n\nSetext\n---\n\n'],
  ['a loose list', '- one\n\n- two\n\n- three\n\nafter\n\n'],
  ['a loose ordered list', '1. first\n\n2. second\n\n   more of the second\n\n3. third\n\n'],
  ['nested lists', '- a\n  - b\n\n    still b\n\n- c\n\n'],
  ['a four-backtick fence holding a three-backtick one', '````md\n```\n\nx\n\n```\n````\n\npara\n\n'],
  ['a tilde fence with blank lines', '~~~\nfirst\n\nsecond\n~~~\n\n'],
  ['math blocks', '$$\nx^2\n\ny\n$$\n\ntext $a$\n\n'],
  ['block quotes', '> quoted\n>\n> more\n\n> another\n\n'],
  ['tables', '| a | b |\n|---|---|\n| 1 | 2 |\n\n'],
  ['task lists', '- [x] done\n\n- [ ] open\n\n'],
  ['indented code after a paragraph', 'para\n\n    code\n\n    more code\n\nend\n\n'],
  ['Windows line ends and a lone CR', 'a\r\n\r\n- x\r\n\r\n- y\r\rz\r\n\r\n'],
  ['a NUL character', 'a\u0000b\n\n'],
  ['lines blank only by ideographic spaces and form feeds', 'a\n\u3000\u3000\nb\n\f\nc\n\n'],
  ['a list whose items are apart by two blank lines', '* one\n\n\n* two\n\n+ other list\n\n'],
  ['one-line display formulas', '$$ x^2 $$\n\n$$a$$ and $$b$$\n\n'],
  ['a link that only looks like a reference', 'see [a]\n\n'],
];

// A long stored text is drawn in groups, each rendered on its own: joined, they must be the
// whole text's HTML, whatever the text's blocks do across the places it is cut.
describe('a long text in groups', () => {
  // Each part, and a paragraph that ends any list it leaves open, repeated to a few groups.
  const repeated = (part: string) => `${part}break\n\n`.repeat(Math.ceil((3 * kGroupUnits * 100) / part.length));
  it.each(kParts)('%s', (_name, part) => {
    const text = repeated(part);
    const groups = renderMarkdownGroups(text);
    expect(groups.join('')).toBe(renderMarkdown(text));
    expect(groups.length).toBeGreaterThan(1);
  });

  // As a streaming bubble hands its splitter's blocks over, a piece at a time; the stored
  // text is cut from where they end.
  function streamed(text: string) {
    const splitter = new StreamSplitter();
    for (let at = 0; at < (2 * text.length) / 3; at += 97) {
      rememberStreamedBlocks(splitter.append(text.slice(at, at + 97)).blocks);
    }
  }

  it.each(kParts)('%s, after it streamed', (_name, part) => {
    const text = repeated(part);
    streamed(text);
    const groups = renderMarkdownGroups(text + 'the end\n');
    expect(groups.join('')).toBe(renderMarkdown(text + 'the end\n'));
    expect(groups.length).toBeGreaterThan(1);
  });

  it('splits only what follows the blocks that streamed', () => {
    const text = repeated('- one\n\n- two\n\nsee [b]\n\n');
    streamed(text);
    const split = vi.spyOn(StreamSplitter.prototype, 'append');
    expect(renderMarkdownGroups(text).join('')).toBe(renderMarkdown(text));
    const chars = split.mock.calls.reduce((n, [added]) => n + added.length, 0);
    split.mockRestore();
    expect(chars).toBeLessThan(text.length / 2);
  });

  const listed = repeated('- one\n\n- two\n\nsee [b]\n\n');
  const reference = '[b]: https://example.com/b\n';
  it.each([
    ['another text', listed, listed.replace('break', 'other')],
    ['a reference after what streamed', listed, listed + reference],
    ['a reference in what streamed', reference + listed, reference + listed],
    ['a CR after what streamed', listed, listed + 'x\r\ny\n'],
  ])('draws %s as its own blocks make it', (_name, streaming, stored) => {
    streamed(streaming);
    expect(renderMarkdownGroups(stored).join('')).toBe(renderMarkdown(stored));
  });

  it('draws a text with link references whole, as the references reach across its blocks', () => {
    const text = repeated('see [the docs][d]\n\n') + '[d]: https://example.com/docs\n';
    const groups = renderMarkdownGroups(text);
    expect(groups).toEqual([renderMarkdown(text)]);
    expect(groups[0]).toContain('href="https://example.com/docs"');
  });

  it('draws a short text whole', () => {
    expect(renderMarkdownGroups('- one\n\n- two\n')).toEqual([renderMarkdown('- one\n\n- two\n')]);
  });
});
