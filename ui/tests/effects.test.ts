// The effects the views call instead of the bridge: what lands in the store, and that an answer
// for what is no longer shown does not overwrite the newer one's.
import { beforeEach, describe, expect, it } from 'vitest';
import { exportArchive, loadTaskSettings, saveTaskSetting } from '../src/app/lists';
import { closeReleaseNotes, loadReleaseNotes } from '../src/app/releaseNotes';
import { chooseModel, loadCurrentContextWindow, refreshContextWindow } from '../src/app/status';
import { loadTraceView } from '../src/app/trace';
import { setBridge } from '../src/bridge';
import { kExportFailed } from '../src/logic/archive';
import { initialSettings } from '../src/store/initial';
import { createStore, installStore, type UiStore } from '../src/store/store';
import { fakeBridge } from './fakeBridge';

let store: UiStore;
beforeEach(() => {
  store = installStore(createStore());
});

// An answer the test lets through when it chooses.
function held<T>() {
  let release: (value: T) => void = () => {};
  const answer = new Promise<T>((resolve) => (release = resolve));
  return { answer, release: (value: T) => release(value) };
}

const child = (id: string) => ({ id, name: 'read_file', args: '{}', failed: false, created_at: '' });

describe('the trace view', () => {
  it("keeps each call's inner calls apart when an older read answers last", async () => {
    const first = held<unknown[]>();
    setBridge(
      fakeBridge({
        load_tool_trace: () => null,
        load_child_traces: ({ parentId }) => (parentId === 'a' ? first.answer : [child('b1')]),
      }),
    );
    const a = loadTraceView('a', 'c');
    await loadTraceView('b', 'c');
    first.release([child('a1')]);
    await a;
    expect(store.get().trace.childrenById).toEqual({ a: [child('a1')], b: [child('b1')] });
  });

  it('records an empty trace when none is stored, and leaves the slice as it was on a failure', async () => {
    setBridge(fakeBridge({ load_tool_trace: ({ id }) => (id === 'none' ? null : Promise.reject('gone')) }));
    await loadTraceView('none', 'c');
    await loadTraceView('failed', 'c');
    expect(store.get().trace.byId.none).toMatchObject({ name: '', output: '', loaded: true });
    expect(store.get().trace.byId.failed).toBeUndefined();
  });
});

describe('the status pane', () => {
  it.each([
    [131072, 131072],
    [0, null],
    [null, null],
  ])('a window of %j reads as %j', async (answer, tokens) => {
    setBridge(fakeBridge({ get_context_window: () => answer }));
    await loadCurrentContextWindow('m');
    expect(store.get().models.contextWindow).toEqual({ model: 'm', tokens });
  });

  it('drops the window of a model no longer current', async () => {
    const old = held<number>();
    setBridge(fakeBridge({ get_context_window: ({ model }) => (model === 'old' ? old.answer : 2048) }));
    const first = loadCurrentContextWindow('old');
    await loadCurrentContextWindow('new');
    old.release(8192);
    await first;
    expect(store.get().models.contextWindow).toEqual({ model: 'new', tokens: 2048 });
  });

  it('asks again, showing the old window meanwhile, once a refusal may have taught a smaller one', async () => {
    let window = 131072;
    setBridge(fakeBridge({ get_context_window: () => window }));
    await loadCurrentContextWindow('m');
    window = 22000;
    const asked = refreshContextWindow();
    expect(store.get().models.contextWindow).toEqual({ model: 'm', tokens: 131072 });
    await asked;
    expect(store.get().models.contextWindow).toEqual({ model: 'm', tokens: 22000 });
  });

  it('puts the model back when the program refuses it', async () => {
    store.dispatch('setCurrentModel', 'a');
    setBridge(fakeBridge({ set_model: () => Promise.reject('unknown model') }));
    await chooseModel('b');
    expect(store.get().models.current).toBe('a');
  });
});

describe("a task's own settings", () => {
  const local = (taskId: string, overrides: Record<string, unknown> = {}) => ({
    task_id: taskId,
    path: `/t/${taskId}`,
    overrides,
    effective: initialSettings(),
  });

  it('show the task chosen last, and a save sends the keys read with the new one', async () => {
    const a = held<unknown>();
    const bridge = fakeBridge({
      get_task_local_settings: ({ taskId }) => (taskId === 'a' ? a.answer : local('b', { model: 'x' })),
      save_task_local_settings: ({ taskId, overrides }) => local(String(taskId), overrides as Record<string, unknown>),
    });
    setBridge(bridge);
    const first = loadTaskSettings('a');
    await loadTaskSettings('b');
    a.release(local('a'));
    await first;
    expect(store.get().tasks.settings).toMatchObject({ taskId: 'b', local: { path: '/t/b' } });
    await saveTaskSetting('b', 'tools', []);
    expect(bridge.calls.at(-1)?.args).toEqual({ taskId: 'b', overrides: { model: 'x', tools: [] } });
    expect(store.get().tasks.settings.local?.overrides).toEqual({ model: 'x', tools: [] });
  });

  it('keep what was read when a save is refused, with its text', async () => {
    setBridge(
      fakeBridge({
        get_task_local_settings: () => local('a', { model: 'x' }),
        save_task_local_settings: () => Promise.reject('disk full'),
      }),
    );
    await loadTaskSettings('a');
    await saveTaskSetting('a', 'model', 'y');
    expect(store.get().tasks.settings).toMatchObject({ message: 'disk full', local: { overrides: { model: 'x' } } });
  });
});

describe('the release notes', () => {
  it('show the installed version once and are marked seen once when closed', async () => {
    const bridge = fakeBridge({
      release_notes_target: () => '1.2.0',
      fetch_changelog: () => '## [1.2.0]\n- new\n## [1.1.0]\n- old',
      mark_release_notes_seen: () => null,
    });
    setBridge(bridge);
    await loadReleaseNotes();
    expect(store.get().releaseNotes).toEqual({ version: '1.2.0', section: '- new' });
    closeReleaseNotes();
    closeReleaseNotes();
    expect(store.get().releaseNotes).toBeNull();
    expect(bridge.calls.filter((c) => c.name === 'mark_release_notes_seen')).toHaveLength(1);
  });
});

describe("the archive's export", () => {
  it('ends not running, with the failure text when refused', async () => {
    setBridge(fakeBridge({ export_archived_conversations: () => Promise.reject('locked') }));
    await exportArchive();
    expect(store.get().archiveExport).toEqual({ running: false, result: kExportFailed });
  });
});
