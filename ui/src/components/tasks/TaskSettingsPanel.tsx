// A task's own settings: its model and the tools it may run without approval.
import { useEffect } from 'preact/hooks';
import { loadTaskSettings, saveTaskSetting } from '../../app/lists';
import type { BuiltinToolInfo } from '../../generated/wire';
import { modelLabel } from '../../logic/models';
import { useStore } from '../../store/store';
import type { TaskLocalSettings, ToolSetting } from '../../store/types';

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
  const view = useStore((s) => s.tasks.settings);
  const builtin = useStore((s) => s.builtinTools);
  const models = useStore((s) => s.models.available);
  const provider = useStore((s) => s.settings.provider);

  useEffect(() => {
    void loadTaskSettings(taskId);
  }, [taskId]);

  // Until the effect has run for a newly chosen task, the slice still holds the last one's.
  const shown = view.taskId === taskId ? view : null;
  if (shown?.error != null) return <p class="error-text">{shown.error}</p>;
  const state = shown?.local;
  if (!state) return <p class="muted">読み込み中…</p>;
  const message = shown?.message;

  const save = (key: string, value: unknown) => saveTaskSetting(taskId, key, value);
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
