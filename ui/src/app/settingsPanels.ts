// The settings panels' reads and the commands that act at once: fonts, work folders, secrets,
// the API key and the keyring's unlock, the connection test and the context window. Results and their texts land in the
// `settingsPanels` slice.
import { call } from '../bridge';
import type { SecretState } from '../generated/wire';
import { kKeySaveRefused, keyringFailureText, kStillLocked } from '../logic/keyState';
import { connectionFailureText, connectionTestArgs } from '../logic/settingsScreen';
import { dispatch, reads, store } from '../store/store';
import type { Settings, SettingsPanels } from '../store/types';

const panels = (patch: Partial<SettingsPanels>) => dispatch('settingsPanelsSet', patch);

export async function loadFonts(): Promise<void> {
  const r = await call('list_fonts');
  if (r.ok) panels({ fonts: r.value ?? [] });
}

// Reveal a work folder or open a terminal there; the failure text stays until the next try.
export async function runOnWorkRoot(
  command: 'reveal_path' | 'open_terminal',
  path: string,
  failure: string,
): Promise<void> {
  const r = await call(command, { path });
  panels({ workRootsError: r.ok ? null : failure });
}

export function openWorkRootsPanel(): void {
  panels({ workRootsError: null });
}

export function openSecretsPanel(): void {
  panels({ secretMessage: null });
}

// Secrets act at once; answers true once stored, so the caller's key list follows.
export async function saveSecret(projectId: string | null, key: string, value: string): Promise<boolean> {
  if (key === '' || value === '') {
    panels({ secretMessage: 'キーと値を両方入力してください。' });
    return false;
  }
  const r = await call('set_secret', { projectId, key, value });
  if (!r.ok) {
    panels({ secretMessage: `保存に失敗しました: ${r.error}` });
    return false;
  }
  panels({ secretMessage: `"${key}" を保存しました。` });
  return true;
}

export async function deleteSecret(projectId: string | null, key: string): Promise<boolean> {
  const r = await call('delete_secret', { projectId, key });
  if (!r.ok) {
    panels({ secretMessage: `削除に失敗しました: ${r.error}` });
    return false;
  }
  panels({ secretMessage: `"${key}" を削除しました。` });
  return true;
}

// The banner follows the chat's readiness, which a new key can change.
async function refreshChatReady(): Promise<void> {
  const r = await call('api_key_registered');
  if (r.ok) dispatch('setChatReady', r.value === true);
}

// Whether the key itself is in the credential store (the chat's readiness is not it: a provider
// that sends no key is ready without one), or why that cannot be known. Unknown until the answer
// comes. Asked at every visit of a key box: it never prompts.
export async function loadKeyState(): Promise<void> {
  const current = reads.begin('keyState');
  panels({ keyState: null, keyMessage: null });
  const r = await call('api_key_stored');
  if (current() && r.ok) {
    panels({ keyState: r.value });
    bannerFollows(r.value);
  }
}

export function setKeyState(state: SecretState): void {
  reads.drop('keyState');
  panels({ keyState: state });
  bannerFollows(state);
}

// The start's banner names the key's state. A keyring that answers now (unlocked, or its key
// cleared) is read again for it; that read cannot prompt, the keyring being open.
function bannerFollows(state: SecretState): void {
  const { keyringError, chatReady } = store.get().models;
  if (state !== 'stored' && state !== 'absent') return;
  if (keyringError !== null || (state === 'stored' && !chatReady)) void refreshChatReady();
}

// The failure of a change the keyring refused, said by the state read after it.
async function keyringFailure(action: '保存' | '削除', failure: { error: string; code?: string }): Promise<string> {
  if (action === '保存' && failure.code === 'refused') return kKeySaveRefused;
  const r = await call('api_key_stored');
  if (r.ok) setKeyState(r.value);
  return keyringFailureText(action, r.ok ? r.value : null, failure.error);
}

