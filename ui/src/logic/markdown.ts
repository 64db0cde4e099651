// Markdown to sanitised HTML for model output, help, notes and the changelog. Raw HTML is off,
// links that may not be opened become plain text, and the result passes DOMPurify, so nothing
// the model writes can run script in a page that can call every command.
import DOMPurify from 'dompurify';
import hljs from 'highlight.js/lib/common';
import { codeLines } from './codeLines';
import { plainConstructors } from './plainTokens';
import markdownIt, { type MarkdownIt, type Renderer, type Token } from 'markdown-it';
import katexPlugin from '@vscode/markdown-it-katex';
import taskLists from 'markdown-it-task-lists';
import { checkLink } from './links';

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
  plainConstructors(md);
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
  new MarkdownReader().append(kWarmUpText);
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
const kNotPlain = /[\r\0]/;
const kMaybeReference = /^ {0,3}\[[^\]\n]*\]:/m;
// The text parsed in one go while it streams (a block longer than this widens it), beyond what
// the part just appended brings: a fast answer brings more than this a frame, and what a frame
// left unread waited for the end, whose frame parsed it all at once.
const kReadChars = 32 * 1024;
// Of a part appended, at most this much widens the window: a long text handed at once (a view
// opened on an answer still streaming) is still read a window at a time.
const kReadAddedChars = 128 * 1024;
// An open block shorter than this is parsed again at each line after a blank one.
const kEagerChars = 1024;

// The lines where markdown-it's top-level blocks of `src` start, found by its block parse alone,
// with each line's offset, the count of lines, and the last block's token.
function blockStarts(src: string): { lines: number[]; offsets: number[]; lineMax: number; last: Token | null } {
  md ??= build();
  const tokens: Token[] = [];
  const state = new md.block.State(src, md, {}, tokens);
  md.block.tokenize(state, state.line, state.lineMax);
  const lines: number[] = [];
  let last: Token | null = null;
  for (const token of tokens) {
    if (token.level === 0 && token.nesting !== -1 && token.map) {
      lines.push(token.map[0]);
      last = token;
    }
  }
  return { lines, offsets: lines.map((line) => state.bMarks[line]), lineMax: state.lineMax, last };
}

// A line that may close an open top-level fence or math block: until one comes, the block runs to
// the end of the text (at the margin nothing else ends it), so the parse would find what it found.
function closerOf(token: Token): RegExp | null {
  if (token.type === 'math_block') return /\$\$/;
  if (token.type !== 'fence') return null;
  const mark = token.markup[0] === '~' ? '~' : '`';
  return new RegExp(`^[ \\t]*${mark}{${token.markup.length}}`, 'm');
}

// `text` cut at the offsets `starts` (the first is 0).
function cutAt(text: string, starts: readonly number[]): string[] {
  return starts
    .map((start, i) => text.slice(start, i + 1 < starts.length ? starts[i + 1] : text.length))
    .filter((b) => b !== '');
}

// What a line's first character says of the block it may start: another kind than the open
// block's first line is the usual sign that the open block has ended.
function kindOf(text: string, at: number): string {
  const c = text[at];
  if (c >= '0' && c <= '9') return '0';
  return /[\p{L}\p{N}]/u.test(c) ? 'a' : c;
}

// A growing Markdown text cut where markdown-it's own top-level blocks start, so that each block
// renders alone as it does within the whole: the block parse from a block's first line is the
// whole's from there on, and the text's HTML is its blocks' HTML in order, whatever a list, a
// fence or a math block does across lines. A streamed answer re-renders only what follows its
// finished blocks. A block is finished once the lines markdown-it read to end it are complete:
// the line that starts the next block and the one after it (a table is told by its second
// line). The text is read as markdown-it's first step gives it (line ends made line feeds, NUL
// made U+FFFD), a CR at the end held until the next part shows whether a LF follows it. Each
// part is read once; the unfinished blocks are parsed again as lines complete them, but a long
// open block only when its new lines may end it or have doubled it, so a long fence
// or list costs no parse of its whole on each draw.
export class MarkdownReader {
  // Finished blocks; the list grows in place.
  readonly blocks: string[] = [];
  // Their length, whether the text so far had no CR or NUL (the blocks are then its very text),
  // and whether a block may define a link reference (which reaches across blocks).
  chars = 0;
  plain = true;
  mayReference = false;
  unread = false;
  private rest = '';
  private heldCr = false;
  // Characters of `rest` in complete lines when it was last parsed (or known to read the same).
  private parsed = 0;
  // When `rest` is one open block: a line that may close it (a fence or math block), else the
  // kind of its first line.
  private closer: RegExp | null = null;
  private kind: string | null = null;
  // Where the blocks of `rest` start while `parsed` covers all of it: its reading were it to end.
  private starts: number[] | null = null;
  // Characters handed to markdown-it's block parse over the reading's life.
  parsedChars = 0;

