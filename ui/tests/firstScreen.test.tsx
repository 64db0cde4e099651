// @vitest-environment jsdom
// The first screen of a start: nothing is drawn until the settings say whether set-up is
// finished, then the wizard or the chat, never the chat first and the wizard after it.
import { act, render } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { startup } from '../src/app/startup';
import { setBridge } from '../src/bridge';
import { AppShell } from '../src/components/AppShell';
import { isolatePageTests, stubResizeObserver } from './dom';
import { fakeBridge } from './fakeBridge';

isolatePageTests();

const kScreens = ['app-shell', 'setup-wizard'];

// Every screen that was ever in the document, in the order they came, however briefly.
function watchScreens(): string[] {
  const seen: string[] = [];
  const note = (node: Node) => {
    if (!(node instanceof Element)) return;
    for (const name of kScreens) {
      if (!seen.includes(name) && (node.classList.contains(name) || node.querySelector(`.${name}`))) seen.push(name);
    }
  };
  new MutationObserver((records) => records.forEach((r) => r.addedNodes.forEach(note))).observe(document.body, {
    childList: true,
    subtree: true,
  });
  return seen;
}

describe('the first screen', () => {
  it.each([
    [false, ['setup-wizard']],
    [true, ['app-shell']],
  ])('with set-up completed %s is %j, and nothing before the settings came', async (completed, screens) => {
    stubResizeObserver();
    let answerSettings = () => {};
    const settings = new Promise((resolve) => {
      answerSettings = () => resolve({ theme: 'dark', setup_completed: completed, requires_auth: false });
    });
    setBridge(
      fakeBridge({
        get_settings: () => settings,
        get_builtin_tools: () => [],
        current_model: () => 'm',
        list_models: () => ['m'],
        api_key_registered: () => true,
        api_key_stored: () => 'absent',
        list_conversations: () => [],
        list_projects: () => [],
        session_status: () => [],
        list_fonts: () => [],
        get_context_window: () => null,
      }),
    );
    const seen = watchScreens();
    render(<AppShell />);
    const started = startup();
    await act(() => new Promise((resolve) => setTimeout(resolve, 0)));
    expect(document.querySelector('#root, body')?.textContent ?? '').toBe('');
    expect(seen).toEqual([]);
    await act(async () => {
      answerSettings();
      await started;
    });
    expect(seen).toEqual(screens);
  });
});
