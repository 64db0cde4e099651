// A code block's lines each in a box of their own, the highlighter's spans whole in each.
import { describe, expect, it } from 'vitest';
import { codeLines } from '../src/logic/codeLines';

describe('code lines', () => {
  it.each([
    ['', ''],
    ['a\n', '<span class="code-line">a\n</span>'],
    ['a\n\nb', '<span class="code-line">a\n</span><span class="code-line">\n</span><span class="code-line">b</span>'],
    [
      '<span class="hljs-comment">/* one\ntwo */</span> x\n',
      '<span class="code-line"><span class="hljs-comment">/* one</span>\n</span>' +
        '<span class="code-line"><span class="hljs-comment">two */</span> x\n</span>',
    ],
    [
      '<span class="a"><span class="b">p\n</span>q</span>\n',
      '<span class="code-line"><span class="a"><span class="b">p</span></span>\n</span>' +
        '<span class="code-line"><span class="a"><span class="b"></span>q</span>\n</span>',
    ],
  ])('%j', (html, lines) => expect(codeLines(html)).toBe(lines));

  it('keeps the text, line ends included', () => {
    const html = '<span class="k">const</span> a = 1;\n<span class="s">`x\ny`</span>\n';
    const text = (h: string) => h.replace(/<[^>]*>/g, '');
    expect(text(codeLines(html))).toBe(text(html));
  });
});
