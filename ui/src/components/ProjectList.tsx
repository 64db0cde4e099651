// The Projects view without an open project: creating, editing, deleting and opening projects.
import { useEffect, useRef, useState } from 'preact/hooks';
import { checkProjectRoot, createProject, deleteProject, openProject, updateProject } from '../app/lists';
import { pickWorkFolder } from '../app/shell';
import { useStore } from '../store/store';
import type { ProjectView } from '../store/types';
import { useDismiss } from './SessionMenu';

function ProjectFields({
  name: initialName,
  root: initialRoot,
  saveTitle,
  onSave,
  onCancel,
}: {
  name: string;
  root: string;
  saveTitle: string;
  onSave: (name: string, root: string) => void;
  onCancel: () => void;
}) {
  const [name, setName] = useState(initialName);
  const [root, setRoot] = useState(initialRoot);
  const first = useRef<HTMLInputElement>(null);
  useEffect(() => first.current?.focus(), []);
  const keys = (e: KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      onSave(name, root);
    } else if (e.key === 'Escape') onCancel();
  };
  return (
    <div class="project-form" onKeyDown={keys}>
      <input
        ref={first}
        placeholder="プロジェクト名"
        value={name}
        onInput={(e) => setName((e.target as HTMLInputElement).value)}
      />
      <div class="row">
        <input
          placeholder="プロジェクトルート"
          value={root}
          onInput={(e) => setRoot((e.target as HTMLInputElement).value)}
        />
        <button
          type="button"
          title="フォルダ選択"
          onClick={async () => {
            const path = await pickWorkFolder();
            if (path) setRoot(path);
          }}
        >
          📁
        </button>
      </div>
      <div class="row">
        <button type="button" title={saveTitle} onClick={() => onSave(name, root)}>
          ✓
        </button>
        <button type="button" title="キャンセル" onClick={onCancel}>
          ✕
        </button>
      </div>
    </div>
  );
}

function ProjectMenu({
  at,
  onEdit,
  onDelete,
  onClose,
}: {
  at: { x: number; y: number };
  onEdit: () => void;
  onDelete: () => void;
  onClose: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  useDismiss(ref, onClose);
  return (
    <div class="context-menu" ref={ref} style={{ left: `${at.x}px`, top: `${at.y}px` }} role="menu">
      <button type="button" onClick={() => (onClose(), onEdit())}>
        ✏ 編集
      </button>
      <button type="button" onClick={() => (onClose(), onDelete())}>
        🗑 削除
      </button>
    </div>
  );
}

// Opening a project replaces the list, so a click waits this long for a second one: a double
// click edits the row instead of opening it.
const kOpenDelayMs = 250;

function ProjectRow({ project }: { project: ProjectView }) {
  const accessible = useStore((s) => s.projects.rootAccessible[project.id] ?? true);
  const [editing, setEditing] = useState(false);
  const [deleting, setDeleting] = useState(false);
  const [deleteTasks, setDeleteTasks] = useState(false);
  const [menuAt, setMenuAt] = useState<{ x: number; y: number } | null>(null);
  const opening = useRef<ReturnType<typeof setTimeout> | null>(null);
  const cancelOpening = () => {
    if (opening.current != null) clearTimeout(opening.current);
    opening.current = null;
  };
  useEffect(() => cancelOpening, []);

  useEffect(() => {
    void checkProjectRoot(project.id);
  }, [project.id, project.rootPath]);

  if (editing) {
    return (
      <li>
        <ProjectFields
          name={project.name}
          root={project.rootPath}
          saveTitle="保存"
          onCancel={() => setEditing(false)}
          onSave={async (name, root) => {
            const n = name.trim();
            const r = root.trim();
            if (n === '' || r === '') return;
            if (n !== project.name || r !== project.rootPath) await updateProject(project, n, r);
            setEditing(false);
          }}
        />
      </li>
    );
  }
  return (
    <li>
      <div
        class="project-row"
        title={project.rootPath}
        onClick={(e) => {
          cancelOpening();
          if (e.detail > 1) return;
          opening.current = setTimeout(() => {
            opening.current = null;
            void openProject(project.id);
          }, kOpenDelayMs);
        }}
        onDblClick={(e) => {
          e.stopPropagation();
          cancelOpening();
          setEditing(true);
        }}
      >
        {!accessible && <span title="プロジェクトフォルダが作業場所に含まれていません">⚠️</span>}
        <span class="session-title">{project.name}</span>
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
        <ProjectMenu
          at={menuAt}
          onClose={() => setMenuAt(null)}
          onEdit={() => setEditing(true)}
          onDelete={() => setDeleting(true)}
        />
      )}
      {deleting && (
        <div class="confirm-inline">
          削除しますか？
          <label>
            <input
              type="checkbox"
              checked={deleteTasks}
              onChange={(e) => setDeleteTasks((e.target as HTMLInputElement).checked)}
            />
            タスクも削除
          </label>
          <button
            type="button"
            onClick={() => void deleteProject(project.id, deleteTasks).then(() => setDeleting(false))}
          >
            はい
          </button>
          <button type="button" onClick={() => setDeleting(false)}>
            いいえ
          </button>
        </div>
      )}
    </li>
  );
}

export function ProjectList({ creating, onCreatingDone }: { creating: boolean; onCreatingDone: () => void }) {
  const ids = useStore((s) => s.projects.allIds);
  const byId = useStore((s) => s.projects.byId);
  return (
    <div class="project-list-box">
      {creating && (
        <ProjectFields
          name=""
          root=""
          saveTitle="追加"
          onCancel={onCreatingDone}
          onSave={async (name, root) => {
            const n = name.trim();
            const r = root.trim();
            if (n === '' || r === '') return;
            if (await createProject(n, r)) onCreatingDone();
          }}
        />
      )}
      {ids.length === 0 ? (
        <p class="muted empty">プロジェクトがありません</p>
      ) : (
        <ul class="project-list">{ids.map((id) => byId[id] && <ProjectRow key={id} project={byId[id]} />)}</ul>
      )}
    </div>
  );
}
