// Reads the settings panels start again when what they show changes: an answer for what was
// shown before does not overwrite the newer one's, nor become the text a save writes.
import { beforeEach, describe, expect, it } from 'vitest';
import { loadAgentsMd, saveAgentsMd } from '../src/app/settingsInfo';
import { loadContextWindow } from '../src/app/settingsPanels';
import { setBridge } from '../src/bridge';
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

describe('late answers', () => {
  it('the context window in force stays the one of the model shown', async () => {
    const old = held<number>();
    setBridge(fakeBridge({ get_context_window: ({ model }) => (model === 'old' ? old.answer : 131072) }));
    const first = loadContextWindow('old');
    await loadContextWindow('new');
    old.release(8192);
    await first;
    expect(store.get().settingsPanels.contextWindow).toEqual({ model: 'new', tokens: 131072 });
  });

  it("AGENTS.md of the project chosen before does not land in the newer project's editor", async () => {
    const a = held<{ content: string; path: string }>();
    const bridge = fakeBridge({
      get_project_agents_md: ({ projectId }) =>
        projectId === 'a' ? a.answer : { content: 'B rules', path: '/b/AGENTS.md' },
      save_project_agents_md: ({ content }) => ({ content, path: '/b/AGENTS.md' }),
    });
    setBridge(bridge);
    const first = loadAgentsMd('a');
    await loadAgentsMd('b');
    a.release({ content: 'A rules', path: '/a/AGENTS.md' });
    await first;
    expect(store.get().settingsPanels.agentsMd.loaded).toEqual({ content: 'B rules', path: '/b/AGENTS.md' });
    await saveAgentsMd('b', 'B rules, edited');
    expect(bridge.calls.at(-1)).toEqual({
      name: 'save_project_agents_md',
      args: { projectId: 'b', content: 'B rules, edited' },
    });
  });
});