  // The text's next part: the finished blocks, and the text after them, to be rendered whole.
  append(added: string): { blocks: string[]; tail: string } {
    let text = this.heldCr ? `\r${added}` : added;
    this.heldCr = text.endsWith('\r');
    if (this.heldCr) text = text.slice(0, -1);
    if (kNotPlain.test(text)) {
      this.plain = false;
      text = text.replace(NEWLINES, '\n').replace(NULS, '\uFFFD');
    }
    this.rest += text;
    this.read(false, Math.min(text.length, kReadAddedChars));
    return { blocks: this.blocks, tail: this.heldCr ? `${this.rest}\n` : this.rest };
  }

  // The text has ended: every block is finished.
  finish(): string[] {
    if (this.heldCr) this.rest += '\n';
    this.heldCr = false;
    if (this.starts && this.parsed === this.rest.length) {
      for (const block of cutAt(this.rest, this.starts)) this.push(block);
      this.rest = '';
      this.parsed = 0;
      this.starts = null;
    } else {
      this.read(true);
    }
    return this.blocks;
  }

  // The blocks of the text read so far followed by `more` (plain text), were it to end there;
  // the reading itself goes on unchanged. What was parsed of the open blocks is not parsed again.
  endedWith(more: string): string[] {
    if (more === '' && !this.heldCr && this.starts && this.parsed === this.rest.length) {
      return [...this.blocks, ...cutAt(this.rest, this.starts)];
    }
    const after = new MarkdownReader();
    after.append(`${this.rest}${this.heldCr ? '\r' : ''}${more}`);
    return [...this.blocks, ...after.finish()];
  }

  // The text after the finished blocks (as read, line ends made line feeds).
  get pending(): string {
    return this.rest;
  }

  // Complete lines are read a window at a time (one wide enough to finish a block, and as wide
  // as the part appended, up to a bound), so a draw keeps up with the text it is handed, and
  // one handed a long run parses a bounded part of it: `unread` says more is there, which the
  // next append (an empty one will do) reads on.
  private read(ended: boolean, added = 0): void {
    const complete = ended ? this.rest.length : this.rest.lastIndexOf('\n') + 1;
    this.unread = false;
    if (complete === 0 || (!ended && (complete === this.parsed || this.waits(complete)))) return;
    for (let window = kReadChars + added; ; window *= 2) {
      const end = ended || window >= complete ? complete : this.rest.lastIndexOf('\n', window - 1) + 1;
      if (end < complete && end <= this.parsed) continue; // parsed already without an end in it
      const cut = this.cut(end, ended && end === complete);
      if (cut === 0 && end < complete) continue;
      this.parsed = end - cut;
      this.unread = end < complete;
      return;
    }
  }

  // Whether the lines completed since the last parse leave its reading as it was, or may be left
  // for a later one: those of an open fence or math block that none of them may close, or, in
  // one open block, fewer than it holds that start no block at the margin (another kind
  // of line, or in a short block one after a blank line). The tail is rendered whole, so a parse
  // put off changes only when a block is cut, never what is drawn.
  private waits(complete: number): boolean {
    if (this.closer) {
      if (this.closer.test(this.rest.slice(this.parsed, complete))) return false;
      this.parsed = complete;
      this.starts = complete === this.rest.length ? [0] : null;
      return true;
    }
    if (this.kind === null || complete - this.parsed >= this.parsed) return false;
    const short = this.parsed < kEagerChars;
    let blank = short && this.blankBefore(this.parsed);
    for (let at = this.parsed; at < complete;) {
      const next = this.rest.indexOf('\n', at) + 1;
      const c = this.rest[at];
      if (c !== ' ' && c !== '\t' && c !== '\n') {
        if (blank || kindOf(this.rest, at) !== this.kind) return false;
        blank = false;
      } else {
        blank = short && this.blankBefore(next);
      }
      at = next;
    }
    return true;
  }

  // Whether the line that ends just before `at` holds only spaces and tabs.
  private blankBefore(at: number): boolean {
    let i = at - 2;
    while (i >= 0 && (this.rest[i] === ' ' || this.rest[i] === '\t')) i--;
    return i < 0 || this.rest[i] === '\n';
  }

