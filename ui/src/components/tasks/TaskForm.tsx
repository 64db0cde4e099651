// The form of a new scheduled task; it always starts empty.
import { useState } from 'preact/hooks';
import { pickWorkFolder } from '../../app/shell';
import { emptyTaskForm, kWeekdays, taskFormError, type TaskFormValues } from '../../logic/schedule';

export function TaskForm({ onSubmit }: { onSubmit: (values: TaskFormValues) => Promise<void> }) {
  const [f, setF] = useState<TaskFormValues>(emptyTaskForm);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const set = <K extends keyof TaskFormValues>(key: K, value: TaskFormValues[K]) =>
    setF((old) => ({ ...old, [key]: value }));
  const value = (e: Event) => (e.target as HTMLInputElement).value;

  const submit = async (e: Event) => {
    e.preventDefault();
    const problem = taskFormError(f);
    setError(problem);
    if (problem) return;
    setBusy(true);
    await onSubmit(f);
    setBusy(false);
  };

  return (
    <form class="task-form" onSubmit={(e) => void submit(e)}>
      <label class="form-row">
        タスク名
        <input placeholder="朝の確認" value={f.title} onInput={(e) => set('title', value(e))} />
      </label>
      <fieldset class="form-row">
        <legend>実行方式</legend>
        <label>
          <input type="radio" name="kind" checked={f.kind === 'prompt'} onChange={() => set('kind', 'prompt')} />
          エージェントを起動（プロンプト）
        </label>
        <label>
          <input type="radio" name="kind" checked={f.kind === 'tool'} onChange={() => set('kind', 'tool')} />
          ツールを直に実行
        </label>
      </fieldset>
      <label class="form-row">
        繰り返し
        <select value={f.repeat} onChange={(e) => set('repeat', value(e) as TaskFormValues['repeat'])}>
          <option value="once">1 回だけ</option>
          <option value="hourly">毎時</option>
          <option value="daily">毎日</option>
          <option value="weekly">毎週</option>
        </select>
      </label>
      {f.repeat === 'weekly' && (
        <label class="form-row">
          曜日
          <select value={f.weekday} onChange={(e) => set('weekday', value(e))}>
            {kWeekdays.map(([code, label]) => (
              <option key={code} value={code}>
                {label}
              </option>
            ))}
          </select>
        </label>
      )}
      {f.repeat === 'once' ? (
        <label class="form-row">
          実行時刻
          <input type="datetime-local" value={f.runAt} onInput={(e) => set('runAt', value(e))} />
        </label>
      ) : (
        <label class="form-row">
          時刻
          <input type="time" value={f.time} onInput={(e) => set('time', value(e))} />
        </label>
      )}
      <label class="form-row">
        作業ディレクトリ
        <div class="row">
          <input placeholder="未指定（プロジェクトルート）" value={f.cwd} onInput={(e) => set('cwd', value(e))} />
          <button
            type="button"
            onClick={async () => {
              const path = await pickWorkFolder();
              if (path) set('cwd', path);
            }}
          >
            選択…
          </button>
        </div>
      </label>
      <label class="form-row">
        {f.kind === 'tool' ? 'ツール呼び出し（JSON）' : 'プロンプト'}
        <textarea
          rows={6}
          placeholder={
            f.kind === 'tool' ? '{"name":"exec","args":{"program":"git","args":["pull"]}}' : '昨日の issue をまとめて'
          }
          value={f.payload}
          onInput={(e) => set('payload', value(e))}
        />
      </label>
      {error && <p class="error-text">{error}</p>}
      <button type="submit" disabled={busy}>
        作成
      </button>
    </form>
  );
}
