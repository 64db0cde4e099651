import { beforeEach, describe, expect, it } from 'vitest';
import { checkForUpdate } from '../src/app/updater';
import { setBridge } from '../src/bridge';
import {
  nextUpdateState,
  updateBadgeShown,
  updateProgress,
  updateStateText,
  type UpdateEvent,
} from '../src/logic/update';
import { createStore, installStore, type UiStore } from '../src/store/store';
import type { UpdateState } from '../src/store/types';
import { fakeBridge } from './fakeBridge';

let store: UiStore;

const idle: UpdateState = { state: 'idle' };
const checking: UpdateState = { state: 'checking' };
const available: UpdateState = { state: 'available', version: '1.0', notes: 'n' };
const uptodate: UpdateState = { state: 'uptodate' };
const preparing: UpdateState = { state: 'preparing', version: '1.0' };
const downloading: UpdateState = { state: 'downloading', version: '1.0', received: 10, total: 100 };
const ready: UpdateState = { state: 'ready', version: '1.0' };
const error: UpdateState = { state: 'error', message: 'x' };
const unconfigured: UpdateState = { state: 'unconfigured' };
const all = [idle, checking, available, uptodate, unconfigured, preparing, downloading, ready, error];

// [event, state it applies to, resulting state]; every other pair leaves the state.
const moves: [UpdateEvent, UpdateState[], (s: UpdateState) => UpdateState][] = [
  [{ type: 'check_started' }, [idle, uptodate, unconfigured, error, available], () => checking],
  [
    { type: 'check_found', version: '2.0', notes: null },
    [checking],
    () => ({ state: 'available', version: '2.0', notes: '' }),
  ],
  [{ type: 'check_none' }, [checking], () => uptodate],
  [{ type: 'check_unconfigured' }, [checking], () => unconfigured],
  [{ type: 'install_started' }, [available], () => preparing],
  [
    { type: 'download_started', total: 50 },
    [preparing],
    () => ({ state: 'downloading', version: '1.0', received: 0, total: 50 }),
  ],
  [{ type: 'download_progress', chunk: 5 }, [downloading], () => ({ ...downloading, received: 15 }) as UpdateState],
  [{ type: 'download_finished' }, [downloading], () => ready],
  [{ type: 'failed', message: 'bad' }, all, () => ({ state: 'error', message: 'bad' })],
];

describe('update transitions', () => {
  for (const [event, from, to] of moves) {
    it(event.type, () => {
      for (const s of all) {
        expect(nextUpdateState(s, event), `${event.type} from ${s.state}`).toEqual(from.includes(s) ? to(s) : s);
      }
    });
  }

  it('starts a download without a known size', () => {
    expect(nextUpdateState(preparing, { type: 'download_started' })).toMatchObject({ total: null });
  });

  it('reports progress only with a positive total, capped at 1', () => {
    expect(updateProgress(downloading)).toBe(0.1);
    expect(updateProgress({ ...downloading, received: 150 } as UpdateState)).toBe(1);
    expect(updateProgress({ ...downloading, total: null } as UpdateState)).toBeNull();
    expect(updateProgress(ready)).toBeNull();
  });

  it('shows the badge while available, downloading or ready', () => {
    expect(all.filter(updateBadgeShown)).toEqual([available, downloading, ready]);
  });
});

describe('a check without an update source', () => {
  beforeEach(() => {
    store = installStore(createStore());
  });

  it('is shown as information, and other refusals as a failed check', async () => {
    const reject = (text: string) => async () => {
      throw text;
    };
    setBridge(fakeBridge({}, { checkUpdate: reject('更新の配信元が設定されていません') }));
    expect(await checkForUpdate()).toBeNull();
    expect(store.get().update).toEqual({ state: 'unconfigured' });
    expect(updateStateText(store.get().update)).toBe('更新の配信元が設定されていません');

    setBridge(fakeBridge({}, { checkUpdate: reject('offline') }));
    await checkForUpdate();
    expect(updateStateText(store.get().update)).toBe('更新を確認できませんでした: offline');
  });
});
