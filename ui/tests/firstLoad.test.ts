// A conversation's load answering after live events: the rows the events added stay, and the
// ones the store already had are not shown twice.
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { handleEvent } from '../src/app/events';
import { loadSession } from '../src/app/session';
import { setBridge } from '../src/bridge';
import { createStore, installStore, type UiStore } from '../src/store/store';
import type { ChatRow } from '../src/store/views';
import { fakeBridge } from './fakeBridge';

// vi.waitFor gives up after a second by default, which a busy machine can pass before the load
// starts; the test's own limit is the one that counts.
const kUntilThere = { timeout: 100_000 };

let store: UiStore;

const question: ChatRow = { id: 'm1', author: 'user', text: '失敗する質問' };
const partial: ChatRow = { id: 'm2', author: 'assistant', text: '途中までの答え' };
const failure: ChatRow = { id: 'e1', author: 'error', text: 'llm: http 200: upstream went away' };

// load_chat answers only when `answer` is called; the other load commands at once.
function installSlowLoad() {
  const pending: ((rows: ChatRow[]) => void)[] = [];
  setBridge(
    fakeBridge({
      load_chat: () => new Promise<ChatRow[]>((resolve) => pending.push(resolve)),
      get_plan_state: () => null,
      get_current_issue: () => null,
      get_usage_state: () => null,
      get_session_cwd: () => null,
    }),
  );
  return pending;
}

// The new conversation's first turn, queued, streamed and failed from live events.
function failedTurn(convId: string) {
  store.dispatch('queuePush', convId, { id: 'q1', text: question.text });
  handleEvent('session:accepted', { conv_id: convId });
  handleEvent('chat:token', { conv_id: convId, delta: '途中までの' });
  handleEvent('chat:token', { conv_id: convId, delta: '答え' });
  handleEvent('chat:error', { conv_id: convId, message: failure.text });
}

const shown = (convId: string) => (store.get().messages.byConvId[convId] ?? []).map((m) => [m.author, m.text]);
const failedRows = [
  ['user', question.text],
  ['assistant', partial.text],
  ['error', failure.text],
];

describe('a chat load answering after live events', () => {
  beforeEach(() => {
    store = installStore(createStore());
    vi.spyOn(console, 'error').mockImplementation(() => {});
    store.dispatch('sessionUpsert', { id: 'c' });
    store.dispatch('setActive', 'c');
  });

  // What the store had written when load_chat read it: nothing, part of the turn or all of it.
  const cases: [string, ChatRow[]][] = [
    ['read before the turn was stored', []],
    ['read after the question', [question]],
    ['read after the answer', [question, partial]],
    ['read after the error', [question, partial, failure]],
  ];
  it.each(cases)('keeps each row once when %s', async (_, rows) => {
    const pending = installSlowLoad();
    const loading = loadSession('c');
    failedTurn('c');
    await vi.waitFor(() => expect(pending).toHaveLength(1), kUntilThere);
    pending[0](rows);
    expect(await loading).toBe(true);
    expect(shown('c')).toEqual(failedRows);
  });

  it('puts the stored rows of earlier turns first', async () => {
    const pending = installSlowLoad();
    const loading = loadSession('c');
    failedTurn('c');
    await vi.waitFor(() => expect(pending).toHaveLength(1), kUntilThere);
    pending[0]([
      { id: 'o1', author: 'user', text: '前の質問' },
      { id: 'o2', author: 'assistant', text: '前の答え' },
      question,
    ]);
    await loading;
    expect(shown('c')).toEqual([['user', '前の質問'], ['assistant', '前の答え'], ...failedRows]);
  });

  it('replaces what was shown before the load began and ignores an older load answering last', async () => {
    store.dispatch('messagesSet', 'c', [{ author: 'user', text: '古い表示', msgId: 'x' }]);
    const pending = installSlowLoad();
    const first = loadSession('c');
    const second = loadSession('c');
    await vi.waitFor(() => expect(pending).toHaveLength(2), kUntilThere);
    pending[1]([question, partial, failure]);
    await second;
    pending[0]([question]);
    await first;
    expect(shown('c')).toEqual(failedRows);
  });
});
