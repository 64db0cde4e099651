import { beforeEach, describe, expect, it } from 'vitest';
import { handleEvent } from '../src/app/events';
import { actions } from '../src/store/actions';
import { initialState } from '../src/store/initial';
import { createStore, installStore, type UiStore } from '../src/store/store';
import { taskFromRow } from '../src/store/views';

let store: UiStore;

describe('reducers', () => {
  it('keeps the queue in order; shift drops the first, remove drops by id', () => {
    let s = initialState();
    s = actions.queuePush(s, 'c', { id: 'a', text: 'one' });
    s = actions.queuePush(s, 'c', { id: 'b', text: 'two' });
    s = actions.queuePush(s, 'c', { id: 'x', text: 'three' });
    s = actions.queueRemove(s, 'c', 'b');
    expect(s.queue.byConvId.c.map((q) => q.text)).toEqual(['one', 'three']);
    s = actions.queueShift(s, 'c');
    expect(s.queue.byConvId.c.map((q) => q.text)).toEqual(['three']);
    expect(actions.queueShift(actions.queueShift(s, 'c'), 'c').queue.byConvId.c).toEqual([]);
  });

  it('adds an approval once per call id and resolves only that one', () => {
    let s = initialState();
    s = actions.approvalRequested(s, 'c', { callId: '1', name: 'exec', args: {} });
    const again = actions.approvalRequested(s, 'c', { callId: '1', name: 'exec', args: { x: 1 } });
    expect(again).toBe(s);
    s = actions.approvalRequested(s, 'c', { callId: '2', name: 'write_file', args: {} });
    s = actions.approvalResolved(s, 'c', '1');
    expect(s.approvals.byConvId.c.map((a) => a.callId)).toEqual(['2']);
  });

  it('checks a step only inside the plan', () => {
    let s = actions.planSet(initialState(), 'c', 'goal', ['a', 'b']);
    for (const index of [-1, 2, 1.5, NaN]) expect(actions.stepChecked(s, 'c', index)).toBe(s);
    expect(actions.stepChecked(initialState(), 'c', 0).plan.byConvId.c).toBeUndefined();
    s = actions.stepChecked(s, 'c', 1);
    expect(s.plan.byConvId.c!.steps.map((x) => x.done)).toEqual([false, true]);
  });

  it('restores done flags by position, false past the end of the flags', () => {
    const s = actions.planRestore(initialState(), 'c', { goal: 'g', steps: ['a', 'b', 'c'], done: [true] });
    expect(s.plan.byConvId.c!.steps).toEqual([
      { label: 'a', done: true },
      { label: 'b', done: false },
      { label: 'c', done: false },
    ]);
  });

  it('ignores a summary for another issue', () => {
    let s = actions.currentIssueSet(initialState(), 'c', { id: 'i1', title: 't', summary: '' });
    expect(actions.currentIssueSummarySet(s, 'c', 'i2', 'other')).toBe(s);
    s = actions.currentIssueSummarySet(s, 'c', 'i1', 'mine');
    expect(s.currentIssue.byConvId.c!.summary).toBe('mine');
  });

  it('puts a new session first, merges a known one, and clears the active id on removal', () => {
    let s = actions.sessionsListed(initialState(), [{ id: 'old-session-id' }], '', {});
    s = actions.sessionUpsert(s, { id: 'new', title: 'T' });
    s = actions.sessionUpsert(s, { id: 'old-session-id', status: 'error' });
    expect(s.sessions.allIds).toEqual(['new', 'old-session-id']);
    expect(s.sessions.byId['old-session-id']).toMatchObject({ title: 'old-sess', status: 'error' });
    s = actions.setActive(s, 'new');
    s = actions.sessionRemoved(s, 'new');
    expect(s.sessions.activeId).toBeNull();
  });

  it('keeps the last 200 log lines', () => {
    let s = actions.logsSet(
      initialState(),
      Array.from({ length: 250 }, (_, i) => `l${i}`),
    );
    s = actions.logLine(s, 'new');
    expect(s.logs.lines.length).toBe(200);
    expect(s.logs.lines[0]).toBe('l51');
    expect(s.logs.lines[199]).toBe('new');
  });

  it('task list: a vanished open task is dropped; removal takes its runs and the open id', () => {
    const t = (id: string) => taskFromRow({ id, title: id, schedule: 'cron', cron: '0 0 0 * * *' });
    let s = actions.tasksSet(initialState(), [t('a'), t('b')]);
    s = actions.taskOpened(s, 'b');
    s = actions.taskRunsSet(s, 'b', []);
    s = actions.taskUpserted(s, t('c'));
    expect(s.tasks.allIds).toEqual(['c', 'a', 'b']);
    expect(actions.tasksSet(s, [t('a')]).tasks.activeId).toBeNull();
    s = actions.taskRemoved(s, 'b');
    expect(s.tasks).toMatchObject({ allIds: ['c', 'a'], activeId: null, screenOpen: true, runsById: {} });
    expect(actions.taskScreenClosed(s).tasks.screenOpen).toBe(false);
  });

  it('going back to the chat clears the settings project and the help target', () => {
    let s = actions.openProjectSettings(initialState(), 'p');
    s = actions.openHelpSection(s, 'h');
    expect(s.ui).toMatchObject({ view: 'settings', settingsProjectId: 'p', helpSectionTarget: 'h' });
    s = actions.setView(s, 'chat');
    expect(s.ui).toMatchObject({ view: 'chat', settingsProjectId: null, helpSectionTarget: null });
  });
});

