// The Tasks view of the left column.
import { scheduleText } from '../../logic/schedule';
import { dispatch, useStore } from '../../store/store';

export function TaskList() {
  const ids = useStore((s) => s.tasks.allIds);
  const byId = useStore((s) => s.tasks.byId);
  const activeId = useStore((s) => s.tasks.activeId);
  const screenOpen = useStore((s) => s.tasks.screenOpen);
  if (ids.length === 0) return <p class="muted empty">タスクがありません</p>;
  return (
    <ul class="task-list">
      {ids.map((id) => {
        const t = byId[id];
        const cls = ['task-row', screenOpen && id === activeId ? 'active' : '', t.enabled ? '' : 'disabled'].join(' ');
        return (
          <li key={id}>
            <div class={cls} onClick={() => dispatch('taskOpened', id)}>
              <span class="session-title">{t.title}</span>
              <span class="schedule muted">{scheduleText(t)}</span>
            </div>
          </li>
        );
      })}
    </ul>
  );
}
