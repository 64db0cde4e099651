// Markdown to sanitised HTML for model output, help, notes and the changelog. Raw HTML is off,
// links that may not be opened become plain text, and the result passes DOMPurify, so nothing
// the model writes can run script in a page that can call every command.
import DOMPurify from 'dompurify';
import hljs from 'highlight.js/lib/common';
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
          return hljs.highlight(code, { language: lang, ignoreIllegals: true }).value;
        } catch {
          return '';
        }
      }
      return '';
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

// The finished blocks of the answer streaming last drew (its splitter's list, which grows in
// place). The stored answer it ends as is split from where they end, not again from its start:
// splitting a megabyte took the frame that drew it a tenth of a second. The splitter starts
// each block afresh, so the blocks after them are what one splitter of the whole text gives.
let streamedBlocks: readonly string[] | null = null;

export function rememberStreamedBlocks(blocks: readonly string[]): void {
  streamedBlocks = blocks;
}

function splitOf(text: string): { blocks: string[]; tail: string } {
  const known = streamedBlocks;
  if (known && known.length > 0) {
    const head = known.join('');
    if (text.startsWith(head)) {
      streamedBlocks = null;
      const { blocks, tail } = new StreamSplitter().append(text.slice(head.length));
      return { blocks: [...known, ...blocks], tail };
    }
  }
  return new StreamSplitter().append(text);
}

function unitsOf(source: string): string[] | null {
  // What markdown-it's own first step makes of the text; the whole renders as this does.
  const text = source.replace(NEWLINES, '\n').replace(NULS, '\uFFFD');
  if (kMaybeReference.test(text)) return null;
  const { blocks, tail } = text === source ? splitOf(text) : new StreamSplitter().append(text);
  if (blocks.length === 0) return null;
  const pieces = tail === '' ? blocks : [...blocks, tail];
  const units: string[] = [];
  let unit = '';
  for (let i = 0; i < pieces.length; i++) {
    unit += pieces[i];
    if (i === pieces.length - 1) break;
    const listGoesOn = kListItemStart.test(pieces[i + 1]) && kListItemLine.test(pieces[i]);
    if (listGoesOn || kOnlyBlank.test(trailingBlank(pieces[i]))) continue;
    units.push(unit);
    unit = '';
  }
  units.push(unit);
  return units.length > kGroupUnits ? units : null;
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
