// @vitest-environment jsdom
// The wizard's finish with a local server: with no model chosen, the provider's default
// (llama3.2) is not kept when the server's list lacks it; the server's first model is taken.
import { fireEvent, render, screen } from '@testing-library/preact';
import { describe, expect, it } from 'vitest';
import { setBridge } from '../src/bridge';
import { SetupWizard } from '../src/components/SetupWizard';
import { modelAfterSetup } from '../src/logic/setupWizard';
import { initialSettings } from '../src/store/initial';
import { type UiStore } from '../src/store/store';
import { settled, isolatePageTests } from './dom';
import { fakeBridge } from './fakeBridge';

let store: UiStore;

isolatePageTests((s) => (store = s));

describe('the model after the wizard', () => {
  it.each([
    ['', 'llama3.2', ['qwen3', 'gemma3'], 'qwen3'],
    ['  ', 'llama3.2', ['qwen3'], 'qwen3'],
    ['', 'llama3.2', ['gemma3', 'llama3.2'], null],
    // a model the user named, or a list the server did not give, is left alone
    ['mine', 'mine', ['qwen3'], null],
    ['', 'llama3.2', [], null],
  ])('model %j, in use %j, server list %j: %j', (model, current, available, taken) => {
    expect(modelAfterSetup({ model }, current, available)).toBe(taken);
  });

  it('takes the local server first model when it lacks the default', async () => {
    const bridge = fakeBridge({
      save_settings: () => null,
      current_model: () => 'llama3.2',
      list_models: () => ['qwen3', 'gemma3'],
      api_key_registered: () => true,
      api_key_stored: () => 'absent',
      set_model: () => null,
    });
    setBridge(bridge);
    store.dispatch('settingsSet', { ...initialSettings(), model: '', setup_completed: false });
    store.dispatch('builtinToolsSet', [{ name: 'read_file', description: 'r', default_skip_approval: true }]);
    render(<SetupWizard />);
    fireEvent.click(screen.getByText(/ローカルLLM/));
    fireEvent.click(screen.getByText('次へ'));
    fireEvent.click(screen.getByText('次へ'));
    fireEvent.click(screen.getByText('チャットのみ'));
    fireEvent.click(screen.getByText('始める'));
    await settled();
    await settled();
    expect(bridge.calls.filter((c) => c.name === 'set_model').map((c) => c.args)).toEqual([{ model: 'qwen3' }]);
    expect(store.get().models.current).toBe('qwen3');
    expect(store.get().settings.model).toBe('qwen3');
    expect(store.get().ui.view).toBe('chat');
  });
});

describe("the wizard's key box", () => {
  it('keeps the key and says why a save failed; a save that takes it clears both', async () => {
    let refuse = true;
    setBridge(
      fakeBridge({
        api_key_registered: () => false,
        api_key_stored: () => 'absent',
        save_api_key: () => {
          if (refuse) throw { error: 'Platform secure storage failure: boom', code: 'fault' };
          return null;
        },
      }),
    );
    store.dispatch('settingsSet', { ...initialSettings(), provider: 'opencode_zen', setup_completed: false });
    render(<SetupWizard />);
    const field = screen.getByPlaceholderText('API キーを入力') as HTMLInputElement;
    fireEvent.input(field, { target: { value: 'sk-new' } });
    fireEvent.click(screen.getByText('キーを登録'));
    await settled();
    expect(document.querySelector('.wizard-key .settings-error')?.textContent).toBe(
      '保存に失敗しました: Platform secure storage failure: boom',
    );
    expect(field.value).toBe('sk-new');
    refuse = false;
    fireEvent.click(screen.getByText('キーを登録'));
    await settled();
    expect(document.querySelector('.wizard-key .settings-error')).toBeNull();
    expect(field.value).toBe('');
    expect(document.querySelector('.key-state')?.textContent).toBe('状態: 登録済み ✓');
  });
});
