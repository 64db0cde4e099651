// A task's own settings: its model and the tools it may run without approval.
import { useEffect, useState } from 'preact/hooks';
import { call } from '../../bridge';
import type { BuiltinToolInfo } from '../../generated/wire';
import { modelLabel } from '../../logic/models';
import { useStore } from '../../store/store';
import type { Settings, ToolSetting } from '../../store/types';

interface TaskLocalSettings {
  overrides: Record<string, unknown>;
  effective: Settings;
  path: string;
}

// The tool list in force for the task: its own when it has one, else the effective one.
export function taskTools(s: TaskLocalSettings): ToolSetting[] {
  const own = s.overrides.tools;
  if (Array.isArray(own)) return own as ToolSetting[];
  return Array.isArray(s.effective?.tools) ? s.effective.tools : [];
}

export function skipsApproval(tools: ToolSetting[], name: string): boolean {
  return tools.some((t) => t.name === name && t.skip_approval === true);
}

// Every built-in tool, in the built-in order, with only the ticked ones skipping approval.
export function toolsWithTicks(builtin: BuiltinToolInfo[], ticked: Set<string>): ToolSetting[] {
  return builtin.map((t) => ({ name: t.name, description: t.description, skip_approval: ticked.has(t.name) }));
}

export function TaskSettingsPanel({ taskId }: { taskId: string }) {
  const [state, setState] = useState<TaskLocalSettings | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  const builtin = useStore((s) => s.builtinTools);
  const models = useStore((s) => s.models.available);
  const provider = useStore((s) => s.settings.provider);

  useEffect(() => {
    setState(null);
    setError(null);
    setMessage(null);
    void call('get_task_local_settings', { taskId }).then((r) => {
      if (r.ok) setState(r.value);
      else setError(r.error);
    });
  }, [taskId]);

  if (error !== null) return <p class="error-text">{error}</p>;
  if (!state) return <p class="muted">読み込み中…</p>;

  const save = async (key: string, value: unknown) => {
    const overrides = { ...state.overrides, [key]: value };
    const r = await call('save_task_local_settings', { taskId, overrides });
    if (r.ok) {
      setState(r.value);
      setMessage(null);
    } else setMessage(r.error);
  };
  const tools = taskTools(state);
  const model = typeof state.overrides.model === 'string' ? state.overrides.model : '';

  return (
    <div class="task-settings">
      <label class="form-row">
        モデル
        <select value={model} onChange={(e) => void save('model', (e.target as HTMLSelectElement).value)}>
          <option value="">グローバル設定に従う</option>
          {models.map((m) => (
            <option key={m} value={m}>
              {modelLabel(state.effective?.provider ?? provider, m)}
            </option>
          ))}
        </select>
      </label>
      <fieldset class="form-row">
        <legend>承認なしで使うツール</legend>
        <p class="muted">無人で走るため、ここで許可していないツールは実行時に拒否されます。</p>
        {builtin.map((t) => (
          <label key={t.name} title={t.description}>
            <input
              type="checkbox"
              checked={skipsApproval(tools, t.name)}
              onChange={(e) => {
                const ticked = new Set(builtin.filter((b) => skipsApproval(tools, b.name)).map((b) => b.name));
                if ((e.target as HTMLInputElement).checked) ticked.add(t.name);
                else ticked.delete(t.name);
                void save('tools', toolsWithTicks(builtin, ticked));
              }}
            />
            {t.name}
          </label>
        ))}
      </fieldset>
      {message && <p class="error-text">{message}</p>}
      <p class="muted path">{state.path}</p>
    </div>
  );
}
