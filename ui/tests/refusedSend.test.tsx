// @vitest-environment jsdom
// Words the program refused to take (no readable key, a full queue) are never lost: they stand
// in the composer again, and a conversation made for them does not stay behind empty.
import { fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { setBridge } from '../src/bridge';
import { ChatPane } from '../src/components/ChatPane';
import type { UiStore } from '../src/store/store';
import { isolatePageTests, settled, stubResizeObserver } from './dom';
import { fakeBridge, type Handler } from './fakeBridge';

let store: UiStore;
isolatePageTests((s) => (store = s));

const kNoKey = 'APIキーが未登録です。設定画面でキーを登録してください。';

const held: (() => void)[] = [];

function refusingBridge(extra: Record<string, Handler> = {}) {
  const conversations = new Set<string>();
  let next = 0;
  const b = fakeBridge({
    create_conversation: () => {
      const id = `01NEW${next++}`;
      conversations.add(id);
      return { id, title: null, project_id: null };
    },
    // Answered once the test lets it, after the page has drawn what the refusal changed.
    delete_conversation: ({ convId }) =>
      new Promise((resolve) =>
        held.push(() => {
          conversations.delete(convId as string);
          resolve(null);
        }),
      ),
    start_turn: () => Promise.reject({ error: kNoKey, code: 'refused' }),
    load_chat: () => [],
    get_plan_state: () => null,
    get_current_issue: () => null,
    get_usage_state: () => null,
    get_session_cwd: () => null,
    ...extra,
  });
  setBridge(b);
  return { b, conversations };
}

async function type(text: string) {
  const box = screen.getByRole('textbox') as HTMLTextAreaElement;
  fireEvent.input(box, { target: { value: text } });
  fireEvent.keyDown(box, { key: 'Enter' });
  await settled();
  await settled();
  for (const answer of held.splice(0)) answer();
  await settled();
  await settled();
}

const composerText = () => (screen.getByRole('textbox') as HTMLTextAreaElement).value;

describe('a send the program refuses', () => {
  it('from the new-chat view keeps the words, shows why and leaves no conversation', async () => {
    stubResizeObserver();
    const { conversations } = refusingBridge();
    render(<ChatPane />);
    await type('一度だけ書いた質問');
    expect(composerText()).toBe('一度だけ書いた質問');
    expect(screen.getByRole('alert').textContent).toBe(kNoKey);
    expect(conversations.size).toBe(0);
    const s = store.get();
    expect(s.sessions.activeId).toBeNull();
    expect(s.sessions.allIds).toEqual([]);

    // Each try is the same: no empty conversations pile up, the words stay.
    await type('一度だけ書いた質問');
    expect(conversations.size).toBe(0);
    expect(composerText()).toBe('一度だけ書いた質問');
  });

  it('in an open conversation keeps the words beside the error', async () => {
    stubResizeObserver();
    refusingBridge({ start_turn: () => Promise.reject({ error: 'no available capacity', code: 'fault' }) });
    store.dispatch('sessionUpsert', { id: 'c' });
    store.dispatch('messagesSet', 'c', [{ author: 'user', text: 'earlier', msgId: '1' }]);
    store.dispatch('setActive', 'c');
    render(<ChatPane />);
    await type('続きの質問');
    expect(composerText()).toBe('続きの質問');
    const s = store.get();
    expect(s.sessions.byId.c.status).toBe('error');
    expect(s.messages.byConvId.c.map((m) => m.author)).toEqual(['user', 'error']);
  });

  it('keeps the conversation and shows the error there when it cannot be removed', async () => {
    stubResizeObserver();
    refusingBridge({ delete_conversation: () => Promise.reject('db locked') });
    render(<ChatPane />);
    await type('質問');
    const s = store.get();
    expect(s.sessions.activeId).toBe('01NEW0');
    expect(s.messages.byConvId['01NEW0'].map((m) => [m.author, m.text])).toEqual([['error', kNoKey]]);
    expect(composerText()).toBe('質問');
  });
});
