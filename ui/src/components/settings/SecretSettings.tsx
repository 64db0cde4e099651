// The secret panel: the keyring's key names for the scope, and storing or removing a secret.
import { useEffect, useState } from 'preact/hooks';
import { deleteSecret, openSecretsPanel, saveSecret } from '../../app/settingsPanels';
import { withSecretKey } from '../../logic/settingsScreen';
import { useStore } from '../../store/store';
import type { PanelProps } from './panelTypes';

// Secrets act at once; the key list in the working copy follows so Apply does not undo them.
export function SecretSettings({ value, edit, scope, projectId }: PanelProps) {
  const field = scope === 'global' ? 'global_secret_keys' : 'secret_keys';
  const keys = (value[field] as string[] | undefined) ?? [];
  const [key, setKey] = useState('');
  const [secret, setSecret] = useState('');
  const message = useStore((s) => s.settingsPanels.secretMessage);
  useEffect(openSecretsPanel, []);
  const target = scope === 'global' ? null : projectId;
  const save = async () => {
    const k = key.trim();
    if (!(await saveSecret(target, k, secret))) return;
    edit({ [field]: withSecretKey(keys, k) });
    setKey('');
    setSecret('');
  };
  const remove = async (k: string) => {
    if (await deleteSecret(target, k)) edit({ [field]: keys.filter((x) => x !== k) });
  };
  return (
    <div>
      <p class="settings-note">
        シークレットは OS の資格情報（keyring）に安全に保存されます。 MCP サーバーや exec ツールの env に $KEY
        と書くと値が注入されます。
        {scope === 'project' &&
          ' このプロジェクトのセッションでのみ参照でき、グローバルと同名ならこちらが優先されます。'}
      </p>
      {keys.length === 0 ? (
        <p>シークレットが登録されていません。</p>
      ) : (
        <table class="settings-table secret-keys">
          <thead>
            <tr>
              <th>キー名</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {keys.map((k) => (
              <tr key={k}>
                <td>
                  <code>{k}</code>
                </td>
                <td>
                  <button type="button" onClick={() => void remove(k)}>
                    削除
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <h4>シークレットを追加</h4>
      <input placeholder="キー名（例: IMAP_PASS）" value={key} onInput={(e) => setKey(e.currentTarget.value)} />
      <input type="password" placeholder="値" value={secret} onInput={(e) => setSecret(e.currentTarget.value)} />
      <button type="button" disabled={key.trim() === '' || secret === ''} onClick={() => void save()}>
        保存
      </button>
      <p class="settings-hint">
        既存のキーを指定すると上書きされます。値は表示されません（keyring で管理）。 🔒
        「保存」を押すと即座に反映されます（画面下部の適用/キャンセルとは独立）。
      </p>
      {message && <p class="settings-message">{message}</p>}
    </div>
  );
}
