// @vitest-environment jsdom
// 設定 → AI・モデル: looking at a provider's tab chooses nothing, a click on the tab shown changes
// nothing, only a provider card changes the provider in use; a connection test's result belongs
// to the tab and the key it was run with, and a missing key says where the key goes.
import { fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { setBridge } from '../src/bridge';
import { kNotInUse } from '../src/components/settings/ProviderTab';
import { SettingsScreen } from '../src/components/settings/SettingsScreen';
import { kNoKeyElsewhere, kNoKeyHere } from '../src/logic/settingsScreen';
import { initialSettings } from '../src/store/initial';
import { type UiStore } from '../src/store/store';
import type { Settings } from '../src/store/types';
import { settled, isolatePageTests } from './dom';
import { fakeBridge, type FakeBridge, type Handler } from './fakeBridge';

// A local server at an address of its own, sent a key: nothing here is the preset's.
const saved: Settings = {
  ...initialSettings(),
  provider: 'local_llm',
  base_url: 'http://127.0.0.1:8081/v1',
  requires_auth: true,
  model: 'qwen3',
};

let store: UiStore;

async function openModels(handlers: Record<string, Handler> = {}): Promise<FakeBridge> {
  const bridge = fakeBridge({
    list_models: () => ['qwen3'],
    list_fonts: () => [],
    current_model: () => 'qwen3',
    api_key_registered: () => false,
    api_key_stored: () => 'absent',
    get_context_window: () => null,
    save_settings: () => null,
    save_api_key: () => null,
    test_connection: () => {
      throw 'APIキーが未登録です';
    },
    ...handlers,
  });
  setBridge(bridge);
  store.dispatch('settingsSet', saved);
  store.dispatch('setView', 'settings');
  render(<SettingsScreen />);
  await settled();
  fireEvent.click(screen.getByText('AI・モデル'));
  await settled();
  return bridge;
}

const tab = (name: RegExp) => screen.getByRole('tab', { name });
const baseUrl = () => screen.getByLabelText(/Base URL/) as HTMLInputElement;
const auth = () => screen.getByLabelText(/認証（API キー）を送信する/) as HTMLInputElement;
const results = () => [...document.querySelectorAll('.test-result')].map((e) => e.textContent);
const testConnections = (bridge: FakeBridge) =>
  bridge.calls.filter((c) => c.name === 'test_connection').map((c) => c.args);

async function apply(bridge: FakeBridge) {
  fireEvent.click(screen.getByText('適用'));
  await settled();
  return bridge.calls.filter((c) => c.name === 'save_settings').map((c) => c.args.settings);
}

isolatePageTests((s) => (store = s));

describe('provider tabs', () => {
  it('opens on the tab of the provider in use, and a click on it changes nothing', async () => {
    const bridge = await openModels();
    expect(tab(/Local LLM/).getAttribute('aria-selected')).toBe('true');
    fireEvent.click(tab(/Local LLM/));
    await settled();
    expect(baseUrl().value).toBe('http://127.0.0.1:8081/v1');
    expect(auth().checked).toBe(true);
    expect(await apply(bridge)).toEqual([saved]);
  });

  it.each([/OpenCode Zen/, /OpenCode Go/, /General/])(
    'looking at %s and going back leaves the provider in use',
    async (name) => {
      const bridge = await openModels();
      fireEvent.click(tab(name));
      await settled();
      fireEvent.click(tab(/Local LLM/));
      await settled();
      expect(baseUrl().value).toBe('http://127.0.0.1:8081/v1');
      fireEvent.click(tab(name));
      expect(await apply(bridge)).toEqual([saved]);
    },
  );

  it("another provider's tab shows its preset, fixed, and tests the preset", async () => {
    const bridge = await openModels({ test_connection: () => ['big-pickle', 'gpt-5'] });
    fireEvent.click(tab(/OpenCode Zen/));
    await settled();
    expect(screen.getByText(kNotInUse)).toBeTruthy();
    expect(baseUrl().value).toBe('https://opencode.ai/zen/v1');
    expect(baseUrl().matches(':disabled')).toBe(true);
    expect(auth().matches(':disabled')).toBe(true);
    fireEvent.click(screen.getByText('接続確認'));
    await settled();
    expect(testConnections(bridge)).toEqual([
      {
        provider: 'opencode_zen',
        baseUrl: 'https://opencode.ai/zen/v1',
        requiresAuth: true,
        model: 'deepseek-v4-flash-free',
      },
    ]);
    expect(results()).toEqual(['接続OK — 2モデル検出']);
    // Zen's list is not the local server's: the local tab's model selector keeps its own.
    fireEvent.click(tab(/Local LLM/));
    await settled();
    const models = [...(screen.getByLabelText('モデル') as HTMLSelectElement).options].map((o) => o.value);
    expect(models).not.toContain('big-pickle');
    expect(await apply(bridge)).toEqual([saved]);
  });

  it('a provider card changes the provider; the card of the one in use changes nothing', async () => {
    const bridge = await openModels();
    fireEvent.click(tab(/General/));
    await settled();
    fireEvent.click(screen.getByRole('button', { name: /🏠 Local LLM/ }));
    expect(baseUrl().value).toBe('http://127.0.0.1:8081/v1');
    fireEvent.click(screen.getByRole('button', { name: /OpenCode Zen/, pressed: false }));
    await settled();
    expect(await apply(bridge)).toEqual([
      {
        ...saved,
        provider: 'opencode_zen',
        base_url: 'https://opencode.ai/zen/v1',
        requires_auth: true,
        model: 'deepseek-v4-flash-free',
      },
    ]);
  });
});

describe('connection test results', () => {
  it.each([
    [/Local LLM/, kNoKeyElsewhere],
    [/OpenCode Zen/, kNoKeyHere],
    [/General/, kNoKeyElsewhere],
  ])('a missing key on %s says where the key goes', async (name, text) => {
    await openModels();
    fireEvent.click(tab(name));
    await settled();
    fireEvent.click(screen.getByRole('button', { name: /接続確認|モデル一覧を取得/ }));
    await settled();
    expect(results()).toEqual([text]);
  });

  it('are cleared when the tab changes', async () => {
    await openModels();
    fireEvent.click(screen.getByText('接続確認'));
    await settled();
    expect(results()).toEqual([kNoKeyElsewhere]);
    fireEvent.click(tab(/Local LLM/));
    expect(results()).toEqual([kNoKeyElsewhere]);
    fireEvent.click(tab(/OpenCode Zen/));
    await settled();
    expect(results()).toEqual([]);
  });

  it('are cleared when a key is stored, beside the key\'s "保存しました"', async () => {
    await openModels();
    fireEvent.click(tab(/OpenCode Zen/));
    await settled();
    fireEvent.click(screen.getByText('接続確認'));
    await settled();
    expect(results()).toEqual([kNoKeyHere]);
    fireEvent.input(screen.getByPlaceholderText('API キーを入力'), { target: { value: 'k' } });
    fireEvent.click(screen.getByText('キーを登録'));
    await settled();
    expect(results()).toEqual(['保存しました']);
  });

  it('an answer that comes after the tab changed is dropped', async () => {
    let answer!: (models: string[]) => void;
    await openModels({ test_connection: () => new Promise<string[]>((resolve) => (answer = resolve)) });
    fireEvent.click(screen.getByText('接続確認'));
    await settled();
    fireEvent.click(tab(/OpenCode Go/));
    await settled();
    answer(['qwen3']);
    await settled();
    expect(results()).toEqual([]);
    expect((screen.getByText('接続確認') as HTMLButtonElement).disabled).toBe(false);
  });
});
