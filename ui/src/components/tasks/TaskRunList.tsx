// The runs of the open task.
import { openRunSession } from '../../app/lists';
import { useStore } from '../../store/store';

export function TaskRunList({ taskId }: { taskId: string }) {
  const runs = useStore((s) => s.tasks.runsById[taskId]);
  if (!runs) return <p class="muted">読み込み中…</p>;
  if (runs.length === 0) return <p class="muted">まだ実行されていません。</p>;
  return (
    <ul class="run-list">
      {runs.map((r) => (
        <li key={r.id} class={`run-row ${r.status}`}>
          <span class="run-start">{r.started_at}</span> <span class="run-status">{r.status}</span>
          {r.conversation_id && (
            <button type="button" class="link-button" onClick={() => void openRunSession(r.conversation_id!)}>
              セッションを開く
            </button>
          )}
          {r.output && <pre class="run-output">{r.output}</pre>}
        </li>
      ))}
    </ul>
  );
}
