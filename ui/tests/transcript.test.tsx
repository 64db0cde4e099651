// @vitest-environment jsdom
// What the chat keeps showing after the fact: how each stored tool call ended, the text a send the
// program refused gives back to the composer, and the key state once the keyring answers.
import { act, fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { handleEvent } from '../src/app/events';
import { loadSession } from '../src/app/session';
import { startup } from '../src/app/startup';
import { loadKeyState } from '../src/app/settingsPanels';
import { setBridge } from '../src/bridge';
import { KeyWarningBanner } from '../src/components/AppShell';
import { Composer } from '../src/components/Composer';
import { ToolLine } from '../src/components/ToolLine';
import type { SecretState } from '../src/generated/wire';
import { kApprovalRefused } from '../src/logic/tools';
import toolRoundHeader from '../../core/src/agent/tool_round.h?raw';
import { type UiStore } from '../src/store/store';
import { settled, isolatePageTests } from './dom';
import { fakeBridge, type Handler } from './fakeBridge';

let store: UiStore;

isolatePageTests((s) => (store = s));

const loadAnswers = (rows: unknown[]): Record<string, Handler> => ({
  load_chat: () => rows,
  get_plan_state: () => null,
  get_current_issue: () => null,
  get_usage_state: () => null,
  get_session_cwd: () => null,
});

describe('tool rows of a loaded conversation', () => {
  it('keep how each call ended, and nothing for a call that never ended', async () => {
    setBridge(
      fakeBridge(
        loadAnswers([
          { id: 't1', author: 'tool', text: 'write_file', status: 'done' },
          { id: 't2', author: 'tool', text: 'exec', status: 'refused' },
          { id: 't3', author: 'tool', text: 'read_file', status: 'failed' },
          { id: 't4', author: 'tool', text: 'list_dir' },
          { id: 'm1', author: 'assistant', text: 'done', status: 'done' },
        ]),
      ),
    );
    expect(await loadSession('c')).toBe(true);
    const rows = store.get().messages.byConvId.c;
    expect(rows.map((m) => m.toolStatus)).toEqual(['done', 'refused', 'failed', undefined, undefined]);
  });

  it.each([
    ['done', '✓', '実行しました'],
    ['refused', '✗ 拒否', 'ユーザーが実行を承認しませんでした'],
    ['failed', '✗ 失敗', '実行に失敗しました'],
  ] as const)('shows a %s call with its mark', (status, text, title) => {
    for (const name of ['exec', 'reveal_path', 'help']) {
      render(<ToolLine convId="c" name={name} toolEventId={`id-${name}`} status={status} />);
    }
    const marks = screen.getAllByText(text);
    expect(marks).toHaveLength(3);
    for (const mark of marks) expect(mark.getAttribute('title')).toBe(title);
  });

  it('shows no mark for a call without an outcome', () => {
    render(<ToolLine convId="c" name="exec" toolEventId="x" />);
    expect(document.querySelector('.tool-status')).toBeNull();
  });
});

describe('tool rows of the running turn', () => {
  // A call as its events come: start, its whole output, end.
  async function liveCall(id: string, output: string, end = true) {
    await act(() => handleEvent('chat:tool', { conv_id: 'c', id, name: 'exec', args: '{}', phase: 'start' }));
    await act(() => handleEvent('tool:output', { conv_id: 'c', id, chunk: output }));
    if (end) await act(() => handleEvent('chat:tool', { conv_id: 'c', id, name: 'exec', args: '', phase: 'end' }));
  }
  const markOf = (id: string) => {
    render(<ToolLine convId="c" name="exec" toolEventId={id} />);
    const marks = document.querySelectorAll('.tool-status');
    return marks.length ? marks[marks.length - 1].textContent : null;
  };

  it.each([
    ['a call the user refused', 'ユーザーが実行を承認しませんでした', true, '✗ 拒否'],
    ['a call still running whose output is the refusal text so far', 'ユーザーが実行を承認しませんでした', false, null],
    ['a call that ran', 'total 0\n', true, null],
    ['a call that failed', 'error: no such command', true, null],
  ])('shows %s as its events tell it', async (_name, output, end, mark) => {
    store.dispatch('sessionUpsert', { id: 'c' });
    store.dispatch('messagesSet', 'c', []);
    await liveCall('live', output, end);
    expect(markOf('live')).toBe(mark);
  });

  it("reads a refusal by the agent's own text", () => {
    expect(toolRoundHeader).toContain(`kApprovalRefused = "${kApprovalRefused}"`);
  });

  it('keeps the stored outcome over what the events tell', async () => {
    await liveCall('t9', 'ユーザーが実行を承認しませんでした');
    render(<ToolLine convId="c" name="exec" toolEventId="t9" status="failed" />);
    expect(screen.getByText('✗ 失敗')).toBeTruthy();
    expect(screen.queryByText('✗ 拒否')).toBeNull();
  });
});

describe('a send the program refuses', () => {
  it('gives the text back to the composer and shows the reason', async () => {
    const refusal = 'メッセージを保存できませんでした: sqlite: database or disk is full';
    setBridge(fakeBridge({ start_turn: () => Promise.reject(refusal) }));
    store.dispatch('sessionUpsert', { id: 'c' });
    store.dispatch('setActive', 'c');
    render(<Composer />);
    const box = screen.getByRole('textbox') as HTMLTextAreaElement;
    fireEvent.input(box, { target: { value: '大事な質問' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    await settled();
    expect(box.value).toBe('大事な質問');
    expect(store.get().messages.byConvId.c.map((m) => [m.author, m.text])).toEqual([['error', refusal]]);
  });

  it('empties the composer when the text was taken', async () => {
    setBridge(fakeBridge({ start_turn: () => null }));
    store.dispatch('sessionUpsert', { id: 'c' });
    store.dispatch('setActive', 'c');
    render(<Composer />);
    const box = screen.getByRole('textbox') as HTMLTextAreaElement;
    fireEvent.input(box, { target: { value: '質問' } });
    fireEvent.keyDown(box, { key: 'Enter' });
    await settled();
    expect(box.value).toBe('');
  });
});

describe('the key state at start', () => {
  function startWithKeyAnswer(answer: () => unknown, more: Record<string, Handler> = {}) {
    let release: () => void = () => {};
    const keyring = new Promise<void>((resolve) => (release = resolve));
    const bridge = fakeBridge({
      get_builtin_tools: () => [],
      get_settings: () => ({ theme: 'dark', setup_completed: true, requires_auth: true }),
      current_model: () => 'm1',
      list_models: () => ['m1'],
      api_key_registered: () => keyring.then(answer),
      list_conversations: () => [],
      list_projects: () => [],
      session_status: () => [],
      ...more,
    });
    setBridge(bridge);
    return { bridge, release };
  }

  it('does not wait for the keyring, and says nothing of the key until it answers', async () => {
    const { bridge, release } = startWithKeyAnswer(() => true);
    render(<KeyWarningBanner />);
    await startup();
    expect(bridge.calls.map((c) => c.name)).toContain('list_conversations');
    expect(screen.queryByRole('alert')).toBeNull();
    release();
    await settled();
    expect(store.get().models.chatReady).toBe(true);
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('says the key is missing once the keyring answers without one', async () => {
    const { release } = startWithKeyAnswer(() => false);
    render(<KeyWarningBanner />);
    await startup();
    release();
    await settled();
    expect(screen.getByRole('alert').textContent).toContain('APIキーが未登録です。');
  });

  it.each<[SecretState | 'fails', string]>([
    [
      'locked',
      'キーリングがロックされているため API キーを読めませんでした（パスワードの入力が取り消されました）。設定 → AI・モデル の「ロックを解除」で読み直せます。',
    ],
    [
      'no_service',
      'キーリング（Secret Service）が見つからないため API キーを読めませんでした。gnome-keyring などのキーリングを起動してください。',
    ],
    ['fails', 'キーリングから API キーを読めませんでした。設定 → AI・モデル でキーの状態を確認してください。'],
  ])('says in its own words why the keyring gave no key (%s), never the library text', async (state, text) => {
    const locked = "Couldn't access platform secure storage: the collection was not unlocked";
    const { release } = startWithKeyAnswer(() => Promise.reject(locked), {
      api_key_stored: () => (state === 'fails' ? Promise.reject('no bus') : state),
    });
    render(<KeyWarningBanner />);
    await startup();
    release();
    await settled();
    expect(screen.getByRole('alert').textContent).toBe(`${text}設定を開く`);
  });

  it('follows the key once the keyring answers again: unlocked with its key cleared', async () => {
    let keyring: SecretState = 'locked';
    const { release } = startWithKeyAnswer(() => (keyring === 'locked' ? Promise.reject('Cannot prompt') : false), {
      api_key_stored: () => keyring,
    });
    render(<KeyWarningBanner />);
    await startup();
    release();
    await settled();
    expect(screen.getByRole('alert').textContent).toContain('ロックされているため');
    keyring = 'absent';
    await loadKeyState();
    await settled();
    expect(screen.getByRole('alert').textContent).toBe(
      'APIキーが未登録です。設定 → AI・モデル でキーを登録するとチャットが使えます。設定を開く',
    );
  });
});
