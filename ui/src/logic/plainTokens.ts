// markdown-it's parsers given tokens and inline states made without the published build's
// class-field helper (see `plainConstructors`).
import type { MarkdownIt, Token } from 'markdown-it';

type TokenClass = new (type: string, tag: string, nesting: Token['nesting']) => Token;
type StateClass = new (...args: never[]) => { Token: TokenClass };
type Parsers = { core: { State: StateClass }; block: { State: StateClass }; inline: { State: StateClass } };
type InlineState = Record<string, unknown> & { tokens: Token[]; pending: string; Token: TokenClass };

// markdown-it's published build turns its class fields into a helper call per field, and a
// token has thirteen: in a profile the helper was a fifth of the block parse and of a render.
// The states it parses with make their tokens here, the same fields set in the same order, and
// an inline state (one per paragraph, heading or table cell) is made the same way.
export function plainConstructors(md: MarkdownIt): void {
  const parsers = md as unknown as Parsers;
  const Original = new parsers.core.State(...([' ', md, {}] as never[])).Token;
  function PlainToken(this: Token, type: string, tag: string, nesting: Token['nesting']) {
    this.map = null;
    this.level = 0;
    this.children = null;
    this.content = '';
    this.markup = '';
    this.info = '';
    this.block = false;
    this.hidden = false;
    this.type = type;
    this.tag = tag;
    this.attrs = null;
    this.nesting = nesting;
    this.meta = null;
  }
  PlainToken.prototype = Original.prototype;
  const FastToken = PlainToken as unknown as TokenClass;

  const Core = parsers.core.State;
  parsers.core.State = class extends Core {
    constructor(...args: never[]) {
      super(...args);
      this.Token = FastToken;
    }
  };

  const Block = parsers.block.State as unknown as new (...args: never[]) => {
    Token: TokenClass;
    level: number;
    tokens: Token[];
  };
  parsers.block.State = class extends Block {
    constructor(...args: never[]) {
      super(...args);
      this.Token = FastToken;
    }
    push(type: string, tag: string, nesting: Token['nesting']): Token {
      const token = new FastToken(type, tag, nesting);
      token.block = true;
      if (nesting < 0) this.level--;
      token.level = this.level;
      if (nesting > 0) this.level++;
      this.tokens.push(token);
      return token;
    }
  };

  const Inline = parsers.inline.State;
  function PlainInline(this: InlineState, src: string, mdi: MarkdownIt, env: unknown, outTokens: Token[]) {
    this.pos = 0;
    this.level = 0;
    this.pending = '';
    this.pendingLevel = 0;
    this.cache = {};
    this.backticks = {};
    this.backticksScanned = false;
    this.skipHtmlSpecial = false;
    this.linkLevel = 0;
    this.delimiters = [];
    this._prev_delimiters = [];
    this.Token = FastToken;
    this.src = src;
    this.env = env;
    this.md = mdi;
    this.tokens = outTokens;
    this.tokens_meta = Array(outTokens.length);
    this.posMax = src.length;
  }
  PlainInline.prototype = Object.create(Inline.prototype, {
    constructor: { value: PlainInline, writable: true, configurable: true },
    pushPending: {
      value: function pushPending(this: InlineState) {
        const token = new FastToken('text', '', 0);
        token.content = this.pending;
        token.level = this.pendingLevel as number;
        this.tokens.push(token);
        this.pending = '';
        return token;
      },
    },
    push: {
      value: function push(
        this: InlineState & {
          level: number;
          delimiters: unknown[];
          _prev_delimiters: unknown[][];
          tokens_meta: unknown[];
        },
        type: string,
        tag: string,
        nesting: Token['nesting'],
      ) {
        if (this.pending) (this as unknown as { pushPending(): void }).pushPending();
        const token = new FastToken(type, tag, nesting);
        let meta: { delimiters: unknown[] } | undefined;
        if (nesting < 0) {
          this.level--;
          this.delimiters = this._prev_delimiters.pop()!;
        }
        token.level = this.level;
        if (nesting > 0) {
          this.level++;
          this._prev_delimiters.push(this.delimiters);
          this.delimiters = [];
          meta = { delimiters: this.delimiters };
        }
        this.pendingLevel = this.level;
        this.tokens.push(token);
        this.tokens_meta.push(meta);
        return token;
      },
    },
  });
  parsers.inline.State = PlainInline as unknown as StateClass;
}
