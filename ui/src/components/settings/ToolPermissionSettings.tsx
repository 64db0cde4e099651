// The tool permission panel: OFF / ask / auto for each built-in and custom tool, and adding a custom tool.
import { useState } from 'preact/hooks';
import { customToolEntry, setToolState, toolState, type ToolState } from '../../logic/settingsScreen';
import { useStore } from '../../store/store';
import type { ToolSetting } from '../../store/types';
import type { PanelProps } from './panelTypes';

const kStates: [ToolState, string][] = [
  ['off', 'OFF'],
  ['ask', '承認要'],
  ['auto', '承認不要'],
];

function CustomToolDialog({ onAdd, onClose }: { onAdd: (t: ToolSetting) => void; onClose: () => void }) {
  const [form, setForm] = useState({ name: '', description: '', path: '', args: '', passArgs: false });
  const set = (patch: Partial<typeof form>) => setForm({ ...form, ...patch });
  const entry = customToolEntry(form);
  return (
    <div class="settings-dialog" role="dialog" aria-label="カスタムツール">
      <h3>カスタムツール</h3>
      <label>
        名前 *
        <input placeholder="例: ruff_check" value={form.name} onInput={(e) => set({ name: e.currentTarget.value })} />
      </label>
      <label>
        説明
        <input
          placeholder="例: Run ruff linter"
          value={form.description}
          onInput={(e) => set({ description: e.currentTarget.value })}
        />
      </label>
      <label>
        コマンドパス *
        <input placeholder="例: uv" value={form.path} onInput={(e) => set({ path: e.currentTarget.value })} />
      </label>
      <label>
        固定引数
        <input
          placeholder="例: run ruff check（スペース区切り）"
          value={form.args}
          onInput={(e) => set({ args: e.currentTarget.value })}
        />
      </label>
      <label>
        <input type="checkbox" checked={form.passArgs} onChange={(e) => set({ passArgs: e.currentTarget.checked })} />
        エージェントが追加引数を渡せる (pass_args)
      </label>
      <div class="dialog-buttons">
        <button type="button" disabled={!entry} onClick={() => entry && onAdd(entry)}>
          追加
        </button>
        <button type="button" onClick={onClose}>
          キャンセル
        </button>
      </div>
    </div>
  );
}

export function ToolPermissionSettings({ value, edit }: PanelProps) {
  const builtin = useStore((s) => s.builtinTools);
  const [adding, setAdding] = useState(false);
  const tools = value.tools ?? [];
  const builtinNames = new Set(builtin.map((t) => t.name));
  const rows = [
    ...builtin.map((t) => ({ name: t.name, description: t.description, custom: false })),
    ...tools
      .filter((t) => !builtinNames.has(t.name))
      .map((t) => ({ name: t.name, description: t.description ?? '', custom: true })),
  ];
  return (
    <div>
      <p class="settings-note">
        各ツールの権限を 3 状態（OFF / 承認要 / 承認不要）で制御します。 カスタムツールを追加すると、任意の CLI
        コマンドをエージェントから呼べるようになります。
      </p>
      {builtin.length === 0 && (
        <p class="settings-error">組込ツール一覧を取得できませんでした。アプリを再起動してください。</p>
      )}
      <table class="settings-table tool-table">
        <thead>
          <tr>
            <th>名前</th>
            <th>説明</th>
            <th>種別</th>
            <th>権限</th>
          </tr>
        </thead>
        <tbody>
          {rows.map((row) => {
            const state = toolState(tools, row.name);
            return (
              <tr key={row.name} data-tool={row.name}>
                <td>{row.name}</td>
                <td>{row.description}</td>
                <td>
                  <span class="badge">{row.custom ? 'カスタム' : '組込'}</span>
                </td>
                <td class="tri-state">
                  {kStates.map(([id, text]) => (
                    <button
                      key={id}
                      type="button"
                      aria-pressed={state === id}
                      class={state === id ? 'active' : ''}
                      onClick={() => edit(setToolState(value.tools ?? [], row, id))}
                    >
                      {text}
                    </button>
                  ))}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <button type="button" onClick={() => setAdding(true)}>
        + カスタムツール追加
      </button>
      {adding && (
        <CustomToolDialog
          onClose={() => setAdding(false)}
          onAdd={(t) => {
            edit({ tools: [...(value.tools ?? []), t], tools_configured: true });
            setAdding(false);
          }}
        />
      )}
    </div>
  );
}
