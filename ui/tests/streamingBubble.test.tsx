// @vitest-environment jsdom
// The streamed answer in the chat pane: tokens between two frames cost one draw, and the text
// the turn ends with is exactly what was streamed, whether or not a frame came after it. A long
// answer, once ended or loaded, is drawn in groups from the blocks streaming rendered, and the
// list follows the streaming answer without laying itself out on every frame.
import { act, fireEvent, render } from '@testing-library/preact';
import DOMPurify from 'dompurify';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { handleEvent } from '../src/app/events';
import { ChatPane } from '../src/components/ChatPane';
import { MarkdownView } from '../src/components/MarkdownView';
import { kDrawHtmlChars } from '../src/logic/drawClock';
import {
  kGroupUnits,
  markdownGroupSources,
  MarkdownReader,
  renderMarkdown,
  renderMarkdownCached,
} from '../src/logic/markdown';
import { loadMarkdown } from '../src/logic/markdownEngine';
import { setDrawClock, StreamingMarkdown } from '../src/components/StreamingMarkdown';
import { setFrameScheduler } from '../src/store/frameStore';
import { createStore, installStore, type UiStore } from '../src/store/store';
import { unmountAll } from './dom';

let store: UiStore;
let frames: (() => void)[] = [];

// The draw clock of a test that steps it.
let ms = 0;

// Runs the frame callbacks waiting now, as the browser's next frame would: each with what it
// leads to (the draws it asked for) before the next.
async function nextFrame() {
  const due = frames;
  frames = [];
  for (const run of due) await act(run);
}

// Runs frames until nothing waits for one.
async function drawAll() {
  for (let i = 0; i < 1000 && frames.length; i++) await nextFrame();
  expect(frames).toEqual([]);
}

const bubble = () => document.querySelector('.bubble.partial');
const shownText = () => (bubble()?.textContent ?? '').replace(/\s+/g, '');
const messages = () => (store.get().messages.byConvId.c ?? []).map((m) => [m.author, m.text]);

// A block costs 3 ms to render (one found in the cache nothing); the frame `costlyRenders` gives
// comes 16 ms after the one before.
function costlyRenders(): () => Promise<void> {
  const sanitize = DOMPurify.sanitize.bind(DOMPurify);
  vi.spyOn(DOMPurify, 'sanitize').mockImplementation(((html: string, options: never) => {
    ms += 3;
    return sanitize(html, options);
  }) as typeof DOMPurify.sanitize);
  setDrawClock(() => ms);
  return async () => {
    ms += 16;
    await nextFrame();
  };
}

async function stream(pieces: string[]) {
  for (const delta of pieces) await act(() => handleEvent('chat:token', { conv_id: 'c', delta }));
}

// Resize observers that report only when a test says an element was resized, as the browser
// does after its layout.
const observers = new Set<FakeResizeObserver>();
class FakeResizeObserver {
  readonly observed = new Set<Element>();
  constructor(private readonly report: ResizeObserverCallback) {
    observers.add(this);
  }
  observe(e: Element) {
    this.observed.add(e);
  }
  unobserve(e: Element) {
    this.observed.delete(e);
  }
  disconnect() {
    observers.delete(this);
  }
  resized(e: Element, contentPx?: number) {
    const box = [{ blockSize: contentPx, inlineSize: 0 }];
    const size = contentPx === undefined ? {} : { contentBoxSize: box, borderBoxSize: box };
    if (this.observed.has(e))
      this.report([{ target: e, ...size } as unknown as ResizeObserverEntry], this as unknown as ResizeObserver);
  }
}
const resized = (e: Element, contentPx?: number) => act(() => observers.forEach((o) => o.resized(e, contentPx)));

beforeAll(async () => {
  globalThis.ResizeObserver = FakeResizeObserver as unknown as typeof ResizeObserver;
  await loadMarkdown();
});

