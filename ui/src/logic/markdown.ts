// Markdown to sanitised HTML for model output, help, notes and the changelog. Raw HTML is off,
// links that may not be opened become plain text, and the result passes DOMPurify, so nothing
// the model writes can run script in a page that can call every command.
import DOMPurify from 'dompurify';
import hljs from 'highlight.js/lib/common';
import { codeLines } from './codeLines';
import markdownIt, { type MarkdownIt, type Renderer, type Token } from 'markdown-it';
import katexPlugin from '@vscode/markdown-it-katex';
import taskLists from 'markdown-it-task-lists';
import { checkLink } from './links';
import { StreamSplitter } from './streamSplit';

export const kCopyCodeTitle = 'Markdown ソースをコピー';
export const kLocalMark = 'ローカル';

const kBlocked = 'about:blocked';

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function build(): MarkdownIt {
  const md = markdownIt({
    html: false,
    linkify: true,
    typographer: false,
    highlight(code, lang) {
      if (lang && hljs.getLanguage(lang)) {
        try {
          return codeLines(hljs.highlight(code, { language: lang, ignoreIllegals: true }).value);
        } catch {
          return codeLines(escapeHtml(code));
        }
      }
      return codeLines(escapeHtml(code));
    },
  });
  md.use(taskLists);
  md.use((katexPlugin as unknown as { default?: typeof katexPlugin }).default ?? katexPlugin, {
    throwOnError: false,
    trust: false,
  });

  // The raw target is checked before markdown-it percent-encodes it; a refused one is marked.
  const normalize = md.normalizeLink.bind(md);
  md.normalizeLink = (url: string) => (checkLink(url).allowed ? normalize(url) : kBlocked);
  md.validateLink = () => true;

  const renderToken = (tokens: Token[], idx: number, options: unknown, _env: unknown, self: Renderer) =>
    self.renderToken(tokens, idx, options as Parameters<Renderer['renderToken']>[2]);

  md.renderer.rules.link_open = (tokens, idx, options, env, self) => {
    const token = tokens[idx];
    const href = String(token.attrGet('href') ?? '');
    const stack = linkStack(env);
    if (href === kBlocked) {
      stack.push(null);
      return '';
    }
    const verdict = checkLink(href);
    let text = '';
    for (let i = idx + 1; i < tokens.length && tokens[i].type !== 'link_close'; i++) text += tokens[i].content;
    const showHost = !text.toLowerCase().includes(verdict.host.toLowerCase());
    stack.push({ host: showHost ? verdict.host : '', local: verdict.local });
    token.attrSet('class', 'md-link');
    token.attrSet('rel', 'noopener noreferrer');
    return renderToken(tokens, idx, options, env, self);
  };
  md.renderer.rules.link_close = (tokens, idx, options, env, self) => {
    const entry = linkStack(env).pop();
    if (!entry) return '';
    let out = renderToken(tokens, idx, options, env, self);
    if (entry.host) out += ` <small class="link-host">${escapeHtml(entry.host)}</small>`;
    if (entry.local) out += ` <small class="link-local">${kLocalMark}</small>`;
    return out;
  };
  // Images would load outside addresses; they show as their alternative text.
  md.renderer.rules.image = (tokens, idx) => escapeHtml(tokens[idx].content);

  const fence = md.renderer.rules.fence!;
  md.renderer.rules.fence = (tokens, idx, options, env, self) => {
    const token = tokens[idx];
    const lang = token.info.trim().split(/\s+/)[0] ?? '';
    const code = fence(tokens, idx, options, env, self);
    const copy = `<button type="button" class="copy-code" title="${kCopyCodeTitle}">📋</button>`;
    const mermaid = lang === 'mermaid' ? ' data-mermaid="1"' : '';
    return `<div class="code-block"${mermaid}>${copy}${code}</div>`;
  };
  return md;
}

type LinkEntry = { host: string; local: boolean } | null;

function linkStack(env: unknown): LinkEntry[] {
  const e = env as { links?: LinkEntry[] };
  e.links ??= [];
  return e.links;
}

let md: MarkdownIt | undefined;

export function renderMarkdown(source: string): string {
  md ??= build();
  const html = md.render(source, {});
  return DOMPurify.sanitize(html, {
    USE_PROFILES: { html: true, mathMl: true, svg: true },
    ADD_ATTR: ['target'],
    FORBID_TAGS: ['style', 'form', 'img'],
    // Only http(s) URLs, or values with no scheme at all.
    ALLOWED_URI_REGEXP: /^(?:https?:|[^a-z]|[a-z+.-]+(?:[^a-z+.\-:]|$))/i,
  });
}

