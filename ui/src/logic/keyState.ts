// The API key's state as the key boxes show it, and why a change of the key failed. The state
// comes of a read that never shows the keyring's password prompt; only the unlock button does.
import type { SecretState } from '../generated/wire';

export const kKeyStateText: Record<SecretState, string> = {
  stored: '登録済み ✓',
  absent: '未登録',
  locked: 'キーリングがロックされています',
  no_service: 'キーリング（Secret Service）が見つかりません',
  unreadable: 'キーリングを読めません',
};
// Until the keyring has answered.
export const kKeyStateUnknown = '確認中…';

export const kUnlockKeyring = 'ロックを解除';
export const kStillLocked = 'キーリングのロックは解除されませんでした。';

// A key the keyring's limits refuse: the key is at fault.
export const kKeySaveRefused = '保存に失敗しました。キーを確認してください。';

// The start's banner when the keyring did not give the key, by the state read after it (null:
// none could be read). The keyring's own text is the library's English and stays in the log.
export function keyringBannerText(state: SecretState | null): string {
  if (state === 'locked')
    return 'キーリングがロックされているため API キーを読めませんでした（パスワードの入力が取り消されました）。設定 → AI・モデル の「ロックを解除」で読み直せます。';
  if (state === 'no_service')
    return 'キーリング（Secret Service）が見つからないため API キーを読めませんでした。gnome-keyring などのキーリングを起動してください。';
  return 'キーリングから API キーを読めませんでした。設定 → AI・モデル でキーの状態を確認してください。';
}

export function keyStateText(state: SecretState | null): string {
  return state === null ? kKeyStateUnknown : kKeyStateText[state];
}

// A save or a removal the keyring refused: the state read after it says why; `error` is the
// keyring's own text, shown when the state does not explain it.
export function keyringFailureText(action: '保存' | '削除', state: SecretState | null, error: string): string {
  if (state === 'locked')
    return `${action}できませんでした: キーリングがロックされています。ロックを解除してからもう一度お試しください。`;
  if (state === 'no_service')
    return `${action}できませんでした: キーリング（Secret Service）が見つかりません。gnome-keyring などのキーリングを起動してください。`;
  return `${action}に失敗しました: ${error}`;
}
