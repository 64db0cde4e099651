// The task screen: one task's header, switch, settings and runs, or the creation form.
import { useEffect, useState } from 'preact/hooks';
import { createTask, deleteTask, loadTaskRuns, setTaskEnabled } from '../../app/lists';
import { createTaskArgs, scheduleText } from '../../logic/schedule';
import { store, useStore } from '../../store/store';
import { TaskForm } from './TaskForm';
import { TaskRunList } from './TaskRunList';
import { TaskSettingsPanel } from './TaskSettingsPanel';

function NewTask() {
  const [error, setError] = useState<string | null>(null);
  return (
    <div class="task-screen">
      <h2>タスクを作る</h2>
      {error && <p class="error-text">{error}</p>}
      <TaskForm
        onSubmit={async (values) => {
          setError(await createTask(createTaskArgs(values, store.get().projects.activeProjectId)));
        }}
      />
    </div>
  );
}

function TaskDetail({ taskId }: { taskId: string }) {
  const task = useStore((s) => s.tasks.byId[taskId]);
  useEffect(() => {
    void loadTaskRuns(taskId);
  }, [taskId]);
  if (!task) return null;
  return (
    <div class="task-screen">
      <header class="task-head">
        <h2>{task.title}</h2>
        <div class="schedule">{scheduleText(task)}</div>
        <div class="next-run">{task.next_run_at ? `次回 ${task.next_run_at}` : '予定なし'}</div>
      </header>
      <label>
        <input
          type="checkbox"
          checked={task.enabled}
          onChange={(e) => void setTaskEnabled(task, (e.target as HTMLInputElement).checked)}
        />
        有効
      </label>
      <section>
        <h3>設定</h3>
        <TaskSettingsPanel taskId={taskId} />
      </section>
      <section>
        <h3>ログ</h3>
        <TaskRunList taskId={taskId} />
      </section>
      <button type="button" class="danger" onClick={() => void deleteTask(taskId)}>
        このタスクを削除
      </button>
    </div>
  );
}

export function TaskScreen() {
  const activeId = useStore((s) => s.tasks.activeId);
  return activeId ? <TaskDetail key={activeId} taskId={activeId} /> : <NewTask key="new" />;
}
