// @vitest-environment jsdom
// A long conversation opens on its newest rows and takes the older ones page by page: when the
// list is scrolled up to the oldest row it has, and otherwise while the page is idle. Each stored
// row is shown once, in order, and the rows in view stay where they were as rows go before them.
import { act, fireEvent, render } from '@testing-library/preact';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { kFirstPageRows, kOlderPageRows, loadSession } from '../src/app/session';
import { setBridge } from '../src/bridge';
import { ChatPane } from '../src/components/ChatPane';
import { loadMarkdown } from '../src/logic/markdownEngine';
import { createStore, installStore, type UiStore } from '../src/store/store';
import type { ChatRow } from '../src/store/views';
import { settled, unmountAll, stubResizeObserver } from './dom';
import { fakeBridge, type FakeBridge } from './fakeBridge';

const kRows = 1000;
const kRowPx = 100;
const kViewPx = 600;

// Questions, answers and tool calls, as a stored conversation gives them.
const history: ChatRow[] = Array.from({ length: kRows }, (_, i) =>
  i % 10 === 9
    ? { id: `t${i}`, author: 'tool', text: 'read_file', status: 'done' }
    : { id: `m${i}`, author: i % 2 ? 'assistant' : 'user', text: `行 ${i}` },
);

// load_chat as the program answers it: the `limit` newest rows before the row `before`.
function page({ before, limit }: Record<string, unknown>): ChatRow[] {
  const end = before == null ? history.length : history.findIndex((r) => r.id === before);
  if (end < 0) return [];
  return history.slice(limit == null ? 0 : Math.max(0, end - Number(limit)), end);
}

// jsdom lays nothing out: every row of the list is kRowPx tall, a spacer as tall as its style
// says, and the list's view kViewPx, scrolled by its own scrollTop.
const tops = new WeakMap<Element, number>();
function fakeLayout() {
  const heightOf = (e: Element) =>
    e.classList.contains('message-spacer') ? parseFloat((e as HTMLElement).style.height) || 0 : kRowPx;
  const list = () => document.querySelector('.message-list') as HTMLElement;
  const contentHeight = (l: Element) => [...l.children].reduce((sum, c) => sum + heightOf(c), 0);
  const rect = (top: number, height: number) =>
    ({ top, bottom: top + height, height, left: 0, right: 800, width: 800, x: 0, y: top }) as DOMRect;
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const l = list();
    if (!l || this === l || this.parentElement !== l) return rect(0, kViewPx);
    let top = -l.scrollTop;
    for (let c = l.firstElementChild; c && c !== this; c = c.nextElementSibling) top += heightOf(c);
    return rect(top, heightOf(this));
  });
  Object.defineProperty(HTMLElement.prototype, 'clientHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return this.classList.contains('message-list') ? kViewPx : 0;
    },
  });
  Object.defineProperty(HTMLElement.prototype, 'scrollHeight', {
    configurable: true,
    get(this: HTMLElement) {
      return this.classList.contains('message-list') ? contentHeight(this) : 0;
    },
  });
  Object.defineProperty(HTMLElement.prototype, 'scrollTop', {
    configurable: true,
    get(this: HTMLElement) {
      return tops.get(this) ?? 0;
    },
    set(this: HTMLElement, v: number) {
      tops.set(this, Math.max(0, Math.min(v, contentHeight(this) - kViewPx)));
    },
  });
}

let store: UiStore;
let bridge: FakeBridge;
let idle: (() => void)[] = [];

