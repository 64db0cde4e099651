// @vitest-environment jsdom
// The session list is read while the page goes on: a first message can be sent before the
// start-up's list has answered, and a filter's reload can cross a send or a removal. An answer
// says what the store held when it was asked; what the page made or removed since stays so.
import { render } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { reloadSessions } from '../src/app/lists';
import { sendMessage } from '../src/app/session';
import { startup } from '../src/app/startup';
import { setBridge } from '../src/bridge';
import { SessionList } from '../src/components/SessionList';
import type { UiStore } from '../src/store/store';
import type { ConversationRow } from '../src/store/views';
import { isolatePageTests, settled } from './dom';
import { fakeBridge } from './fakeBridge';

let store: UiStore;
isolatePageTests((s) => (store = s));

const kStored: ConversationRow = { id: '01STORED0000', title: '前の話', project_id: null };

// The program's side: conversations it holds, a list read answered (newest first, as they were
// when it was asked) only when the test lets it, and turns it takes.
function programBridge() {
  localStorage.clear();
  const rows = new Map<string, ConversationRow>([[kStored.id, kStored]]);
  const listsHeld: (() => void)[] = [];
  let next = 0;
  const b = fakeBridge({
    get_settings: () => ({ theme: 'dark', setup_completed: true }),
    get_builtin_tools: () => [],
    current_model: () => 'fake-small',
    list_models: () => ['fake-small'],
    api_key_registered: () => true,
    get_data_folders: () => ({ dotenv_file: null, dotenv_names: [], dotenv_fingerprint: null, dotenv_trusted: false }),
    list_projects: () => [],
    session_status: () => [],
    count_archived_conversations: () => 0,
    list_conversations: () => {
      const answer = [...rows.values()].reverse();
      return new Promise((resolve) => listsHeld.push(() => resolve(answer)));
    },
    create_conversation: () => {
      const row = { id: `01NEW${next++}`, title: null, project_id: null };
      rows.set(row.id, row);
      return row;
    },
    delete_conversation: ({ convId }) => {
      rows.delete(convId as string);
      return null;
    },
    start_turn: () => null,
    get_context_window: () => null,
    release_notes_target: () => null,
    // The turn stores its text before the page hears it was accepted.
    load_chat: ({ convId }) =>
      rows.get(convId as string)?.title === null ? [{ id: 'm1', author: 'user', text: 'はじめての質問' }] : [],
    get_plan_state: () => null,
    get_current_issue: () => null,
    get_usage_state: () => null,
    get_session_cwd: () => null,
  });
  setBridge(b);
  const answerLists = async () => {
    for (let round = 0; round < 5; round++) {
      for (const answer of listsHeld.splice(0)) answer();
      await settled();
    }
  };
  return { b, rows, listsHeld, answerLists };
}

const rowOf = (title: string) =>
  [...document.querySelectorAll('.session-row')].find((r) => r.querySelector('.session-title')?.textContent === title);

// Lets the page's chain of calls run until a list read waits for its answer.
async function untilListAsked(listsHeld: unknown[]) {
  for (let round = 0; round < 20 && listsHeld.length === 0; round++) await settled();
  expect(listsHeld.length).toBe(1);
}

describe('a session list read crossing what the page does', () => {
  it.each([
    ['before the read was asked', 'before'],
    ['while the read was on its way', 'during'],
  ])("the start-up's list keeps a conversation begun %s, with its title and running badge", async (_, when) => {
    const { b, listsHeld, answerLists } = programBridge();
    render(<SessionList />);
    const send = async () => {
      expect(await sendMessage('はじめての質問')).toBe(true);
      return store.get().sessions.activeId!;
    };
    const convId = when === 'before' ? await send() : '';
    const started = startup();
    await untilListAsked(listsHeld);
    const made = convId || (await send());
    b.emit('session:accepted', { conv_id: made });
    await answerLists();
    await started;

    expect(store.get().sessions.allIds).toEqual([made, kStored.id]);
    expect(rowOf('はじめての質問')?.querySelector('.badge')?.textContent).toBe('●');
    expect(rowOf('前の話')?.querySelector('.badge')).toBeNull();
  });

  it('the start-up leaves the conversation begun meanwhile as it is, not reading it again', async () => {
    const { b, listsHeld, answerLists } = programBridge();
    const started = startup();
    await untilListAsked(listsHeld);
    await sendMessage('はじめての質問');
    const convId = store.get().sessions.activeId!;
    await answerLists();
    await started;
    b.emit('session:accepted', { conv_id: convId });

    expect(store.get().messages.byConvId[convId].map((m) => m.text)).toEqual(['はじめての質問']);
    expect(store.get().sessions.activeId).toBe(convId);
    expect(b.calls.filter((c) => c.name === 'load_chat')).toEqual([]);
  });

  it('a reload asked before a send and answered after it keeps the new conversation as the page knows it', async () => {
    const { listsHeld, answerLists } = programBridge();
    render(<SessionList />);
    const reloaded = reloadSessions();
    await untilListAsked(listsHeld);
    await sendMessage('途中の質問');
    const convId = store.get().sessions.activeId!;
    // A second read asked after the conversation was made has its row, still without a title.
    const again = reloadSessions();
    await answerLists();
    await Promise.all([reloaded, again]);

    expect(store.get().sessions.allIds).toEqual([convId, kStored.id]);
    expect(store.get().sessions.byId[convId]).toMatchObject({ title: '途中の質問', status: 'streaming' });
    expect(rowOf('途中の質問')?.querySelector('.badge')?.textContent).toBe('●');
  });

  it('a conversation removed while the list was read does not come back', async () => {
    const { listsHeld, answerLists, rows } = programBridge();
    store.dispatch('sessionUpsert', { id: kStored.id, title: kStored.title! });
    const reloaded = reloadSessions();
    await untilListAsked(listsHeld);
    rows.delete(kStored.id);
    store.dispatch('sessionRemoved', kStored.id);
    await answerLists();
    await reloaded;

    expect(store.get().sessions.allIds).toEqual([]);
  });
});
