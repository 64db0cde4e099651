// @vitest-environment jsdom
// The MCP server form in the page: an env value that looks like a key moves to the keyring, an
// edit replaces its own record and drops the secrets taken off it, and a secret the keyring
// refuses leaves the settings as they were.
import { fireEvent, render, screen, within } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { setBridge } from '../src/bridge';
import { McpServerSettings } from '../src/components/settings/McpServerSettings';
import type { McpServerConfig } from '../src/logic/environment';
import { initialSettings } from '../src/store/initial';

import type { Settings } from '../src/store/types';
import { settled, isolatePageTests } from './dom';
import { fakeBridge, type FakeBridge, type Handler } from './fakeBridge';

const server = (id: string, patch: Partial<McpServerConfig> = {}): McpServerConfig => ({
  id,
  name: id.toUpperCase(),
  enabled: true,
  command: 'npx',
  args: ['-y', `server-${id}`],
  cwd: '',
  skip_approval_all: false,
  env: {},
  secret_env: [],
  ...patch,
});

function showPanel(handlers: Record<string, Handler>, servers: McpServerConfig[] = []) {
  const bridge = fakeBridge({ get_mcp_statuses: () => [], ...handlers });
  setBridge(bridge);
  const edits: Partial<Settings>[] = [];
  render(
    <McpServerSettings
      value={{ ...initialSettings(), mcp_servers: servers }}
      edit={(p) => edits.push(p)}
      scope="global"
      projectId={null}
    />,
  );
  return { bridge, edits };
}

const form = () => within(screen.getByRole('dialog'));
const secretCalls = (bridge: FakeBridge) => bridge.calls.filter((c) => c.name.endsWith('_mcp_secret'));

isolatePageTests();

describe('MCP server form', () => {
  it('moves a key-like env value to secret_env with one button, and the save stores it in the keyring', async () => {
    const { bridge, edits } = showPanel({ set_mcp_secret: () => null });
    fireEvent.click(screen.getByText('＋ サーバーを追加'));
    fireEvent.input(form().getByLabelText('表示名 *'), { target: { value: 'Search' } });
    fireEvent.input(form().getByLabelText('コマンド *'), { target: { value: 'npx' } });
    const env = form().getByLabelText('環境変数') as HTMLTextAreaElement;
    fireEvent.input(env, { target: { value: 'PORT=8080\nAPI_TOKEN=tok-123' } });

    expect(document.querySelectorAll('.secret-suggestion')).toHaveLength(1);
    expect(document.querySelector('.secret-suggestion')?.textContent).toContain('「API_TOKEN」');
    fireEvent.click(form().getByText('シークレット（keyring）に移す'));
    expect(document.querySelector('.secret-suggestion')).toBeNull();
    expect(env.value).toBe('PORT=8080');

    fireEvent.click(form().getByText('追加'));
    await settled();
    expect(secretCalls(bridge)).toEqual([
      { name: 'set_mcp_secret', args: { serverId: 'search', key: 'API_TOKEN', value: 'tok-123' } },
    ]);
    expect(edits).toEqual([
      { mcp_servers: [expect.objectContaining({ id: 'search', env: { PORT: '8080' }, secret_env: ['API_TOKEN'] })] },
    ]);
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('an edit takes a dropped secret out of the keyring and replaces only its own record, whole', async () => {
    const a = server('a');
    const b = server('b', { cwd: '/srv', skip_approval_all: true, env: { PORT: '1' }, secret_env: ['TOKEN', 'KEEP'] });
    const { bridge, edits } = showPanel({ delete_mcp_secret: () => null }, [a, b]);
    const card = document.querySelector('[data-server="b"]') as HTMLElement;
    fireEvent.click(within(card).getByText('編集'));
    const tag = form().getByText('TOKEN').closest('.tag') as HTMLElement;
    fireEvent.click(within(tag).getByText('×'));
    fireEvent.click(form().getByText('更新'));
    await settled();
    expect(secretCalls(bridge)).toEqual([{ name: 'delete_mcp_secret', args: { serverId: 'b', key: 'TOKEN' } }]);
    expect(edits).toEqual([{ mcp_servers: [a, { ...b, secret_env: ['KEEP'] }] }]);
  });

  it('keeps the form open with the keyring error and leaves the settings alone when a secret is refused', async () => {
    const { edits } = showPanel({
      set_mcp_secret: () => {
        throw 'keyring is locked';
      },
    });
    fireEvent.click(screen.getByText('＋ サーバーを追加'));
    fireEvent.input(form().getByLabelText('表示名 *'), { target: { value: 'Mail' } });
    fireEvent.input(form().getByLabelText('コマンド *'), { target: { value: 'mail-mcp' } });
    fireEvent.input(form().getByPlaceholderText('KEY名'), { target: { value: 'IMAP_PASS' } });
    fireEvent.input(form().getByPlaceholderText('値（保存後にkeyringへ）'), { target: { value: 'secret' } });
    fireEvent.click(form().getByText('追加'));
    await settled();
    expect(form().getByText('keyring is locked')).toBeTruthy();
    expect(edits).toEqual([]);
  });
});
