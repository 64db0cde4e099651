// The API key: whether one is stored, storing and removing it.
import { useEffect, useState } from 'preact/hooks';
import { clearApiKey, loadKeyStored, saveApiKey, setKeyStored } from '../../app/settingsPanels';
import { useStore } from '../../store/store';
import { ResultLine } from './ModelFields';

// Whether the key itself is in the credential store. The chat's readiness is not it: a provider
// that sends no key is ready without one. Null until the answer comes.
export function useKeyStored(): [boolean | null, (stored: boolean) => void] {
  const stored = useStore((s) => s.settingsPanels.keyStored);
  useEffect(() => {
    void loadKeyStored();
  }, []);
  return [stored, setKeyStored];
}

export function KeySection({ note }: { note: string[] }) {
  const [ready] = useKeyStored();
  const [key, setKey] = useState('');
  const message = useStore((s) => s.settingsPanels.keyMessage);
  const save = async () => {
    if (await saveApiKey(key)) setKey('');
  };
  return (
    <section>
      <h4>API キー（BYOK）</h4>
      <p class="key-state">状態: {ready ? '登録済み ✓' : '未登録'}</p>
      <div class="field-row">
        <input
          type="password"
          placeholder="API キーを入力"
          value={key}
          onInput={(e) => setKey(e.currentTarget.value)}
        />
        <button type="button" disabled={key.trim() === ''} onClick={() => void save()}>
          キーを登録
        </button>
        {ready && (
          <button type="button" onClick={() => void clearApiKey()}>
            削除
          </button>
        )}
      </div>
      {note.map((n) => (
        <p key={n} class="settings-hint">
          {n}
        </p>
      ))}
      {message && <ResultLine {...message} />}
    </section>
  );
}
