// The pre-use hook panel: the list of blocking patterns and the dialog that adds one.
import { useState } from 'preact/hooks';
import type { PanelProps } from './panelTypes';

interface Hook {
  regex: string;
  application: string;
}

export function HookSettings({ value, edit }: PanelProps) {
  const hooks = (value.pre_use_hooks ?? []) as Hook[];
  const [adding, setAdding] = useState(false);
  const [regex, setRegex] = useState('');
  const [application, setApplication] = useState('deny');
  return (
    <div>
      <p class="settings-note">
        Pre-use hook はツール呼出全体を正規表現でマッチし、マッチした呼出をブロック（deny）します。呼出文字列は
        tool_name(args_json) の形式です。
      </p>
      {hooks.length === 0 ? (
        <p>フックはまだありません。「+ フック追加」から追加してください。</p>
      ) : (
        <table class="settings-table">
          <thead>
            <tr>
              <th>正規表現</th>
              <th>適用</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {hooks.map((h, i) => (
              <tr key={i}>
                <td>
                  <code>{h.regex}</code>
                </td>
                <td>{h.application}</td>
                <td>
                  <button type="button" onClick={() => edit({ pre_use_hooks: hooks.filter((_, j) => j !== i) })}>
                    削除
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <button type="button" onClick={() => setAdding(true)}>
        + フック追加
      </button>
      {adding && (
        <div class="settings-dialog" role="dialog" aria-label="新規フック">
          <h3>新規フック</h3>
          <label>
            正規表現 *
            <input placeholder="例: ^exec.*rm -rf" value={regex} onInput={(e) => setRegex(e.currentTarget.value)} />
          </label>
          <label>
            適用
            <select value={application} onChange={(e) => setApplication(e.currentTarget.value)}>
              <option value="deny">deny（ブロック）</option>
            </select>
          </label>
          <div class="dialog-buttons">
            <button
              type="button"
              disabled={regex.trim() === ''}
              onClick={() => {
                edit({ pre_use_hooks: [...hooks, { regex: regex.trim(), application }] });
                setRegex('');
                setAdding(false);
              }}
            >
              追加
            </button>
            <button type="button" onClick={() => setAdding(false)}>
              キャンセル
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