// The user's unlock: the keyring's one password prompt. Answers the text to show when the
// keyring stays locked or cannot be asked, else null.
export async function unlockKeyring(): Promise<string | null> {
  const r = await call('unlock_keyring');
  if (!r.ok) return `ロックを解除できませんでした: ${r.error}`;
  setKeyState(r.value);
  if (r.value === 'locked') return kStillLocked;
  return null;
}

export async function saveApiKey(key: string): Promise<boolean> {
  const failure = await storeApiKey(key);
  if (failure !== null) {
    panels({ keyMessage: { text: failure, failed: true } });
    return false;
  }
  dropConnectionResult();
  void refreshChatReady();
  panels({ keyMessage: { text: '保存しました', failed: false } });
  return true;
}

// The first-run wizard's key box: it shows its own failure text (the answer; null once stored),
// and clears once the chat's readiness is read again.
export async function saveSetupKey(key: string): Promise<string | null> {
  const failure = await storeApiKey(key);
  if (failure === null) await refreshChatReady();
  return failure;
}

// The key saved, trimmed: null, or why the keyring did not take it.
async function storeApiKey(key: string): Promise<string | null> {
  const r = await call('save_api_key', { key: key.trim() });
  if (!r.ok) return keyringFailure('保存', r);
  setKeyState('stored');
  return null;
}

export async function clearApiKey(): Promise<void> {
  const r = await call('clear_api_key');
  if (!r.ok) return panels({ keyMessage: { text: await keyringFailure('削除', r), failed: true } });
  setKeyState('absent');
  dropConnectionResult();
  void refreshChatReady();
  panels({ keyMessage: { text: '削除しました', failed: false } });
}

// A test's answer that comes after the tab or the key changed is dropped: it tested something
// no longer shown.
export function resetConnectionTest(): void {
  reads.drop('connectionTest');
  panels({ connection: { fetched: null, testing: false, result: null } });
}

// The key changed: an earlier test's result no longer holds; the fetched list stays.
function dropConnectionResult(): void {
  reads.drop('connectionTest');
  const { connection } = store.get().settingsPanels;
  panels({ connection: { ...connection, testing: false, result: null } });
}

// A model list fetched for one provider does not stand for another.
export function dropFetchedModels(): void {
  const { connection } = store.get().settingsPanels;
  if (connection.fetched !== null) panels({ connection: { ...connection, fetched: null } });
}

export interface ConnectionTestOptions {
  // Whether the fetched list fills the model selectors (false for a provider not in use).
  fillList: boolean;
  // Whether the shown tab has the key field, for the text of a missing key.
  keyHere: boolean;
}

export async function testConnection(
  value: Pick<Settings, 'provider' | 'base_url' | 'requires_auth' | 'model'>,
  options: ConnectionTestOptions = { fillList: true, keyHere: false },
): Promise<void> {
  const current = reads.begin('connectionTest');
  const at = () => store.get().settingsPanels.connection;
  panels({ connection: { ...at(), testing: true } });
  const r = await call('test_connection', connectionTestArgs(value));
  if (!current()) return;
  if (r.ok) {
    const list = r.value ?? [];
    panels({
      connection: {
        fetched: options.fillList ? list : at().fetched,
        testing: false,
        result: { text: `接続OK — ${list.length}モデル検出`, failed: false },
      },
    });
  } else {
    panels({
      connection: {
        ...at(),
        testing: false,
        result: { text: connectionFailureText(r.error, options.keyHere), failed: true },
      },
    });
  }
}

// The window in force for a model; an answer for a model no longer shown is dropped.
export async function loadContextWindow(model: string): Promise<void> {
  panels({ contextWindow: { model, tokens: null } });
  if (!model) return;
  const r = await call('get_context_window', { model });
  if (r.ok && store.get().settingsPanels.contextWindow.model === model)
    panels({ contextWindow: { model, tokens: r.value ?? null } });
}
