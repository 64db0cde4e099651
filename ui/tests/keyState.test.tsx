// @vitest-environment jsdom
// The key boxes of 設定 → AI・モデル: the key's state says why it is not known (a locked keyring,
// none at all) instead of "未登録"; visiting the tabs only reads the state, and only the unlock
// button asks the keyring to unlock, once a click; a failed save says why it failed.
import { fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { setBridge } from '../src/bridge';
import { SettingsScreen } from '../src/components/settings/SettingsScreen';
import type { SecretState } from '../src/generated/wire';
import { initialSettings } from '../src/store/initial';
import { type UiStore } from '../src/store/store';
import { settled, isolatePageTests } from './dom';
import { fakeBridge, type FakeBridge, type Handler } from './fakeBridge';

let store: UiStore;
isolatePageTests((s) => (store = s));

async function openZenTab(handlers: Record<string, Handler>): Promise<FakeBridge> {
  const bridge = fakeBridge({
    list_models: () => ['m'],
    list_fonts: () => [],
    current_model: () => 'm',
    api_key_registered: () => false,
    get_context_window: () => null,
    ...handlers,
  });
  setBridge(bridge);
  store.dispatch('settingsSet', { ...initialSettings(), provider: 'opencode_zen', requires_auth: true });
  store.dispatch('setView', 'settings');
  render(<SettingsScreen />);
  await settled();
  fireEvent.click(screen.getByText('AI・モデル'));
  await settled();
  fireEvent.click(screen.getByRole('tab', { name: /OpenCode Zen/ }));
  await settled();
  return bridge;
}

// The state line without its unlock button.
const keyStateLine = () => {
  const line = document.querySelector('.key-state');
  return (line?.textContent ?? '').replace(line?.querySelector('button')?.textContent ?? '', '');
};
const count = (bridge: FakeBridge, name: string) => bridge.calls.filter((c) => c.name === name).length;
const typeKeyAndSave = async () => {
  fireEvent.input(screen.getByPlaceholderText('API キーを入力'), { target: { value: 'sk-new' } });
  fireEvent.click(screen.getByText('キーを登録'));
  await settled();
  await settled();
};

describe('the key state', () => {
  it.each<[SecretState, string]>([
    ['stored', '状態: 登録済み ✓'],
    ['absent', '状態: 未登録'],
    ['locked', '状態: キーリングがロックされています'],
    ['no_service', '状態: キーリング（Secret Service）が見つかりません'],
    ['unreadable', '状態: キーリングを読めません'],
  ])('%s reads %j', async (state, text) => {
    await openZenTab({ api_key_stored: () => state });
    expect(keyStateLine()).toBe(text);
    expect(screen.queryByText('ロックを解除') !== null).toBe(state === 'locked');
  });

  it('is read at every visit of a key tab, and no visit asks to unlock', async () => {
    const bridge = await openZenTab({ api_key_stored: () => 'locked', unlock_keyring: () => 'stored' });
    for (const name of [/OpenCode Go/, /General/, /OpenCode Go/, /General/, /OpenCode Zen/]) {
      fireEvent.click(screen.getByRole('tab', { name }));
      await settled();
      if (String(name) !== String(/General/)) expect(keyStateLine()).toBe('状態: キーリングがロックされています');
    }
    // Zen and Go share the key box; each way back from General reads again.
    expect(count(bridge, 'api_key_stored')).toBe(3);
    expect(count(bridge, 'unlock_keyring')).toBe(0);
  });

  it('the unlock button asks once a click, and the state follows its answer', async () => {
    let answer: SecretState = 'locked';
    const bridge = await openZenTab({ api_key_stored: () => 'locked', unlock_keyring: () => answer });
    fireEvent.click(screen.getByText('ロックを解除'));
    await settled();
    expect(count(bridge, 'unlock_keyring')).toBe(1);
    expect(screen.getByText('キーリングのロックは解除されませんでした。')).toBeTruthy();
    answer = 'stored';
    fireEvent.click(screen.getByText('ロックを解除'));
    await settled();
    expect(count(bridge, 'unlock_keyring')).toBe(2);
    expect(keyStateLine()).toBe('状態: 登録済み ✓');
    // The chat may have its client now.
    expect(count(bridge, 'api_key_registered')).toBeGreaterThan(0);
  });
});

describe('a failed save', () => {
  it.each<[string, { error: string; code: string }, SecretState, string]>([
    [
      'the keyring stayed locked',
      { error: "Couldn't access platform secure storage: Cannot create an item in a locked collection", code: 'fault' },
      'locked',
      '保存できませんでした: キーリングがロックされています。ロックを解除してからもう一度お試しください。',
    ],
    [
      'no Secret Service',
      {
        error: "Couldn't access platform secure storage: The name org.freedesktop.secrets was not provided",
        code: 'fault',
      },
      'no_service',
      '保存できませんでした: キーリング（Secret Service）が見つかりません。gnome-keyring などのキーリングを起動してください。',
    ],
    [
      'another failure of the keyring',
      { error: 'Platform secure storage failure: boom', code: 'fault' },
      'absent',
      '保存に失敗しました: Platform secure storage failure: boom',
    ],
    [
      'a key over the limits',
      { error: "Attribute 'password encoded as UTF-16' is longer than platform limit of 2560 chars", code: 'refused' },
      'absent',
      '保存に失敗しました。キーを確認してください。',
    ],
  ])('when %s says why', async (_name, failure, state, text) => {
    await openZenTab({
      api_key_stored: () => state,
      save_api_key: () => {
        throw failure;
      },
    });
    await typeKeyAndSave();
    expect(document.querySelector('.test-result')?.textContent).toBe(text);
  });
});