// The usual kinds of block, rendered once as the engine loads: the first render builds
// markdown-it and its plugins, DOMPurify's document and the highlighter's and KaTeX's first
// state, some tens of milliseconds that the first frame of the first answer paid otherwise.
const kWarmUpText = [
  '## A heading\n\n',
  'Some *text* with `code`, **strong** words and a [link](https://example.com).\n\n',
  '- one\n- two\n\n1. first\n2. second\n\n',
  '> a quote\n\n',
  '| name | value |\n|---|---|\n| a | 1 |\n\n',
  '```ts\nconst a = 1;\n```\n\n',
  '$x^2$ and\n\n$$\ny = 1\n$$\n',
].join('');

export function warmUp(): void {
  renderMarkdown(kWarmUpText);
  new StreamSplitter().append(kWarmUpText);
}

// Rendered stored messages by source, most recently used last, bounded by the characters held:
// a message drawn again (scrolled back into view, its session opened again) skips markdown-it
// and DOMPurify. Partial answers do not go through it: each token would be an entry; the
// finished blocks of one do, so the stored answer they end as finds them here.
const kCacheChars = 16_000_000;

class BoundedCache<V> {
  private readonly entries = new Map<string, V>();
  private chars = 0;
  constructor(
    private readonly limit: number,
    private readonly sizeOf: (key: string, value: V) => number,
  ) {}
  get(key: string): V | undefined {
    const hit = this.entries.get(key);
    if (hit === undefined) return undefined;
    this.entries.delete(key);
    this.entries.set(key, hit);
    return hit;
  }
  set(key: string, value: V): void {
    const old = this.entries.get(key);
    if (old !== undefined) this.chars -= this.sizeOf(key, old);
    this.entries.delete(key);
    this.entries.set(key, value);
    this.chars += this.sizeOf(key, value);
    for (const [k, v] of this.entries) {
      if (this.chars <= this.limit) break;
      this.entries.delete(k);
      this.chars -= this.sizeOf(k, v);
    }
  }
}

const rendered = new BoundedCache<string>(kCacheChars, (key, html) => key.length + html.length);

export function renderMarkdownCached(source: string): string {
  const hit = rendered.get(source);
  if (hit !== undefined) return hit;
  const html = renderMarkdown(source);
  rendered.set(source, html);
  return html;
}

// A long stored text is drawn in groups of this many units, each group an element of its own
// that the browser neither lays out nor paints while it is out of view.
export const kGroupUnits = 64;
// Below this a text is one group without looking for units.
const kGroupMinChars = 4096;

const NEWLINES = /\r\n?/g;
const NULS = /\0/g;

// The text cut where markdown-it's block structure allows: the streamed answer's blocks
// (`StreamSplitter`), joined again where a top-level block may run across the cut. The splitter
// cuts after a blank line, before a line at the margin, outside fences read as markdown-it reads
// them; markdown-it's blocks end there but for two: a list goes on across blank lines when the
// next line is another item (joined when the block before has an item line at the margin), and a line blank only by other white space than spaces and tabs
// (an ideographic space, a form feed) is no blank line to markdown-it. Each unit renders alone
// as it does within the whole, so the whole's HTML is the units' HTML in order, and the units
// the streamed answer rendered are found in the cache: the stored answer costs no parse of the
// whole text. Null when the text makes one group (it is rendered whole, in one pass), or when
// a line may define a link reference, which reaches across units.
const kListItemStart = /^(?:[*+-]|\d{1,9}[.)])(?:[ \t]|$)/;
const kListItemLine = /^(?:[*+-]|\d{1,9}[.)])(?:[ \t]|$)/m;
const kMaybeReference = /^ {0,3}\[[^\]\n]*\]:/m;
const kOnlyBlank = /[^ \t\n]/;

// The white space after a block's last character that is not white space: its blank lines.
function trailingBlank(block: string): string {
  let at = block.length;
  while (at > 0 && /\s/.test(block[at - 1])) at--;
  return block.slice(at);
}

// Units made of a text's blocks, given in order: a block's unit ends after it unless the next
// block goes on with its list, or its blank lines are not blank to markdown-it.
class UnitCutter {
  readonly units: string[] = [];
  private open = '';
  private last: string | null = null;

  add(block: string): void {
    if (this.last !== null) {
      const listGoesOn = kListItemStart.test(block) && kListItemLine.test(this.last);
      if (!listGoesOn && !kOnlyBlank.test(trailingBlank(this.last))) {
        this.units.push(this.open);
        this.open = '';
      }
    }
    this.open += block;
    this.last = block;
  }

