// The window in force shown for the model being typed: an answer for a model typed before it
// does not overwrite the newer one's.
import { beforeEach, describe, expect, it } from 'vitest';
import { loadContextWindow } from '../src/app/settingsPanels';
import { setBridge } from '../src/bridge';
import { createStore, installStore, type UiStore } from '../src/store/store';
import { fakeBridge } from './fakeBridge';

let store: UiStore;
beforeEach(() => {
  store = installStore(createStore());
});

describe('context window in force', () => {
  it('drops a late answer for a model no longer shown', async () => {
    let releaseOld: (n: number) => void = () => {};
    setBridge(
      fakeBridge({
        get_context_window: ({ model }) =>
          model === 'old' ? new Promise<number>((resolve) => (releaseOld = resolve)) : 131072,
      }),
    );
    const old = loadContextWindow('old');
    await loadContextWindow('new');
    releaseOld(8192);
    await old;
    expect(store.get().settingsPanels.contextWindow).toEqual({ model: 'new', tokens: 131072 });
  });
});
