// @vitest-environment jsdom
// The list prepares the Markdown of rows beyond those drawn in idle time, and only once the view
// holds still: while it moves, its frames come first, and the rows around a view passing through
// are left behind before they are drawn.
import { act, fireEvent, render } from '@testing-library/preact';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { MessageList } from '../src/components/MessageList';
import { kScrollQuietMs } from '../src/components/messageListState';
import type { ChatMessage } from '../src/store/types';
import { stubResizeObserver, unmountAll } from './dom';

const messages: ChatMessage[] = Array.from({ length: 300 }, (_, i) => ({
  msgId: `m${i}`,
  author: i % 2 ? 'assistant' : 'user',
  text: `行 ${i}`,
}));

let idle: IdleRequestCallback[] = [];
let now = 1000;
const runIdle = () =>
  act(() => {
    const due = idle;
    idle = [];
    for (const run of due) run({ didTimeout: false, timeRemaining: () => 50 });
  });

beforeAll(() => stubResizeObserver());
beforeEach(() => {
  idle = [];
  now = 1000;
  vi.spyOn(performance, 'now').mockImplementation(() => now);
  window.requestIdleCallback = (run: IdleRequestCallback) => {
    idle.push(run);
    return 0;
  };
});
afterEach(async () => {
  await unmountAll();
  vi.restoreAllMocks();
  Reflect.deleteProperty(window, 'requestIdleCallback');
});

describe('rows prepared ahead', () => {
  it('waits while the view moves, and prepares the rows around it once it holds still', async () => {
    const prepared: string[] = [];
    render(
      <MessageList
        messages={messages}
        renderRow={(m) => <div class="bubble">{m.text}</div>}
        prepare={(m) => prepared.push(m.msgId)}
        follow={[]}
      />,
    );
    await act(() => {
      fireEvent.scroll(document.querySelector('.message-list')!);
    });
    now += 10;
    await runIdle();
    expect(prepared).toEqual([]);
    now += kScrollQuietMs;
    await runIdle();
    expect(prepared.length).toBeGreaterThan(0);
    expect(new Set(prepared).size).toBe(prepared.length);
  });
});
