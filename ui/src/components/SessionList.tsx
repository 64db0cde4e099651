// The session list: search, the task and archive filters, the fork tree, badges and renaming.
import { useEffect, useRef, useState } from 'preact/hooks';
import { exportArchive, refreshArchiveCount, reloadSessions, renameSession } from '../app/lists';
import { confirmBox } from '../app/confirm';
import { selectSession } from '../app/session';
import { kExportConfirm } from '../logic/archive';
import { archiveFilterShown, forkTree, indentPx, renameTarget, visibleSessions } from '../logic/sessionTree';
import { dispatch, store, useStore } from '../store/store';
import type { SessionView } from '../store/types';
import { SessionMenu } from './SessionMenu';

const kBadges: Record<string, string> = { streaming: '●', awaiting_approval: '◌', error: '!' };

function ArchiveExport({ count }: { count: number }) {
  const { running, result } = useStore((s) => s.archiveExport);
  // A result is shown where it was asked for: opening the archive again starts without one.
  useEffect(() => {
    if (!store.get().archiveExport.running) dispatch('archiveExportSet', { running: false, result: null });
  }, []);
  const run = async () => {
    if (!(await confirmBox(kExportConfirm))) return;
    await exportArchive();
  };
  return (
    <div class="archive-export">
      <button
        type="button"
        title="アーカイブを時期ごとの別ファイルへ移し、この DB の容量を返します"
        disabled={running || count === 0}
        onClick={() => void run()}
      >
        {running ? '書き出しています…' : `ファイルへ書き出す（${count}）`}
      </button>
      {result && <div class="export-result">{result}</div>}
    </div>
  );
}

function SessionRow({ session, depth, active }: { session: SessionView; depth: number; active: boolean }) {
  const [editing, setEditing] = useState(false);
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  const input = useRef<HTMLInputElement>(null);
  const done = useRef(false);

  useEffect(() => {
    if (editing) {
      done.current = false;
      input.current?.focus();
      input.current?.select();
    }
  }, [editing]);

  const save = () => {
    if (done.current) return;
    done.current = true;
    const title = renameTarget(session.title, input.current?.value ?? '');
    setEditing(false);
    if (title !== null) void renameSession(session.id, title);
  };

  const badge = kBadges[session.status];
  return (
    <li>
      <div
        class={`session-row ${active ? 'active' : ''}`}
        style={{ paddingLeft: `${indentPx(depth)}px` }}
        onClick={() => !editing && void selectSession(session.id)}
        onDblClick={() => setEditing(true)}
        onContextMenu={(e) => {
          e.preventDefault();
          setMenuAt({ x: e.clientX, y: e.clientY });
        }}
      >
        {depth > 0 && (
          <span class="fork-mark" title="引き継ぎ・分岐で作られたセッション">
            ↳
          </span>
        )}
        {editing ? (
          <input
            ref={input}
            class="rename-field"
            defaultValue={session.title}
            onClick={(e) => e.stopPropagation()}
            onKeyDown={(e) => {
              if (e.key === 'Enter') save();
              else if (e.key === 'Escape') {
                done.current = true;
                setEditing(false);
              }
            }}
            onBlur={save}
          />
        ) : (
          <span class="session-title">{session.title}</span>
        )}
        {badge && <span class={`badge ${session.status === 'error' ? 'error' : ''}`}>{badge}</span>}
        <button
          type="button"
          class="icon"
          title="操作"
          onClick={(e) => {
            e.stopPropagation();
            setMenuAt({ x: e.clientX, y: e.clientY });
          }}
        >
          ⋮
        </button>
      </div>
      {menuAt && (
        <SessionMenu session={session} at={menuAt} onRename={() => setEditing(true)} onClose={() => setMenuAt(null)} />
      )}
    </li>
  );
}

export function SessionList() {
  const ids = useStore((s) => s.sessions.allIds);
  const byId = useStore((s) => s.sessions.byId);
  const activeId = useStore((s) => s.sessions.activeId);
  const projectId = useStore((s) => s.projects.activeProjectId);
  const includeTasks = useStore((s) => s.ui.includeTaskSessions);
  const archived = useStore((s) => s.ui.viewingArchivedSessions);
  const count = useStore((s) => s.archivedCount);
  const [query, setQuery] = useState('');
  const first = useRef(true);

  useEffect(() => {
    // The start-up already read the list; only the count is missing then.
    if (first.current) {
      first.current = false;
      void refreshArchiveCount();
      return;
    }
    void reloadSessions();
  }, [includeTasks, archived]);

  const all = ids.map((id) => byId[id]).filter(Boolean);
  const shown = visibleSessions(all, { archived, projectId, query });
  const rows = forkTree(shown);
  let empty = '';
  if (rows.length === 0) {
    if (query.trim() !== '' && visibleSessions(all, { archived, projectId, query: '' }).length > 0) {
      empty = '一致するセッションがありません';
    } else empty = projectId ? 'このプロジェクトにセッションがありません' : 'セッションがありません';
  }

  return (
    <div class="session-list-box">
      <input
        type="search"
        class="search"
        placeholder="セッションを検索"
        value={query}
        onInput={(e) => setQuery((e.target as HTMLInputElement).value)}
      />
      <label title="タスクの実行で生まれたセッションを一覧に含める">
        <input
          type="checkbox"
          checked={includeTasks}
          onChange={(e) => dispatch('setIncludeTaskSessions', (e.target as HTMLInputElement).checked)}
        />
        タスクセッションを含む
      </label>
      {archiveFilterShown(count, archived) && (
        <label title="アーカイブしたセッションだけを一覧する（削除ではないので中身は残っています）">
          <input
            type="checkbox"
            checked={archived}
            onChange={(e) => dispatch('setViewingArchivedSessions', (e.target as HTMLInputElement).checked)}
          />
          アーカイブを見る（{count}）
        </label>
      )}
      {archived && <ArchiveExport count={count} />}
      {empty ? (
        <p class="muted empty">{empty}</p>
      ) : (
        <ul class="session-list">
          {rows.map((r) => (
            <SessionRow key={r.session.id} session={r.session} depth={r.depth} active={r.session.id === activeId} />
          ))}
        </ul>
      )}
    </div>
  );
}
