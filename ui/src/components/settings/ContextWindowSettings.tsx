// The context windows: the one in force for the model, and the per-model overrides.
import { useEffect, useState } from 'preact/hooks';
import { loadContextWindow } from '../../app/settingsPanels';
import { formatTokens, parseContextWindow } from '../../logic/settingsScreen';
import { useStore } from '../../store/store';
import type { PanelProps } from './panelTypes';

export function ContextWindowSettings({ value, edit }: PanelProps) {
  const model = value.model.trim();
  const inForce = useStore((s) =>
    s.settingsPanels.contextWindow.model === model ? s.settingsPanels.contextWindow.tokens : null,
  );
  const [text, setText] = useState('');
  const windows = value.context_windows ?? {};
  useEffect(() => {
    void loadContextWindow(model);
  }, [model]);
  const parsed = parseContextWindow(text);
  const entries = Object.entries(windows).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  return (
    <section class="context-windows">
      <h4>コンテキスト窓</h4>
      <p class="settings-note">
        会話の長さの表示と、窓に収まらない古いやり取りを依頼から外す目安に使います（分からないモデルでは外さずに送り、プロバイダが長すぎると断ったときだけ外して送り直します）。
      </p>
      <p>
        現在のモデル: <code>{model || '—'}</code>
      </p>
      <p>
        いま適用されている窓: {inForce != null ? formatTokens(inForce) : '不明（下で入力すると、この値が使われます）'}
      </p>
      <div class="field-row">
        <input type="number" placeholder="例: 40960" value={text} onInput={(e) => setText(e.currentTarget.value)} />
        <button
          type="button"
          disabled={!model || parsed == null}
          onClick={() => {
            if (parsed == null) return;
            edit({ context_windows: { ...windows, [model]: parsed } });
            setText('');
          }}
        >
          このモデルに設定
        </button>
      </div>
      <p class="settings-hint">値はモデルの提供元の説明（context length）で確認できます。</p>
      <h4>設定済みのモデル</h4>
      {entries.length === 0 ? (
        <p>まだありません（すべて自動で決まっています）。</p>
      ) : (
        <table class="settings-table">
          <thead>
            <tr>
              <th>モデル</th>
              <th>窓（トークン）</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {entries.map(([m, n]) => (
              <tr key={m}>
                <td>{m}</td>
                <td>{n.toLocaleString('en-US')}</td>
                <td>
                  <button
                    type="button"
                    onClick={() => {
                      const next = { ...windows };
                      delete next[m];
                      edit({ context_windows: next });
                    }}
                  >
                    削除
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}
