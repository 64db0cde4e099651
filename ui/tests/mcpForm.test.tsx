// @vitest-environment jsdom
// The MCP server form in the page: an env value that looks like a key is offered a move to the
// keyring, and saving then stores it as a secret instead of in the settings.
import { render } from 'preact';
import { act } from 'preact/test-utils';
import { afterEach, describe, expect, it } from 'vitest';
import { setBridge } from '../src/bridge';
import { McpServerSettings } from '../src/components/settings/McpServerSettings';
import { initialSettings } from '../src/store/initial';
import { createStore, installStore } from '../src/store/store';
import type { Settings } from '../src/store/types';
import { fakeBridge } from './fakeBridge';

const flush = () => act(async () => {});

function button(root: HTMLElement, text: string): HTMLButtonElement {
  const found = [...root.querySelectorAll('button')].find((b) => b.textContent?.includes(text));
  if (!found) throw new Error(`no button ${text}`);
  return found;
}

async function type(field: HTMLInputElement | HTMLTextAreaElement, value: string) {
  field.value = value;
  field.dispatchEvent(new Event('input', { bubbles: true }));
  await flush();
}

afterEach(() => setBridge(undefined));

describe('MCP server form', () => {
  it('moves a key-like env value to secret_env with one button, and the save stores it in the keyring', async () => {
    const bridge = fakeBridge({ get_mcp_statuses: () => [], set_mcp_secret: () => null });
    setBridge(bridge);
    installStore(createStore());
    const edits: Partial<Settings>[] = [];
    const root = document.createElement('div');
    await act(() => {
      render(<McpServerSettings value={initialSettings()} edit={(p) => edits.push(p)} scope="global" projectId={null} />, root);
    });
    await act(() => button(root, 'サーバーを追加').click());
    const form = root.querySelector('.mcp-form') as HTMLElement;
    const inputs = form.querySelectorAll('input');
    await type(inputs[0], 'Search');
    await type(form.querySelector('label:nth-of-type(3) input') as HTMLInputElement, 'npx');
    const env = form.querySelectorAll('textarea')[1];
    await type(env, 'PORT=8080\nAPI_TOKEN=tok-123');

    expect([...form.querySelectorAll('.secret-suggestion')].map((p) => p.textContent)).toEqual([
      expect.stringContaining('「API_TOKEN」'),
    ]);
    await act(() => button(form, 'keyring）に移す').click());
    expect(form.querySelector('.secret-suggestion')).toBeNull();
    expect(env.value).toBe('PORT=8080');

    await act(() => button(form, '追加').click());
    await flush();
    expect(bridge.calls.filter((c) => c.name === 'set_mcp_secret')).toEqual([
      { name: 'set_mcp_secret', args: { serverId: 'search', key: 'API_TOKEN', value: 'tok-123' } },
    ]);
    expect(edits.at(-1)?.mcp_servers).toEqual([
      expect.objectContaining({ id: 'search', env: { PORT: '8080' }, secret_env: ['API_TOKEN'] }),
    ]);
    render(null, root);
  });
});
