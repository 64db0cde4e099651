// Moves a session into a project, to another one, or out of its project.
import { useEffect, useRef, useState } from 'preact/hooks';
import { moveToProject } from '../app/lists';
import { useStore } from '../store/store';
import type { SessionView } from '../store/types';

export function MoveToProjectDialog({ session, onClose }: { session: SessionView; onClose: () => void }) {
  const ids = useStore((s) => s.projects.allIds);
  const byId = useStore((s) => s.projects.byId);
  const [query, setQuery] = useState('');
  const field = useRef<HTMLInputElement>(null);
  useEffect(() => field.current?.focus(), []);
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && onClose();
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onClose]);

  const q = query.trim().toLowerCase();
  const matches = ids.map((id) => byId[id]).filter((p) => p && p.name.toLowerCase().includes(q));
  const choose = async (projectId: string | null) => {
    onClose();
    await moveToProject(session.id, projectId);
  };
  const title = session.projectId ? 'プロジェクトを変更' : 'プロジェクトに追加';

  return (
    <div class="modal-backdrop" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div class="modal move-dialog" role="dialog" aria-label={title}>
        <h2>{title}</h2>
        <input
          ref={field}
          type="search"
          placeholder="プロジェクト名で検索…"
          value={query}
          onInput={(e) => setQuery((e.target as HTMLInputElement).value)}
          onKeyDown={(e) => {
            const first = matches.find((p) => p.id !== session.projectId);
            if (e.key === 'Enter' && first) void choose(first.id);
          }}
        />
        {session.projectId && (
          <button type="button" onClick={() => void choose(null)}>
            プロジェクトから外す
          </button>
        )}
        {matches.length === 0 ? (
          <p class="muted">該当するプロジェクトがありません</p>
        ) : (
          <ul class="project-choices">
            {matches.map((p) => (
              <li key={p.id}>
                <button type="button" disabled={p.id === session.projectId} onClick={() => void choose(p.id)}>
                  {p.id === session.projectId ? '✓ ' : ''}
                  {p.name}
                </button>
              </li>
            ))}
          </ul>
        )}
      </div>
    </div>
  );
}