describe('session events', () => {
  beforeEach(() => {
    store = installStore(createStore());
    store.dispatch('sessionUpsert', { id: 'c', status: 'streaming' });
  });
  const messages = () => store.get().messages.byConvId.c?.map((m) => [m.author, m.text]);

  it('turns the queued text into a user message at session:accepted', () => {
    store.dispatch('queuePush', 'c', { id: 'q1', text: 'hello' });
    store.dispatch('queuePush', 'c', { id: 'q2', text: 'later' });
    handleEvent('session:accepted', { conv_id: 'c' });
    expect(messages()).toEqual([['user', 'hello']]);
    expect(store.get().queue.byConvId.c.map((q) => q.id)).toEqual(['q2']);
  });

  it('splits an answer around a tool row; the end phase only marks the trace done', () => {
    handleEvent('chat:token', { conv_id: 'c', delta: 'before ' });
    handleEvent('chat:token', { conv_id: 'c', delta: 'tool' });
    handleEvent('chat:tool', { conv_id: 'c', id: 't1', name: 'read_file', args: '{"path":"a"}', phase: 'start' });
    handleEvent('tool:output', { conv_id: 'c', id: 't1', chunk: 'out' });
    const before = store.get().messages;
    handleEvent('chat:tool', { conv_id: 'c', id: 't1', name: 'read_file', args: '{}', phase: 'end' });
    expect(store.get().messages).toBe(before);
    expect(store.get().trace.byId.t1).toMatchObject({ done: true, output: 'out', name: 'read_file' });
    handleEvent('chat:token', { conv_id: 'c', delta: 'after' });
    handleEvent('chat:done', { conv_id: 'c', usage: { total_tokens: 5 } });
    expect(messages()).toEqual([
      ['assistant', 'before tool'],
      ['tool', 'read_file'],
      ['assistant', 'after'],
    ]);
    expect(store.get().messages.byConvId.c[1].toolEventId).toBe('t1');
    expect(store.get().streaming.usageByConvId.c).toEqual({ total_tokens: 5 });
    expect(store.get().sessions.byId.c.status).toBe('idle');
  });

  it("takes one call's deltas as one action per conversation, once the call has run", async () => {
    store.dispatch('sessionUpsert', { id: 'd', status: 'streaming' });
    let deltas = 0;
    store.subscribe(() => deltas++);
    for (let i = 0; i < 500; i++) {
      handleEvent('chat:token', { conv_id: 'c', delta: `${i} ` });
      handleEvent('chat:token', { conv_id: 'd', delta: 'x' });
    }
    expect(deltas).toBe(0);
    await Promise.resolve();
    expect(deltas).toBe(2);
    expect(store.get().streaming.byConvId.c.partial).toBe(Array.from({ length: 500 }, (_, i) => `${i} `).join(''));
    expect(store.get().streaming.byConvId.d.partial).toBe('x'.repeat(500));
  });

  it('moves between awaiting approval and streaming', () => {
    handleEvent('tool:approval', { conv_id: 'c', call_id: 'k', name: 'exec', args: {} });
    handleEvent('tool:approval', { conv_id: 'c', call_id: 'k', name: 'exec', args: {} });
    expect(store.get().sessions.byId.c.status).toBe('awaiting_approval');
    expect(store.get().approvals.byConvId.c.length).toBe(1);
    handleEvent('chat:token', { conv_id: 'c', delta: 'x' });
    expect(store.get().sessions.byId.c.status).toBe('streaming');
    handleEvent('chat:error', { conv_id: 'c', message: 'boom' });
    // The streamed text stays above the error, as the store keeps it.
    expect(messages()).toEqual([
      ['assistant', 'x'],
      ['error', 'boom'],
    ]);
    expect(store.get().streaming.byConvId.c.partial).toBe('');
    expect(store.get().sessions.byId.c.status).toBe('error');
  });

  it('keeps what the turn left out of the history until the next turn starts', () => {
    handleEvent('session:context_cut', { conv_id: 'c', left_out: 16, after_refusal: false, window: null });
    expect(store.get().contextCut.byConvId.c).toEqual({ leftOut: 16, afterRefusal: false, window: null });
    handleEvent('session:context_cut', { conv_id: 'c', left_out: 30, after_refusal: true, window: 8192 });
    expect(store.get().contextCut.byConvId.c).toEqual({ leftOut: 30, afterRefusal: true, window: 8192 });
    handleEvent('session:accepted', { conv_id: 'c' });
    expect(store.get().contextCut.byConvId.c).toBeUndefined();
  });

  it('says a cut once in the conversation, between the question and its answer', () => {
    handleEvent('session:context_cut', { conv_id: 'c', left_out: 16, after_refusal: false, window: null });
    // The same turn's cut after a refusal takes the place of the first notice.
    handleEvent('session:context_cut', { conv_id: 'c', left_out: 30, after_refusal: true, window: 8192 });
    handleEvent('chat:token', { conv_id: 'c', delta: 'はい' });
    handleEvent('chat:done', { conv_id: 'c', usage: null });
    expect(messages()).toEqual([
      [
        'notice',
        'プロバイダが依頼を長すぎるとして拒否したため、古いメッセージ 30 件を外して送り直しました。いま適用されている窓: 8,192 トークン。',
      ],
      ['assistant', 'はい'],
    ]);
  });

  it('stores a working folder only when it is not empty', () => {
    handleEvent('session:cwd', { conv_id: 'c', cwd: '/w' });
    handleEvent('session:cwd', { conv_id: 'c', cwd: '' });
    expect(store.get().cwd.byConvId.c).toBe('/w');
  });
});
