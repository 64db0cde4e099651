// The left column: the Sessions / Projects / Tasks selector, the lists, and the settings entry.
import { useEffect, useState } from 'preact/hooks';
import { openProject, reloadTasks } from '../app/lists';
import { selectSession } from '../app/session';
import { dispatch, useStore } from '../store/store';
import { ProjectList } from './ProjectList';
import { SessionList } from './SessionList';
import { TaskList } from './tasks/TaskList';
import { UpdateBadge } from './UpdateBadge';

type LeftView = 'sessions' | 'projects' | 'tasks';
const kViews: [LeftView, string][] = [
  ['sessions', 'Sessions'],
  ['projects', 'Projects'],
  ['tasks', 'Tasks'],
];

const asView = (v: string): LeftView => (v === 'projects' || v === 'tasks' ? v : 'sessions');

export function LeftPane() {
  const defaultView = useStore((s) => s.settings.default_left_view);
  const openProjectId = useStore((s) => s.projects.activeProjectId);
  const openProjectRow = useStore((s) => (openProjectId ? s.projects.byId[openProjectId] : undefined));
  // Follows the setting until the user picks a view.
  const [picked, setPicked] = useState<LeftView | null>(null);
  const [creatingProject, setCreatingProject] = useState(false);
  const view = picked ?? asView(defaultView);

  useEffect(() => {
    if (view === 'tasks') void reloadTasks();
  }, [view, openProjectId]);

  const choose = (next: LeftView) => {
    if (view === 'tasks' && next !== 'tasks') dispatch('taskScreenClosed');
    if (next === 'sessions' && openProjectId) void openProject(null);
    setPicked(next);
  };

  let plus: { title: string; run: () => void };
  if (view === 'tasks') plus = { title: '新規タスク', run: () => dispatch('taskOpened', null) };
  else if (view === 'sessions' || openProjectId)
    plus = { title: '新規セッション', run: () => void selectSession(null) };
  else plus = { title: '新規プロジェクト', run: () => setCreatingProject((on) => !on) };

  return (
    <nav class="left-pane">
      <div class="pane-head">
        <div class="view-selector" role="tablist">
          {kViews.map(([id, label]) => (
            <button
              key={id}
              type="button"
              role="tab"
              aria-selected={view === id}
              class={view === id ? 'selected' : ''}
              onClick={() => choose(id)}
            >
              {label}
            </button>
          ))}
        </div>
        <button type="button" title={plus.title} aria-label={plus.title} onClick={plus.run}>
          ＋
        </button>
        <button type="button" class="icon" title="一覧を閉じる" onClick={() => dispatch('toggleLeft')}>
          ‹
        </button>
      </div>
      <div class="pane-body">
        {view === 'sessions' && <SessionList />}
        {view === 'projects' &&
          (openProjectId ? (
            <>
              <div class="project-banner">
                <button
                  type="button"
                  class="icon"
                  title="プロジェクト一覧に戻る"
                  onClick={() => void openProject(null)}
                >
                  ←
                </button>
                <span>{openProjectRow?.name}</span>
              </div>
              <SessionList />
            </>
          ) : (
            <ProjectList creating={creatingProject} onCreatingDone={() => setCreatingProject(false)} />
          ))}
        {view === 'tasks' && <TaskList />}
      </div>
      <div class="pane-foot">
        <button type="button" onClick={() => dispatch('setView', 'settings')}>
          ⚙ 設定 <UpdateBadge />
        </button>
      </div>
    </nav>
  );
}
