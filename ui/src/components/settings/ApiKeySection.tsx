// The API key: whether one is stored (or why that is not known), storing and removing it, and the
// keyring's unlock.
import { useEffect, useState } from 'preact/hooks';
import { clearApiKey, loadKeyState, saveApiKey, unlockKeyring } from '../../app/settingsPanels';
import type { SecretState } from '../../generated/wire';
import { keyStateText, kUnlockKeyring } from '../../logic/keyState';
import { useStore } from '../../store/store';
import { ResultLine } from './ModelFields';

// Whether the key itself is in the credential store. The chat's readiness is not it: a provider
// that sends no key is ready without one. Null until the answer comes; read at every mount, which
// never shows the keyring's password prompt.
export function useKeyState(): SecretState | null {
  const state = useStore((s) => s.settingsPanels.keyState);
  useEffect(() => {
    void loadKeyState();
  }, []);
  return state;
}

// "状態: ..." and, while the keyring is locked, the button that asks for its password.
export function KeyStateLine({ state }: { state: SecretState | null }) {
  const [unlockFailure, setUnlockFailure] = useState<string | null>(null);
  const [unlocking, setUnlocking] = useState(false);
  const unlock = async () => {
    setUnlocking(true);
    setUnlockFailure(await unlockKeyring());
    setUnlocking(false);
  };
  return (
    <>
      <p class="key-state">
        状態: {keyStateText(state)}
        {state === 'locked' && (
          <button type="button" disabled={unlocking} onClick={() => void unlock()}>
            {kUnlockKeyring}
          </button>
        )}
      </p>
      {unlockFailure && <p class="settings-error">{unlockFailure}</p>}
    </>
  );
}

// The key field of both key boxes, the settings' and the first-run wizard's: `save` answers
// whether the key was taken, which empties the field; `clearable` adds the removal of a stored key.
export function KeyField({ save, clearable }: { save: (key: string) => Promise<boolean>; clearable: boolean }) {
  const state = useKeyState();
  const [key, setKey] = useState('');
  const submit = async () => {
    if (await save(key)) setKey('');
  };
  return (
    <>
      <KeyStateLine state={state} />
      <div class="field-row">
        <input
          type="password"
          placeholder="API キーを入力"
          value={key}
          onInput={(e) => setKey(e.currentTarget.value)}
        />
        <button type="button" disabled={key.trim() === ''} onClick={() => void submit()}>
          キーを登録
        </button>
        {clearable && state === 'stored' && (
          <button type="button" onClick={() => void clearApiKey()}>
            削除
          </button>
        )}
      </div>
    </>
  );
}

export function KeySection({ note }: { note: string[] }) {
  const message = useStore((s) => s.settingsPanels.keyMessage);
  return (
    <section>
      <h4>API キー（BYOK）</h4>
      <KeyField save={saveApiKey} clearable />
      {note.map((n) => (
        <p key={n} class="settings-hint">
          {n}
        </p>
      ))}
      {message && <ResultLine {...message} />}
    </section>
  );
}
