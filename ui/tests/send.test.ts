import { beforeEach, describe, expect, it, vi } from 'vitest';
import { neighbourSession, sendMessage } from '../src/app/session';
import { handleEvent } from '../src/app/events';
import { setBridge } from '../src/bridge';
import { createStore, installStore, type UiStore } from '../src/store/store';
import { fakeBridge, type Handler } from './fakeBridge';

let store: UiStore;

function install(handlers: Record<string, Handler>) {
  const b = fakeBridge(handlers);
  setBridge(b);
  return b;
}

describe('sending a message', () => {
  beforeEach(() => {
    store = installStore(createStore());
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });

  it('sends nothing for a blank text', async () => {
    const b = install({});
    expect(await sendMessage('  \n ')).toBe(false);
    expect(b.calls).toEqual([]);
  });

  it('creates a session, titles it with the first line and queues the text', async () => {
    store.dispatch('setCurrentModel', 'm1');
    store.dispatch('setActiveProject', 'p1');
    const b = install({
      create_conversation: () => ({ id: '01JABCDEFGHIJK', title: null, project_id: 'p1' }),
      start_turn: () => null,
    });
    const queued = vi.fn(() => expect(store.get().queue.byConvId['01JABCDEFGHIJK']).toHaveLength(1));
    expect(await sendMessage(`  ${'あ'.repeat(45)}\nsecond line `, queued)).toBe(true);
    expect(queued).toHaveBeenCalledTimes(1);
    const s = store.get();
    expect(b.calls.map((c) => c.name)).toEqual(['create_conversation', 'start_turn']);
    expect(b.calls[0].args).toEqual({ projectId: 'p1' });
    expect(b.calls[1].args).toEqual({ convId: '01JABCDEFGHIJK', text: `${'あ'.repeat(45)}\nsecond line` });
    expect(s.sessions.activeId).toBe('01JABCDEFGHIJK');
    expect(s.sessions.byId['01JABCDEFGHIJK']).toMatchObject({
      title: 'あ'.repeat(40),
      model: 'm1',
      status: 'streaming',
      projectId: 'p1',
    });
    expect(s.queue.byConvId['01JABCDEFGHIJK'].map((q) => q.text)).toEqual([`${'あ'.repeat(45)}\nsecond line`]);
    expect(s.messages.byConvId['01JABCDEFGHIJK']).toEqual([]);
  });

  it('does nothing more when the session cannot be created', async () => {
    const b = install({ create_conversation: () => Promise.reject('db locked') });
    const queued = vi.fn();
    expect(await sendMessage('hi', queued)).toBe(false);
    expect(queued).not.toHaveBeenCalled();
    expect(b.calls.map((c) => c.name)).toEqual(['create_conversation']);
    expect(store.get().sessions.allIds).toEqual([]);
    expect(console.error).toHaveBeenCalledWith('create_conversation failed', 'db locked');
  });

  it('removes the queued text and marks the session "error" when start_turn is refused', async () => {
    store.dispatch('sessionUpsert', { id: 'c' });
    store.dispatch('setActive', 'c');
    install({ start_turn: () => Promise.reject('busy') });
    expect(await sendMessage('hi')).toBe(false);
    expect(store.get().queue.byConvId.c).toEqual([]);
    expect(store.get().sessions.byId.c.status).toBe('error');
    // The reason stands in the conversation, where a turn's errors stand.
    expect(store.get().messages.byConvId.c.map((m) => [m.author, m.text])).toEqual([['error', 'busy']]);
  });

  it('leaves a running turn streaming when the text queued behind it is refused', async () => {
    store.dispatch('sessionUpsert', { id: 'c' });
    store.dispatch('setActive', 'c');
    install({ start_turn: () => null });
    await sendMessage('first');
    handleEvent('session:accepted', { conv_id: 'c' });
    handleEvent('chat:token', { conv_id: 'c', delta: 'partial' });
    install({ start_turn: () => Promise.reject('メッセージを保存できませんでした: sqlite: database or disk is full') });
    expect(await sendMessage('second')).toBe(false);
    const s = store.get();
    expect(s.sessions.byId.c.status).toBe('streaming');
    expect(s.streaming.byConvId.c.partial).toBe('partial');
  });

  it('keeps a running turn partial answer when a second text is queued', async () => {
    store.dispatch('sessionUpsert', { id: 'c' });
    store.dispatch('setActive', 'c');
    store.dispatch('messagesSet', 'c', [{ author: 'user', text: 'x', msgId: '1' }]);
    install({ start_turn: () => null });
    await sendMessage('first');
    handleEvent('session:accepted', { conv_id: 'c' });
    handleEvent('chat:token', { conv_id: 'c', delta: 'partial' });
    await sendMessage('second');
    expect(store.get().streaming.byConvId.c.partial).toBe('partial');
    expect(store.get().sessions.byId.c.title).toBe('c');
    handleEvent('chat:done', { conv_id: 'c', usage: null });
    expect(store.get().sessions.byId.c.status).toBe('idle');
    handleEvent('session:accepted', { conv_id: 'c' });
    const s = store.get();
    expect(s.sessions.byId.c.status).toBe('streaming');
    expect(s.messages.byConvId.c.map((m) => m.text)).toEqual(['x', 'first', 'partial', 'second']);
    expect(s.queue.byConvId.c).toEqual([]);
  });
});

describe('Ctrl+Up / Ctrl+Down', () => {
  const ids = ['a', 'b', 'c'];
  it.each([
    [null, 'up', 'a'],
    [null, 'down', 'c'],
    ['a', 'up', 'a'],
    ['b', 'up', 'a'],
    ['b', 'down', 'c'],
    ['c', 'down', 'c'],
    ['gone', 'up', 'a'],
  ] as const)('from %s %s → %s', (from, dir, to) => {
    expect(neighbourSession(ids, from, dir)).toBe(to);
  });
  it('has nothing to select in an empty list', () => expect(neighbourSession([], null, 'up')).toBeNull());
});
