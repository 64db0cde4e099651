// The MCP server list: each server's status, approval and ON/OFF switches, and the form. In the
// project scope every change is saved at once.
import { useEffect, useState } from 'preact/hooks';
import { storeMcpSecrets, testMcpServer, watchMcpStatuses } from '../../app/environment';
import { emptyMcpForm, mcpDotState, mcpFormFrom, mcpStatusText, type McpServerConfig } from '../../logic/environment';
import { useStore } from '../../store/store';
import type { PanelProps } from './panelTypes';
import { McpServerForm } from './McpServerForm';

export function McpServerSettings({ value, edit, scope, saveNow }: PanelProps) {
  const servers = (value.mcp_servers ?? []) as McpServerConfig[];
  const statuses = useStore((s) => s.settingsPanels.mcpStatuses);
  const [form, setForm] = useState<{ editing: McpServerConfig | null } | null>(null);

  useEffect(() => watchMcpStatuses(scope), [scope]);

  const change = async (list: McpServerConfig[]): Promise<string | null> => {
    if (scope === 'project' && saveNow) return saveNow({ mcp_servers: list });
    edit({ mcp_servers: list });
    return null;
  };
  const replace = (id: string, patch: Partial<McpServerConfig>) =>
    void change(servers.map((s) => (s.id === id ? { ...s, ...patch } : s)));

  const save = async (record: McpServerConfig, removed: string[], secrets: { key: string; value: string }[]) => {
    const stored = await storeMcpSecrets(record.id, removed, secrets);
    if (stored) return stored;
    const editing = form?.editing;
    const list = editing ? servers.map((s) => (s.id === editing.id ? record : s)) : [...servers, record];
    const failure = await change(list);
    if (!failure) setForm(null);
    return failure;
  };

  return (
    <div>
      {scope === 'global' && (
        <>
          <p class="settings-note">
            ここのMCPサーバーは全プロジェクト共通です。プロジェクトごとの上書きは 設定 → 「プロジェクト設定」→
            対象プロジェクト → 「MCPサーバー」 （プロジェクトルートの settings.local.json）にあります。
          </p>
          <p class="settings-note">
            プロジェクト側の設定は、ここへの追加（新しいid）または置き換え（同じid）として効きます。
            削除はできないため、ここのサーバーを特定のプロジェクトでだけ止めるには、
            同じidをそのプロジェクトでOFFにして登録します。
          </p>
        </>
      )}
      <p class="settings-note">
        ローカルのstdio MCPサーバーを登録します。ONのサーバーは「適用」後に起動します。
        「全許可」にするとそのサーバーの全ツールが承認なしで実行されます。
      </p>
      <button type="button" onClick={() => setForm({ editing: null })}>
        ＋ サーバーを追加
      </button>
      {servers.length === 0 && <p>MCPサーバーはまだ登録されていません。</p>}
      {servers.map((s) => {
        const status = statuses[s.id];
        return (
          <div key={s.id} class="mcp-card" data-server={s.id}>
            <span class={`status-dot ${mcpDotState(s, status)}`} />
            <strong>{s.name}</strong>
            <code>{[s.command, ...(s.args ?? [])].join(' ')}</code>
            <span class="mcp-status">{mcpStatusText(s, status)}</span>
            {s.enabled && status?.error && <p class="settings-error">{status.error}</p>}
            <button
              type="button"
              aria-pressed={s.skip_approval_all}
              onClick={() => replace(s.id, { skip_approval_all: !s.skip_approval_all })}
            >
              {s.skip_approval_all ? '全許可' : '要承認'}
            </button>
            <button type="button" aria-pressed={s.enabled} onClick={() => replace(s.id, { enabled: !s.enabled })}>
              {s.enabled ? 'ON' : 'OFF'}
            </button>
            <button type="button" onClick={() => setForm({ editing: s })}>
              編集
            </button>
            <button type="button" onClick={() => void change(servers.filter((x) => x.id !== s.id))}>
              削除
            </button>
          </div>
        );
      })}
      {form && (
        <McpServerForm
          editing={form.editing}
          initial={form.editing ? mcpFormFrom(form.editing) : emptyMcpForm()}
          usedIds={servers.map((s) => s.id)}
          onSave={save}
          onTest={testMcpServer}
          onClose={() => setForm(null)}
        />
      )}
    </div>
  );
}
