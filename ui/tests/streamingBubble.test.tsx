// @vitest-environment jsdom
// The streamed answer in the chat pane: tokens between two frames cost one draw, and the text
// the turn ends with is exactly what was streamed, whether or not a frame came after it.
import { act, render } from '@testing-library/preact';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { handleEvent } from '../src/app/events';
import { ChatPane } from '../src/components/ChatPane';
import { loadMarkdown } from '../src/logic/markdownEngine';
import { StreamSplitter } from '../src/logic/streamSplit';
import { setFrameScheduler } from '../src/store/frameStore';
import { createStore, installStore, type UiStore } from '../src/store/store';
import { unmountAll } from './dom';

let store: UiStore;
let frames: (() => void)[] = [];

// Runs the frame callbacks waiting now, as the browser's next frame would.
const nextFrame = () =>
  act(() => {
    const due = frames;
    frames = [];
    for (const run of due) run();
  });

const bubble = () => document.querySelector('.bubble.partial');
const shownText = () => (bubble()?.textContent ?? '').replace(/\s+/g, '');
const messages = () => (store.get().messages.byConvId.c ?? []).map((m) => [m.author, m.text]);

async function stream(pieces: string[]) {
  for (const delta of pieces) await act(() => handleEvent('chat:token', { conv_id: 'c', delta }));
}

beforeAll(async () => {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
  await loadMarkdown();
});

beforeEach(async () => {
  frames = [];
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
  vi.restoreAllMocks();
});

describe('the streaming bubble', () => {
  it('draws the tokens of one frame once, with all of them', async () => {
    const draws = vi.spyOn(StreamSplitter.prototype, 'update');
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
    // The second text ends as the first did at the same place: a splitter kept from the first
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
});
