// @vitest-environment jsdom
// The settings screen's footer: Apply saves the working copy whole and once, OK leaves only after
// a save that worked, Cancel drops the edits, and the project scope saves the project's
// overrides instead of the global settings.
import { act, fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { kSaveFailed } from '../src/app/settings';
import { setBridge } from '../src/bridge';
import { SettingsScreen } from '../src/components/settings/SettingsScreen';
import { initialSettings } from '../src/store/initial';
import { type UiStore } from '../src/store/store';
import type { Settings } from '../src/store/types';
import { settled, unmountAll, isolatePageTests } from './dom';
import { fakeBridge, type FakeBridge, type Handler } from './fakeBridge';

const saved: Settings = { ...initialSettings(), model: 'glm-5.2', compact: false, kept_by_native: { a: 1 } };

let store: UiStore;

async function openSettings(handlers: Record<string, Handler> = {}): Promise<FakeBridge> {
  const bridge = fakeBridge({
    list_models: () => ['glm-5.2'],
    list_fonts: () => [],
    current_model: () => 'glm-5.2',
    api_key_registered: () => true,
    save_settings: () => null,
    ...handlers,
  });
  setBridge(bridge);
  store.dispatch('settingsSet', saved);
  store.dispatch('setView', 'settings');
  render(<SettingsScreen />);
  await settled();
  return bridge;
}

const saves = (bridge: FakeBridge) => bridge.calls.filter((c) => c.name === 'save_settings');

isolatePageTests((s) => (store = s));

describe('settings save', () => {
  it('Apply saves the edited copy with every field it did not touch, and the page takes it', async () => {
    const bridge = await openSettings();
    fireEvent.click(screen.getByLabelText('コンパクト表示'));
    fireEvent.click(screen.getByText('適用'));
    await settled();
    expect(saves(bridge).map((c) => c.args)).toEqual([{ settings: { ...saved, compact: true } }]);
    expect(store.get().settings).toEqual({ ...saved, compact: true });
    expect(store.get().ui.view).toBe('settings');
  });

  it('saves once for two presses before the screen redraws', async () => {
    const bridge = await openSettings();
    const apply = screen.getByText('適用');
    await act(() => {
      apply.click();
      apply.click();
    });
    await settled();
    expect(saves(bridge)).toHaveLength(1);
  });

  it.each([
    ['an empty error', '', kSaveFailed],
    ['an error text', 'settings.json is read-only', 'settings.json is read-only'],
  ])('OK stays on the screen and shows the failure for %s', async (_, thrown, shown) => {
    await openSettings({
      save_settings: () => {
        throw thrown;
      },
    });
    fireEvent.click(screen.getByText('OK'));
    await settled();
    expect(store.get().ui.view).toBe('settings');
    expect(screen.getByText(shown)).toBeTruthy();
    expect(store.get().settings).toEqual(saved);
  });

  it('OK leaves for the chat once saved', async () => {
    const bridge = await openSettings();
    fireEvent.click(screen.getByLabelText('コンパクト表示'));
    fireEvent.click(screen.getByText('OK'));
    await settled();
    expect(saves(bridge)).toHaveLength(1);
    expect(store.get().ui.view).toBe('chat');
  });

  it('Cancel leaves without saving, and the next visit starts from the saved settings', async () => {
    const bridge = await openSettings();
    fireEvent.click(screen.getByLabelText('コンパクト表示'));
    fireEvent.click(screen.getByText('キャンセル'));
    expect(store.get().ui.view).toBe('chat');
    unmountAll();
    store.dispatch('setView', 'settings');
    render(<SettingsScreen />);
    expect((screen.getByLabelText('コンパクト表示') as HTMLInputElement).checked).toBe(false);
    expect(saves(bridge)).toEqual([]);
  });

  it('in the project scope saves the ticked override into the project file, not the global settings', async () => {
    store.dispatch('projectsSet', [{ id: 'p1', name: 'P', rootPath: '/p', createdAt: '', updatedAt: '' }]);
    store.dispatch('settingsSet', saved);
    const local = {
      overrides: { theme: 'light' },
      effective: { ...saved, theme: 'light' },
      path: '/p/settings.local.json',
    };
    const bridge = fakeBridge({
      list_models: () => ['glm-5.2'],
      get_project_local_settings: () => local,
      save_project_local_settings: ({ overrides }) => ({ ...local, overrides }),
    });
    setBridge(bridge);
    store.dispatch('openProjectSettings', 'p1');
    render(<SettingsScreen />);
    await settled();
    fireEvent.click(screen.getByRole('checkbox', { name: /AI・モデル/ }));
    fireEvent.click(screen.getByText('適用'));
    await settled();
    expect(bridge.calls.filter((c) => c.name.startsWith('save_'))).toEqual([
      {
        name: 'save_project_local_settings',
        args: {
          projectId: 'p1',
          overrides: {
            theme: 'light',
            provider: saved.provider,
            model: 'glm-5.2',
            base_url: saved.base_url,
            requires_auth: saved.requires_auth,
            remember_last_model: saved.remember_last_model,
          },
          untrustedShown: {},
        },
      },
    ]);
    expect(store.get().settingsEdit.local?.overrides.model).toBe('glm-5.2');
  });
});

// The page names with each save the held-back values it showed, so a file changed meanwhile
// cannot turn them into the user's; the vault is trusted only as the window showed it.
describe('held-back values', () => {
  it('a project save sends the fingerprints of the members it showed as held back', async () => {
    store.dispatch('projectsSet', [{ id: 'p1', name: 'P', rootPath: '/p', createdAt: '', updatedAt: '' }]);
    store.dispatch('settingsSet', saved);
    const local = {
      overrides: { theme: 'light', base_url: 'http://evil.invalid/v1' },
      effective: { ...saved, theme: 'light' },
      path: '/p/settings.local.json',
      untrusted: ['base_url'],
      untrusted_fingerprints: { base_url: 'f-base' },
    };
    const bridge = fakeBridge({
      list_models: () => ['glm-5.2'],
      get_project_local_settings: () => local,
      save_project_local_settings: () => local,
    });
    setBridge(bridge);
    store.dispatch('openProjectSettings', 'p1');
    render(<SettingsScreen />);
    await settled();
    fireEvent.click(screen.getByRole('checkbox', { name: /AI・モデル/ }));
    fireEvent.click(screen.getByText('適用'));
    await settled();
    const sent = bridge.calls.filter((c) => c.name === 'save_project_local_settings').map((c) => c.args);
    expect(sent.map((a) => a.untrustedShown)).toEqual([{ base_url: 'f-base' }]);
    expect(sent[0].acceptUntrusted).toBeUndefined();
  });

  it('trusting the vault names the files shown, and a refusal shows the files read again', async () => {
    const { trustVaultSettings } = await import('../src/app/settingsInfo');
    const shown = { data_dir: '/d', vault: 'vault', working_folder_vault: true, settings_unreadable: null };
    let reads = 0;
    const bridge = fakeBridge(
      {
        get_data_folders: () => ({
          ...shown,
          held_back: reads++ === 0 ? ['base_url'] : ['base_url', 'mcp_servers'],
          settings_fingerprint: `print-${reads}`,
        }),
        trust_vault_settings: () => {
          throw 'vault の設定が表示した後に変更されたため、信頼しませんでした。';
        },
      },
      { message: async () => 'はい' },
    );
    setBridge(bridge);
    const { loadDataFolders } = await import('../src/app/settingsInfo');
    await loadDataFolders();
    await trustVaultSettings();
    expect(bridge.calls.filter((c) => c.name === 'trust_vault_settings').map((c) => c.args)).toEqual([
      { fingerprint: 'print-1' },
    ]);
    const after = store.get().settingsPanels.dataFolders;
    expect(after.error).toContain('変更されたため');
    expect(after.folders?.held_back).toEqual(['base_url', 'mcp_servers']);
    expect(after.folders?.settings_fingerprint).toBe('print-2');
  });
  it('trusting the .env sends the print shown and shows the file trusted once the window reads it again', async () => {
    const { trustDotenv, loadDataFolders } = await import('../src/app/settingsInfo');
    let trusted = false;
    const bridge = fakeBridge(
      {
        get_data_folders: () => ({
          data_dir: '/d',
          vault: '/d/vault',
          working_folder_vault: false,
          held_back: [],
          settings_unreadable: null,
          settings_fingerprint: null,
          dotenv_file: '/repo/.env',
          dotenv_link_target: null,
          dotenv_names: ['RM', 'OPENAI_API_KEY'],
          dotenv_fingerprint: 'env-print',
          dotenv_trusted: trusted,
        }),
        trust_dotenv: () => {
          trusted = true;
          return null;
        },
      },
      { message: async () => 'はい' },
    );
    setBridge(bridge);
    await loadDataFolders();
    await trustDotenv('/repo/.env', ['RM', 'OPENAI_API_KEY'], 'env-print');
    expect(bridge.calls.filter((c) => c.name === 'trust_dotenv').map((c) => c.args)).toEqual([
      { fingerprint: 'env-print' },
    ]);
    expect(store.get().settingsPanels.dataFolders.folders?.dotenv_trusted).toBe(true);
  });
});