beforeEach(async () => {
  frames = [];
  // A clock that stands still: every draw renders all its new blocks, unless a test says.
  setDrawClock(() => 0);
  setFrameScheduler((run) => {
    frames.push(run);
    return () => (frames = frames.filter((f) => f !== run));
  });
  store = installStore(createStore());
  store.dispatch('sessionUpsert', { id: 'c' });
  store.dispatch('setActive', 'c');
  store.dispatch('messagesSet', 'c', []);
  render(<ChatPane />);
  await act(() => handleEvent('session:accepted', { conv_id: 'c' }));
});

afterEach(async () => {
  await unmountAll();
  setFrameScheduler(null);
  setDrawClock(null);
  vi.restoreAllMocks();
});

describe('the streaming bubble', () => {
  it('draws the tokens of one frame once, with all of them', async () => {
    const draws = vi.spyOn(MarkdownReader.prototype, 'append');
    const words = Array.from({ length: 40 }, (_, i) => `w${i} `);
    await stream(words.slice(0, 20));
    expect(draws).not.toHaveBeenCalled();
    await nextFrame();
    expect(draws).toHaveBeenCalledTimes(1);
    expect(shownText()).toBe(words.slice(0, 20).join('').replace(/\s+/g, ''));
    await stream(words.slice(20));
    await nextFrame();
    await nextFrame(); // nothing changed since: no draw
    expect(draws).toHaveBeenCalledTimes(2);
    expect(shownText()).toBe(words.join('').replace(/\s+/g, ''));
  });

  it('shows every finished block in order as a long answer grows', async () => {
    const paragraphs = Array.from({ length: 150 }, (_, i) => `p${i}\n\n`);
    await stream(paragraphs.slice(0, 70));
    await nextFrame();
    await stream(paragraphs.slice(70));
    await nextFrame();
    expect(document.querySelectorAll('.bubble.partial p')).toHaveLength(150);
    expect(shownText()).toBe(paragraphs.join('').replace(/\s+/g, ''));
  });

  it('renders the blocks a fast answer finished in one frame over the next frames, in order', async () => {
    // Each look at the clock finds 3 ms gone: two blocks fit a draw's budget.
    let ms = 0;
    setDrawClock(() => (ms += 3));
    const paragraphs = Array.from({ length: 9 }, (_, i) => `p${i}\n\n`);
    // The last paragraph is finished once the line after the next one's start is there.
    await stream([...paragraphs, 'tail\n\n']);
    const drawn = () => [...document.querySelectorAll('.bubble.partial p')].map((p) => p.textContent);
    const seen: number[] = [];
    for (let i = 0; i < 10 && frames.length; i++) {
      await nextFrame();
      seen.push(drawn().length);
    }
    // Two new blocks a frame, the tail last, once every block before it is there.
    expect(seen).toEqual([2, 4, 6, 8, 10]);
    expect(drawn()).toEqual([...paragraphs.map((p) => p.trim()), 'tail']);
    expect(frames).toEqual([]);
  });

  it('renders one budget of blocks in a frame that brings new text while blocks wait from the last', async () => {
    const frame = costlyRenders();
    // Not rendered before (the cache holds what other tests rendered).
    const paragraphs = Array.from({ length: 12 }, (_, i) => `budget ${i}\n\n`);
    const drawn = () => document.querySelectorAll('.bubble.partial p').length;
    await stream(paragraphs.slice(0, 9));
    await frame();
    expect(drawn()).toBe(2);
    // New text in a frame that would also draw the blocks left from the last one: drawn once.
    await stream(paragraphs.slice(9));
    await frame();
    expect(drawn()).toBe(4);
    await frame();
    expect(drawn()).toBe(6);
  });

  it('renders one budget of blocks in a frame whose new text is drawn before the draw the bubble asked for', async () => {
    const frame = costlyRenders();
    const paragraphs = Array.from({ length: 12 }, (_, i) => `late budget ${i}\n\n`);
    const drawn = () => document.querySelectorAll('.bubble.partial p').length;
    await stream(paragraphs.slice(0, 9));
    await frame();
    expect(drawn()).toBe(2);
    await stream(paragraphs.slice(9));
    // The browser ran the bubble's effect (which asks for its next draw) after the new text came.
    frames.reverse();
    await frame();
    expect(drawn()).toBe(4);
    await frame();
    expect(drawn()).toBe(6);
  });

  // A list with blank lines between its items is loose: drawn so while it streams, the answer
  // does not change its look (and height) when it is stored.
  it.each([
    ['a loose ordered list', '1. first\n\n2. second\n\n   more of the second\n\n3. third\n\nafter\n'],
    ['a list that turns loose at its last item', '- a\n- b\n- c\n\n- d\n\nafter\n'],
    ['loose lists between paragraphs', 'intro\n\n1. a\n\n2. b\n\ntext\n\n* x\n\n\n* y\n\nend'],
  ])('draws %s as its stored render at each piece', async (_name, text) => {
    const html = (source: string) => {
      const d = document.createElement('div');
      d.innerHTML = renderMarkdown(source);
      return d.innerHTML;
    };
    for (let at = 0; at < text.length; at += 3) {
      await stream([text.slice(at, at + 3)]);
      await nextFrame();
      const drawn = [...bubble()!.querySelectorAll('.streaming-markdown .markdown')].map((e) => e.innerHTML);
      expect(drawn.join(''), `up to ${JSON.stringify(text.slice(0, at + 3))}`).toBe(html(text.slice(0, at + 3)));
    }
    await act(() => handleEvent('chat:done', { conv_id: 'c', usage: null }));
    const stored = document.querySelector('.message-list > .bubble.assistant:not(.partial) > .markdown')!;
    expect(stored.innerHTML).toBe(html(text));
  });

  it.each([
    ['chat:done', () => handleEvent('chat:done', { conv_id: 'c', usage: null }), []],
    ['chat:error', () => handleEvent('chat:error', { conv_id: 'c', message: 'llm: gone' }), [['error', 'llm: gone']]],
  ])('keeps the exact streamed text at %s, before any frame', async (_name, end, after) => {
    await stream(['one', ' two\n\n', 'three']);
    await nextFrame();
    await stream([' four', '\n\nfive']);
    await act(end);
    expect(messages()).toEqual([['assistant', 'one two\n\nthree four\n\nfive'], ...after]);
    expect(bubble()).toBeNull();
  });

  it("shows the text after a tool call without the first text's blocks", async () => {
    // The second text ends as the first did at the same place: a reading kept from the first
    // would take it for growth.
    const same = 'x'.repeat(40);
    await stream(['a\n\n', same]);
    await nextFrame();
    await act(() =>
      handleEvent('chat:tool', { conv_id: 'c', id: 't1', name: 'read_file', phase: 'start', args: '{}' }),
    );
    await stream(['b\n\n', same, ' more']);
    await nextFrame();
    expect(shownText()).toBe(`b${same}more`);
  });

  // Headings, a highlighted code block with a blank line inside, a table, a list with a
  // continued item, math and plain paragraphs: over a hundred blocks, so several groups.
  const longAnswer = Array.from({ length: 24 }, (_, i) =>
    [
      `## Part ${i}\n\n`,
      `Some *text* of part ${i}, with \`code\` and a [link](https://example.com/${i}).\n\n`,
      '```ts\nconst a = 1;\n\nexport function f(x: number) {\n  return x + a;\n}\n```\n\n',
      '| name | value |\n|---|---|\n| a | 1 |\n| b | 2 |\n\n',
      '- one\n\n  still one\n- two\n\n',
      `$$\nx_${i}^2\n$$\n\n`,
      'Closing line.\n\n',
    ].join(''),
  ).join('');

  // Pieces of `size` characters, a frame after every `perFrame` of them.
  async function streamInFrames(text: string, size: number, perFrame: number) {
    const pieces: string[] = [];
    for (let i = 0; i < text.length; i += size) pieces.push(text.slice(i, i + size));
    for (let i = 0; i < pieces.length; i += perFrame) {
      await stream(pieces.slice(i, i + perFrame));
      await nextFrame();
    }
  }

  it('draws each finished block once while later pieces arrive, and reads only the new text', async () => {
    const append = vi.spyOn(MarkdownReader.prototype, 'append');
    const half = longAnswer.length / 2;
    await streamInFrames(longAnswer.slice(0, half), 7, 5);
    const earlier = Array.from(document.querySelectorAll('.bubble.partial .stream-group > .markdown'));
    const before = earlier.map((e) => e.innerHTML);
    const listenersAtHalf = (store as unknown as { listeners: Set<unknown> }).listeners.size;
    expect(listenersAtHalf).toBeLessThan(20);
    expect(earlier.length).toBeGreaterThan(64);
    const changed: Node[] = [];
    const watch = new MutationObserver((records) => changed.push(...records.map((r) => r.target)));
    watch.observe(bubble()!, { subtree: true, childList: true, characterData: true, attributes: true });
    await streamInFrames(longAnswer.slice(half), 7, 5);
    const records = watch.takeRecords();
    watch.disconnect();
    changed.push(...records.map((r) => r.target));
    const now = Array.from(document.querySelectorAll('.bubble.partial .stream-group > .markdown'));
    expect(now.slice(0, earlier.length)).toEqual(earlier); // the same elements, in place
    expect(earlier.map((e) => e.innerHTML)).toEqual(before);
    expect(changed.filter((t) => earlier.some((e) => e.contains(t)))).toEqual([]);
    expect(changed.length).toBeGreaterThan(0);
    // A token's action wakes a few views, not one per block shown.
    expect((store as unknown as { listeners: Set<unknown> }).listeners.size).toBe(listenersAtHalf);
    // Each draw is handed what came since the one before, so the whole text exactly once.
    expect(append.mock.calls.map(([added]) => added).join('')).toBe(longAnswer);
  });

  it.each([
    ['one character at a time, a frame every 29', 1, 29],
    ['pieces of 3, a frame every 7', 3, 7],
    ['pieces of 16, a frame every 13', 16, 13],
    ['pieces of 200, a frame each', 200, 1],
    ['everything in one frame', longAnswer.length, 1],
  ])('ends with the DOM the whole text gives at once: %s', async (_name, size, perFrame) => {
    await streamInFrames(longAnswer, size, perFrame);
    const streamed = bubble()!.innerHTML;
    const whole = document.createElement('div');
    document.body.append(whole);
    render(<StreamingMarkdown pieces={[longAnswer]} length={longAnswer.length} />, { container: whole });
    expect(streamed).toBe(whole.innerHTML);
    expect(streamed).toContain('hljs-keyword'); // the code is highlighted
    expect(bubble()!.querySelectorAll('table')).toHaveLength(24);
    await act(() => handleEvent('chat:done', { conv_id: 'c', usage: null }));
    expect(messages()).toEqual([['assistant', longAnswer]]);
  });
});

