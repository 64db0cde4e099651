// @vitest-environment jsdom
// The page's start-up: each call is a round trip to the program, so what does not depend on an
// earlier answer is sent at once, and the Markdown engine stays out of the first screen.
import { beforeEach, describe, expect, it } from 'vitest';
import { kStartupEvents } from '../src/app/events';
import { startup } from '../src/app/startup';
import { setBridge } from '../src/bridge';
import { loadMarkdown, markdownEngine } from '../src/logic/markdownEngine';
import { createStore, installStore } from '../src/store/store';
import { fakeBridge, type FakeBridge } from './fakeBridge';

// A bridge whose subscriptions and commands answer only when released, in the order asked.
function heldBridge() {
  const held: (() => void)[] = [];
  const hold = <T>(value: T) => new Promise<T>((resolve) => held.push(() => resolve(value)));
  const answers: Record<string, unknown> = {
    get_builtin_tools: [],
    get_settings: { theme: 'dark', setup_completed: true },
    current_model: 'glm-5.2',
    list_models: ['glm-5.2'],
    api_key_registered: true,
    list_conversations: [],
    list_projects: [],
    session_status: [],
    get_data_folders: { dotenv_file: null, dotenv_names: [], dotenv_fingerprint: null, dotenv_trusted: false },
  };
  const base = fakeBridge(Object.fromEntries(Object.entries(answers).map(([name, value]) => [name, () => value])));
  const listened: string[] = [];
  const asked: string[] = [];
  const bridge: FakeBridge = {
    ...base,
    invoke: (name, args) => {
      asked.push(name);
      return hold(null).then(() => base.invoke(name, args));
    },
    listen: (event, handler) => {
      listened.push(event);
      return hold(null).then(() => base.listen(event, handler));
    },
  };
  // Answers everything asked so far; what that answer leads to is asked after the next tick.
  const release = async () => {
    for (const answer of held.splice(0)) answer();
    await new Promise((resolve) => setTimeout(resolve, 0));
  };
  return { bridge, listened, asked, release };
}

describe('start-up', () => {
  beforeEach(() => {
    installStore(createStore());
  });

  it("subscribes to every event beside the first screen's settings, then sends the independent reads together", async () => {
    const { bridge, listened, asked, release } = heldBridge();
    setBridge(bridge);
    const done = startup();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(listened).toEqual(kStartupEvents);
    expect(asked).toEqual(['get_settings']);

    await release();
    expect([...asked.slice(1)].sort()).toEqual(
      [
        'api_key_registered',
        'current_model',
        'get_builtin_tools',
        'get_data_folders',
        'get_settings',
        'list_models',
      ].sort(),
    );
    for (let round = 0; round < 10; round++) await release();
    await done;
    expect(asked.slice(7)).toEqual(['list_conversations', 'list_projects', 'session_status']);
  });

  it('loads the Markdown engine only after the first screen is set up', async () => {
    const { bridge, release } = heldBridge();
    setBridge(bridge);
    const done = startup();
    for (let round = 0; round < 3; round++) await release();
    expect(markdownEngine()).toBeNull();
    for (let round = 0; round < 10; round++) await release();
    await done;
    // Once the start-up's reads are answered, it is loaded ahead of the first conversation.
    const engine = await loadMarkdown();
    expect(markdownEngine()).toBe(engine);
    expect(engine.renderMarkdown('**太字**')).toContain('<strong>太字</strong>');
  });
});
