// @vitest-environment jsdom
// The AGENTS.md editor: what the user types as soon as the file's text is shown is kept and can be
// saved; the file's text does not arrive a moment later over it.
import { fireEvent, render, screen } from '@testing-library/preact';
import { expect, it } from 'vitest';
import { setBridge } from '../src/bridge';
import { AgentsMdEditor } from '../src/components/settings/PromptSettings';

import { settled, isolatePageTests } from './dom';
import { fakeBridge } from './fakeBridge';

isolatePageTests();

it('keeps what is typed the moment the file is shown, before the next frame', async () => {
  let answer: (value: unknown) => void = () => {};
  const bridge = fakeBridge({
    get_global_agents_md: () => new Promise((resolve) => (answer = resolve)),
    save_global_agents_md: (args) => ({ path: '/vault/AGENTS.md', content: args.content }),
  });
  setBridge(bridge);
  render(<AgentsMdEditor projectId={null} note="" />);
  await settled();
  const field = screen.getByPlaceholderText('# AGENTS.md') as HTMLTextAreaElement;
  expect(field.disabled).toBe(true);

  answer({ path: '/vault/AGENTS.md', content: '# old\n' });
  // The redraw that enables the field runs in microtasks; the frame after it has not come yet.
  for (let i = 0; i < 100 && field.disabled; i++) await Promise.resolve();
  expect(field.disabled).toBe(false);
  expect(field.value).toBe('# old\n');
  fireEvent.input(field, { target: { value: '# rules\n' } });
  await settled();

  expect(field.value).toBe('# rules\n');
  const save = screen.getByRole('button', { name: 'AGENTS.mdを保存' }) as HTMLButtonElement;
  expect(save.disabled).toBe(false);
  fireEvent.click(save);
  await settled();
  expect(bridge.calls.filter((c) => c.name === 'save_global_agents_md').map((c) => c.args)).toEqual([
    { content: '# rules\n' },
  ]);
  expect(field.value).toBe('# rules\n');
  expect(save.disabled).toBe(true);
});