describe('a long answer once it has ended', () => {
  // Parts with a loose list among them.
  const answer = Array.from({ length: 30 }, (_, i) =>
    [
      `## Step ${i}\n\n`,
      `Some *text* of step ${i}, with \`code\` and a [link](https://example.com/${i}).\n\n`,
      '```ts\nconst a = 1;\n\nexport const b = a;\n```\n\n',
      `1. first of ${i}\n\n2. second of ${i}\n\n`,
      '| name | value |\n|---|---|\n| a | 1 |\n\n',
    ].join(''),
  ).join('');

  // The characters a render of `text` hands to the sanitizer.
  function sanitized(run: () => void): number {
    const sanitize = vi.spyOn(DOMPurify, 'sanitize');
    run();
    const chars = sanitize.mock.calls.reduce((n, [html]) => n + String(html).length, 0);
    sanitize.mockRestore();
    return chars;
  }

  const storedMarkdown = () =>
    document.querySelector('.message-list > .bubble.assistant:not(.partial) > .markdown') as HTMLElement;

  // The groups' blocks and text are the whole text's, as one render of it gives them.
  function expectWholeRender() {
    const groups = [...storedMarkdown().children];
    expect(groups.length).toBeGreaterThan(1);
    expect(groups.every((g) => g.classList.contains('markdown-group'))).toBe(true);
    const whole = document.createElement('div');
    whole.innerHTML = renderMarkdown(answer);
    expect(groups.map((g) => g.innerHTML).join('')).toBe(whole.innerHTML);
    expect(storedMarkdown().textContent).toBe(whole.textContent);
  }

  it('ends with the blocks streaming rendered and read, not a render or a reading of the whole text', async () => {
    const wholeRender = sanitized(() => renderMarkdown(answer));
    for (let i = 0; i < answer.length; i += 64) {
      await stream([answer.slice(i, i + 64)]);
      await nextFrame();
    }
    const read = vi.spyOn(MarkdownReader.prototype, 'append');
    const sanitize = vi.spyOn(DOMPurify, 'sanitize');
    await act(() => handleEvent('chat:done', { conv_id: 'c', usage: null }));
    expect(bubble()).toBeNull();
    await drawAll();
    const atEnd = sanitize.mock.calls.reduce((n, [html]) => n + String(html).length, 0);
    // Nor a reading of the whole text: only what follows the blocks streaming finished.
    const readChars = read.mock.calls.reduce((n, [added]) => n + added.length, 0);
    expect(readChars).toBeLessThan(answer.length / 10);
    // At most the unfinished tail again (a block like one drawn before is in the cache).
    expect(atEnd).toBeLessThan(wholeRender / 4);
    expectWholeRender();
  });

  it('is drawn in the same groups when the conversation is loaded', async () => {
    await act(() => store.dispatch('messagesSet', 'c', [{ author: 'assistant', text: answer, msgId: 'a1' }]));
    await drawAll();
    expectWholeRender();
  });

  it('shows a short text in place of a long one it was drawing', async () => {
    const view = render(<MarkdownView source={answer} grouped />);
    const root = () => view.container.querySelector('.markdown') as HTMLElement;
    expect(root().children.length).toBeGreaterThan(1);
    view.rerender(<MarkdownView source={'just *this*'} grouped />);
    expect(root().innerHTML).toBe(renderMarkdown('just *this*'));
  });

  // The HTML of the text's units, in order: what the groups hold between them once drawn.
  const unitsHtml = (text: string) => markdownGroupSources(text)!.flat().map(renderMarkdownCached);

  it.each([
    // Each look at the clock finds 3 ms gone: two units fit a draw's budget.
    ['a unit costs 3 ms', () => (ms += 3), (added: string[], last: boolean) => last || expect(added).toHaveLength(2)],
    // Rendered in no time, as units found in the cache are: the HTML a frame puts in is bounded.
    [
      'units cost nothing',
      () => ms,
      (added: string[], last: boolean) => {
        const chars = added.reduce((n, h) => n + h.length, 0);
        if (!last) expect(chars).toBeGreaterThanOrEqual(kDrawHtmlChars);
        expect(chars - added[0].length).toBeLessThan(kDrawHtmlChars);
      },
    ],
  ])(
    'puts its units in a few a frame, the end first, each before the last one drawn: %s',
    async (_name, clock, check) => {
      const long = answer.repeat(3);
      const all = unitsHtml(long);
      expect(all.length).toBeGreaterThan(2 * kGroupUnits);
      ms = 0;
      setDrawClock(clock);
      await act(() => store.dispatch('messagesSet', 'c', [{ author: 'assistant', text: long, msgId: 'a1' }]));
      const shown = () => [...storedMarkdown().children].map((g) => g.innerHTML).join('');
      // How many of the last units are drawn: what is shown is their HTML, nothing else.
      const drawnUnits = () => {
        const html = shown();
        let n = 0;
        let suffix = '';
        while (n < all.length && suffix.length < html.length) suffix = all[all.length - ++n] + suffix;
        expect(suffix).toBe(html);
        return n;
      };
      const counts = [drawnUnits()];
      check(all.slice(all.length - counts[0]), false);
      // The frame that paints the first draw puts nothing more in.
      await nextFrame();
      expect(drawnUnits()).toBe(counts[0]);
      while (frames.length && counts.length < 400) {
        await nextFrame();
        counts.push(drawnUnits());
        const last = counts.at(-1) === all.length;
        check(all.slice(all.length - counts.at(-1)!, all.length - counts.at(-2)!), last);
        if (last) break;
      }
      expect(counts.at(-1)).toBe(all.length);
      await drawAll();
      // Whole, each group holds its units as one render of them gives it.
      const whole = document.createElement('div');
      whole.innerHTML = renderMarkdown(long);
      const groups = [...storedMarkdown().children];
      expect(groups.map((g) => g.innerHTML).join('')).toBe(whole.innerHTML);
      const byGroup = markdownGroupSources(long)!.map((units) => units.map(renderMarkdownCached).join(''));
      const inOne = document.createElement('div');
      expect(
        groups.map((g, i) => {
          inOne.innerHTML = byGroup[i];
          return g.innerHTML === inOne.innerHTML;
        }),
      ).toEqual(groups.map(() => true));
    },
  );
});