const chatCalls = () => bridge.calls.filter((c) => c.name === 'load_chat').map((c) => c.args);
const shownIds = () => (store.get().messages.byConvId.c ?? []).map((m) => m.msgId);
// A drawn bubble's text without its copy button.
const textOf = (e: Element) => (e.textContent ?? '').replace('📋', '').trim();
const drawnTexts = () => [...document.querySelectorAll('.message-list > .bubble')].map(textOf);
const list = () => document.querySelector('.message-list') as HTMLElement;
const runIdle = () =>
  act(async () => {
    const due = idle;
    idle = [];
    for (const run of due) run();
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
async function scrollTo(top: number) {
  list().scrollTop = top;
  await act(() => {
    fireEvent.scroll(list());
  });
  await settled();
}
// The drawn row nearest the view's top, and where it is.
function topRow() {
  const row = [...list().children].find(
    (c) => !c.classList.contains('message-spacer') && c.getBoundingClientRect().bottom > 0,
  )!;
  return { text: textOf(row), top: row.getBoundingClientRect().top };
}

beforeAll(async () => {
  stubResizeObserver();
  await loadMarkdown();
});

beforeEach(async () => {
  fakeLayout();
  idle = [];
  window.requestIdleCallback = (run: IdleRequestCallback) => {
    idle.push(() => run({ didTimeout: false, timeRemaining: () => 50 }));
    return 0;
  };
  // Frames come at once: nothing here waits for one.
  vi.spyOn(window, 'requestAnimationFrame').mockImplementation((run) => {
    run(0);
    return 0;
  });
  bridge = fakeBridge({
    load_chat: page,
    get_plan_state: () => null,
    get_current_issue: () => null,
    get_usage_state: () => null,
    get_session_cwd: () => null,
  });
  setBridge(bridge);
  store = installStore(createStore());
  store.dispatch('sessionUpsert', { id: 'c' });
  store.dispatch('setActive', 'c');
  render(<ChatPane />);
  await act(async () => {
    expect(await loadSession('c')).toBe(true);
  });
  await settled();
});

afterEach(async () => {
  await unmountAll();
  setBridge(undefined);
  vi.restoreAllMocks();
  Reflect.deleteProperty(window, 'requestIdleCallback');
  for (const key of ['clientHeight', 'scrollHeight', 'scrollTop']) Reflect.deleteProperty(HTMLElement.prototype, key);
});

describe('a long conversation opened', () => {
  it('shows its newest page first, at the end', () => {
    expect(chatCalls()).toEqual([{ convId: 'c', limit: kFirstPageRows }]);
    expect(shownIds()).toHaveLength(kFirstPageRows);
    expect(shownIds()).toEqual(history.slice(-kFirstPageRows).map((r) => r.id));
    expect(drawnTexts()).toContain(`行 ${kRows - 2}`);
    expect(drawnTexts()).not.toContain(`行 ${kRows - kFirstPageRows - 1}`);
    const l = list();
    expect(l.scrollTop + l.clientHeight).toBe(l.scrollHeight);
  });

  it('asks for the rows before its oldest when scrolled up to it, keeping the view in place', async () => {
    await scrollTo(0);
    const oldest = history[kRows - kFirstPageRows].id;
    // And the page before those, asked at once so that it is there when the view reaches it.
    expect(chatCalls()).toEqual([
      { convId: 'c', limit: kFirstPageRows },
      { convId: 'c', before: oldest, limit: kOlderPageRows },
      { convId: 'c', before: history[kRows - kFirstPageRows - kOlderPageRows].id, limit: kOlderPageRows },
    ]);
    expect(shownIds()).toEqual(history.slice(-(kFirstPageRows + kOlderPageRows)).map((r) => r.id));
    // The row that was at the top is still there, and not scrolled back to the end.
    expect(topRow()).toEqual({ text: `行 ${kRows - kFirstPageRows}`, top: 0 });

    // Up to the first row, one page at a time; then nothing more is asked.
    for (let i = 0; i < 5 && shownIds().length < kRows; i++) await scrollTo(0);
    expect(shownIds()).toEqual(history.map((r) => r.id));
    const asked = chatCalls().length;
    expect(asked).toBe(1 + Math.ceil((kRows - kFirstPageRows) / kOlderPageRows));
    await scrollTo(0);
    await runIdle();
    expect(chatCalls()).toHaveLength(asked);
  });

  it('asks for the older rows before the view reaches its oldest', async () => {
    // Two screens below the oldest row: still drawn rows only, with older ones to come.
    await scrollTo(2 * kViewPx);
    expect(chatCalls()).toEqual([
      { convId: 'c', limit: kFirstPageRows },
      { convId: 'c', before: history[kRows - kFirstPageRows].id, limit: kOlderPageRows },
      { convId: 'c', before: history[kRows - kFirstPageRows - kOlderPageRows].id, limit: kOlderPageRows },
    ]);
    expect(topRow()).toEqual({ text: `行 ${kRows - kFirstPageRows + (2 * kViewPx) / kRowPx}`, top: 0 });
  });

  it('takes the older rows while idle, once each', async () => {
    for (let i = 0; i < 10 && idle.length; i++) await runIdle();
    expect(shownIds()).toEqual(history.map((r) => r.id));
    expect(chatCalls().map((c) => c.before ?? null)).toEqual([
      null,
      history[kRows - kFirstPageRows].id,
      history[kRows - kFirstPageRows - kOlderPageRows].id,
      history[kRows - kFirstPageRows - 2 * kOlderPageRows].id,
    ]);
    // Still at the end.
    const l = list();
    expect(l.scrollTop + l.clientHeight).toBe(l.scrollHeight);
  });
});
