import { afterEach, describe, expect, it, vi } from 'vitest';
import { exportResultText, formatSize } from '../src/logic/archive';
import { clampMenu } from '../src/logic/menu';
import { archiveFilterShown, forkTree, indentPx, renameTarget, visibleSessions } from '../src/logic/sessionTree';
import { renameSession } from '../src/app/lists';
import { setBridge } from '../src/bridge';
import { createStore, installStore, type UiStore } from '../src/store/store';
import type { SessionView } from '../src/store/types';
import { fakeBridge } from './fakeBridge';

let store: UiStore;

const s = (id: string, forkedFrom: string | null = null, extra: Partial<SessionView> = {}): SessionView => ({
  id,
  title: id,
  model: '',
  status: 'idle',
  projectId: null,
  forkedFrom,
  archived: false,
  ...extra,
});

describe('fork tree', () => {
  it('nests a fork under its listed parent, depth first, and keeps unlisted parents at the top', () => {
    const rows = forkTree([s('a'), s('b', 'a'), s('c', 'gone'), s('d', 'b'), s('e', 'a')]);
    expect(rows.map((r) => [r.session.id, r.depth])).toEqual([
      ['a', 0],
      ['b', 1],
      ['d', 2],
      ['e', 1],
      ['c', 0],
    ]);
    expect([0, 1, 2].map(indentPx)).toEqual([8, 22, 36]);
  });

  it('shows each session once when forks point at each other', () => {
    const rows = forkTree([s('a', 'b'), s('b', 'a'), s('self', 'self')]);
    expect(rows.map((r) => r.session.id).sort()).toEqual(['a', 'b', 'self']);
  });

  it('filters by archive flag, open project and case-insensitive search', () => {
    const all = [s('Alpha'), s('beta', null, { archived: true }), s('ALPHABET', null, { projectId: 'p' })];
    const ids = (o: Parameters<typeof visibleSessions>[1]) => visibleSessions(all, o).map((x) => x.id);
    expect(ids({ archived: false, projectId: null, query: '  alpha ' })).toEqual(['Alpha', 'ALPHABET']);
    expect(ids({ archived: false, projectId: 'p', query: '' })).toEqual(['ALPHABET']);
    expect(ids({ archived: true, projectId: null, query: '' })).toEqual(['beta']);
  });
});

describe('session list details', () => {
  it.each([
    [0, false, false],
    [0, true, true],
    [3, false, true],
  ])('archive filter with count %i, on=%s: shown=%s', (count, on, shown) => {
    expect(archiveFilterShown(count, on)).toBe(shown);
  });

  it.each([
    ['old', '', null],
    ['old', '   ', null],
    ['old', 'old', null],
    ['old', ' old ', null],
    ['old', ' new ', 'new'],
  ])('rename %j to %j sends %j', (oldTitle, typed, sent) => {
    expect(renameTarget(oldTitle, typed)).toBe(sent);
  });

  afterEach(() => vi.restoreAllMocks());
  it('keeps the old title when a rename is refused', async () => {
    store = installStore(createStore());
    vi.spyOn(console, 'error').mockImplementation(() => {});
    store.dispatch('sessionUpsert', { id: 'c', title: 'old' });
    setBridge(fakeBridge({ rename_conversation: () => Promise.reject('no') }));
    await renameSession('c', 'new');
    expect(store.get().sessions.byId.c.title).toBe('old');
    expect(console.error).toHaveBeenCalledWith('rename_conversation failed', 'no');
  });

  it.each([
    [100, 100, { left: 100, top: 100 }],
    [990, 670, { left: 1000 - 200 - 8, top: 680 - 150 - 8 }],
    [-5, 2, { left: 8, top: 8 }],
  ])('menu opened at %i,%i stays 8 px inside', (x, y, want) => {
    expect(clampMenu(x, y, 200, 150, 1000, 680)).toEqual(want);
  });
});

describe('archive export texts', () => {
  it.each([
    [{ moved: 0, files: [], bytes_before: 100, bytes_after: 100 }, '書き出すものがありませんでした'],
    [
      { moved: 2, files: ['a.db', 'b.db'], bytes_before: 4096, bytes_after: 2560 },
      '2 件を a.db / b.db へ書き出しました、1.5 KB 解放',
    ],
    [{ moved: 1, files: ['a.db'], bytes_before: 100, bytes_after: 100 }, '1 件を a.db へ書き出しました'],
    [{ moved: 1, files: ['a.db'], bytes_before: 100, bytes_after: 200 }, '1 件を a.db へ書き出しました'],
  ])('%j', (reply, text) => expect(exportResultText(reply)).toBe(text));

  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 * 1024 * 2.25, '2.3 MB'],
    [1024 ** 3 * 3, '3.0 GB'],
    [1024 ** 4 * 2, '2048.0 GB'],
  ])('%i bytes is %s', (bytes, text) => expect(formatSize(bytes)).toBe(text));
});