describe('the list following a streaming answer', () => {
  const kViewPx = 600;
  let contentPx = 0;
  let layoutReads = 0;
  const tops = new WeakMap<Element, number>();
  const list = () => document.querySelector('.message-list') as HTMLElement;

  beforeEach(() => {
    contentPx = 1000;
    layoutReads = 0;
    const read = <T,>(value: T) => (layoutReads++, value);
    vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(() => read(new DOMRect(0, 0, 800, 0)));
    const isList = (e: HTMLElement) => e.classList.contains('message-list');
    Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
      configurable: true,
      get(this: HTMLElement) {
        return read(isList(this) ? kViewPx : 0);
      },
    });
    Object.defineProperty(HTMLElement.prototype, 'scrollHeight', {
      configurable: true,
      get(this: HTMLElement) {
        return read(isList(this) ? contentPx : 0);
      },
    });
    Object.defineProperty(HTMLElement.prototype, 'scrollTop', {
      configurable: true,
      get(this: HTMLElement) {
        return read(tops.get(this) ?? 0);
      },
      set(this: HTMLElement, v: number) {
        tops.set(this, Math.max(0, Math.min(v, contentPx - kViewPx)));
      },
    });
  });

  afterEach(() => {
    for (const key of ['clientHeight', 'scrollHeight', 'scrollTop']) Reflect.deleteProperty(HTMLElement.prototype, key);
  });

  const shownTop = () => tops.get(list()) ?? 0;

  it('stays at the end with no layout read of its own on each frame, and where the user scrolled otherwise', async () => {
    await act(() => store.dispatch('messagesSet', 'c', [{ author: 'user', text: 'q', msgId: 'u1' }]));
    await stream(['first ']);
    await nextFrame();
    layoutReads = 0;
    for (let i = 0; i < 5; i++) {
      await stream([`w${i} `, 'and more ']);
      await nextFrame();
    }
    expect(layoutReads).toBe(0);

    // The bubble grew, as the browser says once it has laid it out: the end comes into view.
    contentPx = 2000;
    await resized(bubble()!);
    expect(shownTop()).toBe(2000 - kViewPx);

    // Scrolled up, the list stays where the user put it as the bubble grows...
    tops.set(list(), 300);
    fireEvent.scroll(list());
    contentPx = 2400;
    await resized(bubble()!);
    expect(shownTop()).toBe(300);
    // ...until the answer changes, which scrolls to the end as every change of it does.
    await stream(['last']);
    await nextFrame();
    expect(shownTop()).toBe(2400 - kViewPx);
  });

  it('keeps a scroll up that rows arriving reach before its scroll event does', async () => {
    await act(() => store.dispatch('messagesSet', 'c', [{ author: 'user', text: 'q', msgId: 'u1' }]));
    await nextFrame();
    expect(shownTop()).toBe(1000 - kViewPx);
    // The user scrolls up; older rows land in the same frame, before the browser sends the scroll.
    tops.set(list(), 100);
    await act(() =>
      store.dispatch('messagesSet', 'c', [
        { author: 'assistant', text: 'older', msgId: 'a0' },
        { author: 'user', text: 'q', msgId: 'u1' },
      ]),
    );
    await nextFrame();
    expect(shownTop()).toBe(100);
  });

  it('stays at the end when its rows shrink under it', async () => {
    await act(() =>
      store.dispatch('messagesSet', 'c', [
        { author: 'user', text: 'q', msgId: 'u1' },
        { author: 'assistant', text: 'long answer', msgId: 'a1' },
      ]),
    );
    await nextFrame();
    expect(shownTop()).toBe(1000 - kViewPx);
    // A row went and the browser moved the view up to the new end: that is no scroll up.
    contentPx = 800;
    tops.set(list(), 800 - kViewPx);
    await act(() => store.dispatch('messagesSet', 'c', [{ author: 'user', text: 'q', msgId: 'u1' }]));
    await nextFrame();
    await stream(['grows']);
    await nextFrame();
    contentPx = 1200;
    await resized(bubble()!);
    expect(shownTop()).toBe(1200 - kViewPx);
  });
});

