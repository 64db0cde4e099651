// Markdown to sanitised HTML for model output, help, notes and the changelog. Raw HTML is off,
// links that may not be opened become plain text, and the result passes DOMPurify, so nothing
// the model writes can run script in a page that can call every command.
import DOMPurify from 'dompurify';
import hljs from 'highlight.js/lib/common';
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
// and DOMPurify. Partial answers do not go through it: each token would be an entry.
const kCacheChars = 16_000_000;
const rendered = new Map<string, string>();
let renderedChars = 0;

export function renderMarkdownCached(source: string): string {
  const hit = rendered.get(source);
  if (hit !== undefined) {
    rendered.delete(source);
    rendered.set(source, hit);
    return hit;
  }
  const html = renderMarkdown(source);
  rendered.set(source, html);
  renderedChars += source.length + html.length;
  for (const [key, value] of rendered) {
    if (renderedChars <= kCacheChars) break;
    rendered.delete(key);
    renderedChars -= key.length + value.length;
  }
  return html;
}