  // Takes the blocks of the first `end` characters that are finished (all of them when the text
  // has ended there); returns where the rest now starts.
  private cut(end: number, all: boolean): number {
    const whole = end === this.rest.length;
    this.parsedChars += end;
    const { lines, offsets, lineMax, last } = blockStarts(whole ? this.rest : this.rest.slice(0, end));
    let cut = 0;
    let i = 1;
    for (; i < lines.length && (all || lines[i] + 2 <= lineMax); i++) {
      this.push(this.rest.slice(cut, offsets[i]));
      cut = offsets[i];
    }
    if (all && cut < end) {
      this.push(this.rest.slice(cut, end));
      cut = end;
    }
    this.rest = this.rest.slice(cut);
    this.closer = null;
    this.kind = null;
    this.starts = !all && whole ? [0, ...offsets.slice(i).map((o) => o - cut)] : null;
    if (!all && last && i === lines.length && lines.length > 0) {
      // One open block is left: how a later line may end it.
      const closer = closerOf(last);
      const lastLine = this.rest.lastIndexOf('\n', end - cut - 2) + 1;
      if (closer && last.map![0] < lineMax - 1 && last.map![1] >= lineMax) {
        if (!closer.test(this.rest.slice(lastLine, end - cut))) this.closer = closer;
      } else if (!closer) {
        const first = this.rest.search(/\S/);
        this.kind = first < 0 ? null : kindOf(this.rest, first);
      }
    }
    return cut;
  }

  private push(block: string): void {
    this.blocks.push(block);
    this.chars += block.length;
    this.mayReference ||= kMaybeReference.test(block);
  }

  // Whether `text` begins with the finished blocks.
  begins(text: string): boolean {
    if (text.length < this.chars) return false;
    let at = 0;
    for (const block of this.blocks) {
      if (!text.startsWith(block, at)) return false;
      at += block.length;
    }
    return true;
  }
}

// Where the reading of the answer streamed last is kept for the stored answer it ends as (the
// page's store): that answer takes its blocks from there and reads only what follows them, as
// reading a megabyte again in the frame that drew it took that frame tens of milliseconds.
export type StreamedReading = { streamed: MarkdownReader | null };

// The streamed reading's blocks and those of the rest of `source`, when it begins with them and
// both need nothing of markdown-it's first step; null when a block may define a link reference;
// undefined otherwise.
function blocksAfterStreamed(source: string, from: StreamedReading | undefined): string[] | null | undefined {
  const known = from?.streamed;
  if (!known || known.blocks.length === 0 || !known.plain || !known.begins(source)) return undefined;
  const rest = source.slice(known.chars);
  if (kNotPlain.test(rest)) return undefined;
  from!.streamed = null;
  if (known.mayReference || kMaybeReference.test(rest)) return null;
  const pending = known.pending;
  if (rest.startsWith(pending)) return known.endedWith(rest.slice(pending.length));
  const after = new MarkdownReader();
  after.append(rest);
  return [...known.blocks, ...after.finish()];
}

// Null when the text makes one group (it is rendered whole, in one pass), or when a line may
// define a link reference.
function unitsOf(source: string, from: StreamedReading | undefined): string[] | null {
  let units = blocksAfterStreamed(source, from);
  if (units === undefined) {
    if (kMaybeReference.test(source)) return null;
    const reader = new MarkdownReader();
    reader.append(source);
    units = reader.finish();
  }
  return units && units.length > kGroupUnits ? units : null;
}

const unitCache = new BoundedCache<string[] | null>(kCacheChars, (key) => key.length);

// A stored text's units (markdown-it's top-level blocks) in groups of `kGroupUnits`, or null for
// a text drawn as one group (a short one, or one that does not split). Nothing is rendered:
// `renderMarkdownGroup` renders a group when it is drawn. `from`: the store, whose streamed
// reading the text may begin with.
export function markdownGroupSources(source: string, from?: StreamedReading): string[][] | null {
  if (source.length < kGroupMinChars) return null;
  let units = unitCache.get(source);
  if (units === undefined) {
    units = unitsOf(source, from);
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
export function renderMarkdownGroups(source: string, from?: StreamedReading): string[] {
  const groups = markdownGroupSources(source, from);
  return groups ? groups.map(renderMarkdownGroup) : [renderMarkdownCached(source)];
}