describe('the stored answer that takes the place of the streamed bubble', () => {
  // More HTML than a frame puts in: drawn over a few frames.
  const long = Array.from({ length: 3 * kGroupUnits }, (_, i) => `p${i} ${'x'.repeat(200)}\n\n`);
  const stored = () => document.querySelector<HTMLElement>('.bubble.assistant:not(.partial) > .markdown');

  it('keeps the streamed height while its groups go in, and lets it go once all are in', async () => {
    await stream(long);
    await nextFrame();
    await resized(bubble()!, 4321);
    await act(() => handleEvent('chat:done', { conv_id: 'c', usage: null }));
    expect(bubble()).toBeNull();
    expect(stored()?.style.paddingTop).toBe('4321px');
    await drawAll();
    expect(stored()?.querySelectorAll('p')).toHaveLength(long.length);
    expect(stored()?.style.paddingTop).toBe('');
  });

  it('holds nothing for an answer of another conversation opened', async () => {
    await stream(['streaming in c']);
    await nextFrame();
    await resized(bubble()!, 4321);
    await act(() => {
      store.dispatch('sessionUpsert', { id: 'd' });
      store.dispatch('messagesSet', 'd', [{ author: 'assistant', text: long.join(''), msgId: 'd1' }]);
      store.dispatch('setActive', 'd');
    });
    expect(stored()).not.toBeNull();
    expect(stored()?.style.paddingTop).toBe('');
  });

  it('holds above what is drawn only what the heights the browser reported leave of the streamed one', async () => {
    const view = render(
      <div style={{ overflowY: 'auto' }}>
        <MarkdownView source={long.join('')} grouped hold={3000} />
      </div>,
    );
    const root = view.container.querySelector<HTMLElement>('.markdown')!;
    // The last group is whole after the first draw; the one above it is not yet.
    expect(root.children.length).toBe(2);
    expect(root.style.paddingTop).toBe('3000px');
    await resized(root.lastElementChild!, 1200);
    await nextFrame();
    await nextFrame();
    expect(root.style.paddingTop).toBe('1800px');
    // Taller than the rest of the streamed height: nothing is held.
    await resized(root.children[root.children.length - 2], 2500);
    await nextFrame();
    expect(root.children.length).toBe(3);
    expect(root.style.paddingTop).toBe('');
    view.unmount();
  });

  it('follows a group put in above the view by the height it takes once laid out, not the guess it was read at', async () => {
    const view = render(
      <div style={{ overflowY: 'auto' }}>
        <MarkdownView source={long.join('')} grouped />
      </div>,
    );
    const scroller = view.container.firstElementChild as HTMLElement;
    const root = scroller.querySelector<HTMLElement>('.markdown')!;
    let offset = 0;
    Object.defineProperty(scroller, 'scrollTop', { get: () => offset, set: (v: number) => (offset = v) });
    // The view stands inside the text; every group reads as its guess, wholly above the view.
    const box = (top: number, height: number) => ({ top, bottom: top + height, height }) as DOMRect;
    const rects = vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
      if (this === scroller) return box(0, 800);
      if (this === root) return box(-20_000, 40_000);
      return box(-5000, 1000);
    });
    await drawAll();
    const put = root.firstElementChild!;
    expect(root.children).toHaveLength(3);
    expect(offset).toBe(0);
    // The browser lays it out at its real height after the draw read it.
    await resized(put, 3000);
    expect(offset).toBe(2000);
    rects.mockRestore();
    view.unmount();
  });
});
