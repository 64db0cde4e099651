// The form that registers or edits one MCP server, with its connection test. Keyring changes
// (moved env values, removed or typed secrets) are stored when the form is saved.
import { useState } from 'preact/hooks';
import type { McpTestResult } from '../../app/environment';
import { chooseFolder } from '../../app/settings';
import {
  mcpIdFrom,
  mcpRecordFromForm,
  mcpStatusText,
  moveEnvToSecret,
  secretEnvSuggestions,
  type McpForm,
  type McpServerConfig,
} from '../../logic/environment';

function McpTestLine({ result }: { result: McpTestResult }) {
  const { status, error } = result;
  const failed = error != null;
  return (
    <div
      class={failed ? 'mcp-test-result settings-error' : 'mcp-test-result settings-message'}
      role="status"
      data-failed={failed ? '1' : '0'}
    >
      {status && <span class={`status-dot ${status.state}`} />}
      {status && <span class="mcp-status">{mcpStatusText({ enabled: true } as McpServerConfig, status)}</span>}
      {error && <p>{error}</p>}
    </div>
  );
}

export function McpServerForm({
  editing,
  initial,
  usedIds,
  onSave,
  onTest,
  onClose,
}: {
  editing: McpServerConfig | null;
  initial: McpForm;
  usedIds: string[];
  onSave: (
    record: McpServerConfig,
    removedSecrets: string[],
    secrets: { key: string; value: string }[],
  ) => Promise<string | null>;
  onTest: (record: McpServerConfig) => Promise<McpTestResult>;
  onClose: () => void;
}) {
  const [form, setForm] = useState<McpForm>(initial);
  const [secretValue, setSecretValue] = useState('');
  // Env values moved to the keyring by the hint, stored when the form is saved.
  const [moved, setMoved] = useState<Record<string, string>>({});
  const [removed, setRemoved] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [testing, setTesting] = useState(false);
  const [tested, setTested] = useState<McpTestResult | null>(null);
  const set = (patch: Partial<McpForm>) => setForm((f) => ({ ...f, ...patch }));
  const build = () => mcpRecordFromForm(form, editing?.id ?? null, usedIds);
  const save = async () => {
    const built = build();
    if (!built.ok) return setError(built.error);
    const key = form.pendingSecretKey.trim();
    const secrets = Object.entries(moved).map(([k, value]) => ({ key: k, value }));
    if (key !== '' && secretValue !== '') secrets.push({ key, value: secretValue });
    const failure = await onSave(built.record, removed, secrets);
    if (failure) setError(failure);
  };
  const test = async () => {
    const built = build();
    if (!built.ok) return setError(built.error);
    setError(null);
    setTested(null);
    setTesting(true);
    setTested(await onTest(built.record));
    setTesting(false);
  };
  const pickCwd = async () => {
    const path = await chooseFolder('作業場所を選択');
    if (path) set({ cwd: path });
  };
  const verb = editing ? '更新' : '追加';
  return (
    <div
      class="settings-dialog mcp-form"
      role="dialog"
      aria-label={editing ? 'MCPサーバーを編集' : 'MCPサーバーを登録'}
    >
      <h3>{editing ? 'MCPサーバーを編集' : 'MCPサーバーを登録'}</h3>
      <label>
        表示名 *
        <input placeholder="例: Codex" value={form.name} onInput={(e) => set({ name: e.currentTarget.value })} />
      </label>
      {!editing && (
        <label>
          ID
          <input
            placeholder={mcpIdFrom(form.name)}
            value={form.id}
            onInput={(e) => set({ id: e.currentTarget.value })}
          />
        </label>
      )}
      <label>
        コマンド *
        <input placeholder="例: codex" value={form.command} onInput={(e) => set({ command: e.currentTarget.value })} />
      </label>
      <label>
        引数
        <textarea value={form.args} onInput={(e) => set({ args: e.currentTarget.value })} />
      </label>
      <label>
        環境変数
        <textarea value={form.env} onInput={(e) => set({ env: e.currentTarget.value })} />
      </label>
      {secretEnvSuggestions(form).map(({ name, value }) => (
        <p key={name} class="settings-hint secret-suggestion">
          「{name}」は鍵のような値です。環境変数は設定ファイルに平文で保存されます。
          <button
            type="button"
            onClick={() => {
              setForm((f) => moveEnvToSecret(f, name));
              setMoved((m) => ({ ...m, [name]: value }));
              setRemoved((r) => r.filter((x) => x !== name));
            }}
          >
            シークレット（keyring）に移す
          </button>
        </p>
      ))}
      <div class="secret-tags">
        シークレット
        {form.secretEnv.map((k) => (
          <span key={k} class="tag">
            {k}
            <button
              type="button"
              onClick={() => {
                set({ secretEnv: form.secretEnv.filter((x) => x !== k) });
                setRemoved((r) => [...r, k]);
                setMoved((m) => Object.fromEntries(Object.entries(m).filter(([x]) => x !== k)));
              }}
            >
              ×
            </button>
          </span>
        ))}
        <input
          placeholder="KEY名"
          value={form.pendingSecretKey}
          onInput={(e) => set({ pendingSecretKey: e.currentTarget.value })}
        />
        <input
          type="password"
          placeholder="値（保存後にkeyringへ）"
          value={secretValue}
          onInput={(e) => setSecretValue(e.currentTarget.value)}
        />
        <p class="settings-hint">
          🔒 このフォームの「{verb}」を押すと keyring に即座に保存されます（画面下部の適用/キャンセルとは独立）。
        </p>
      </div>
      <label>
        作業場所
        <input placeholder="任意" value={form.cwd} onInput={(e) => set({ cwd: e.currentTarget.value })} />
        <button type="button" onClick={() => void pickCwd()}>
          選択
        </button>
      </label>
      <label>
        <input type="checkbox" checked={form.enabled} onChange={(e) => set({ enabled: e.currentTarget.checked })} />
        保存後にON
      </label>
      <label>
        <input
          type="checkbox"
          checked={form.skipApprovalAll}
          onChange={(e) => set({ skipApprovalAll: e.currentTarget.checked })}
        />
        全ツールの承認をスキップ
      </label>
      {error && <p class="settings-error">{error}</p>}
      {tested && <McpTestLine result={tested} />}
      <div class="dialog-buttons">
        <button type="button" onClick={onClose}>
          キャンセル
        </button>
        <button type="button" disabled={testing} onClick={() => void test()}>
          {testing ? '接続中…' : '接続テスト'}
        </button>
        <button
          type="button"
          disabled={form.name.trim() === '' || form.command.trim() === ''}
          onClick={() => void save()}
        >
          {verb}
        </button>
      </div>
      <p class="settings-hint">
        MCPサーバーはユーザー権限で動くローカルプログラムです。信頼できるコマンドだけを登録してください。
      </p>
    </div>
  );
}