  // The units, the last one closed by the end of the text.
  finish(): string[] {
    if (this.last !== null) this.units.push(this.open);
    this.last = null;
    this.open = '';
    return this.units;
  }
}

const kNotPlain = /[\r\0]/;

// The finished blocks of the answer streaming last drew (its splitter's list, which grows in
// place), looked at as they come: their units, their length, and whether one needs
// markdown-it's first step or may define a link reference. The stored answer it ends as takes
// them from there and cuts only what follows them: splitting and cutting a megabyte in the
// frame that drew it took that frame some tens of milliseconds. The splitter starts each block
// afresh, so the blocks after them are what one splitter of the whole text gives.
class StreamedBlocks {
  readonly cutter = new UnitCutter();
  seen = 0;
  chars = 0;
  plain = true;
  mayReference = false;

  constructor(readonly blocks: readonly string[]) {}

  catchUp(): void {
    for (; this.seen < this.blocks.length; this.seen++) {
      const block = this.blocks[this.seen];
      this.chars += block.length;
      this.plain &&= !kNotPlain.test(block);
      this.mayReference ||= kMaybeReference.test(block);
      this.cutter.add(block);
    }
  }

  // Whether `text` begins with the blocks.
  begins(text: string): boolean {
    if (text.length < this.chars) return false;
    let at = 0;
    for (let i = 0; i < this.seen; i++) {
      if (!text.startsWith(this.blocks[i], at)) return false;
      at += this.blocks[i].length;
    }
    return true;
  }
}

let streamed: StreamedBlocks | null = null;

export function rememberStreamedBlocks(blocks: readonly string[]): void {
  if (streamed?.blocks !== blocks) streamed = new StreamedBlocks(blocks);
  streamed.catchUp();
}

// The streamed blocks' units and those of the rest of `source`, when it begins with them and
// needs nothing of markdown-it's first step; undefined otherwise.
function unitsAfterStreamed(source: string): string[] | null | undefined {
  const known = streamed;
  if (!known) return undefined;
  known.catchUp();
  if (known.seen === 0 || !known.plain || !known.begins(source)) return undefined;
  const rest = source.slice(known.chars);
  if (kNotPlain.test(rest)) return undefined;
  streamed = null;
  if (known.mayReference || kMaybeReference.test(rest)) return null;
  const { blocks, tail } = new StreamSplitter().append(rest);
  for (const block of blocks) known.cutter.add(block);
  if (tail !== '') known.cutter.add(tail);
  return known.cutter.finish();
}

function unitsOf(source: string): string[] | null {
  let units = unitsAfterStreamed(source);
  if (units === undefined) {
    // What markdown-it's own first step makes of the text; the whole renders as this does.
    const text = source.replace(NEWLINES, '\n').replace(NULS, '\uFFFD');
    if (kMaybeReference.test(text)) return null;
    const { blocks, tail } = new StreamSplitter().append(text);
    if (blocks.length === 0) return null;
    const cutter = new UnitCutter();
    for (const block of blocks) cutter.add(block);
    if (tail !== '') cutter.add(tail);
    units = cutter.finish();
  }
  return units && units.length > kGroupUnits ? units : null;
}

const unitCache = new BoundedCache<string[] | null>(kCacheChars, (key) => key.length);

// A stored text's units in groups of `kGroupUnits`, or null for a text drawn as one group (a
// short one, or one that does not split). Nothing is rendered: `renderMarkdownGroup` renders a
// group when it is drawn.
export function markdownGroupSources(source: string): string[][] | null {
  if (source.length < kGroupMinChars) return null;
  let units = unitCache.get(source);
  if (units === undefined) {
    units = unitsOf(source);
    unitCache.set(source, units);
  }
  if (!units) return null;
  const groups: string[][] = [];
  for (let i = 0; i < units.length; i += kGroupUnits) groups.push(units.slice(i, i + kGroupUnits));
  return groups;
}

export function renderMarkdownGroup(units: readonly string[]): string {
  return units.map(renderMarkdownCached).join('');
}

// A stored text's HTML in groups of `kGroupUnits` units: joined, they are `renderMarkdown`'s
// HTML of the whole text. A short text, or one that does not split, is one group.
export function renderMarkdownGroups(source: string): string[] {
  const groups = markdownGroupSources(source);
  return groups ? groups.map(renderMarkdownGroup) : [renderMarkdownCached(source)];
}
