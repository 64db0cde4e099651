// The menu of one session, opened at the pointer.
import { useEffect, useLayoutEffect, useRef, useState } from 'preact/hooks';
import { deleteSession, generateTitle, handOver, setArchived } from '../app/lists';
import { clampMenu } from '../logic/menu';
import { useStore } from '../store/store';
import type { SessionView } from '../store/types';
import { MoveToProjectDialog } from './MoveToProjectDialog';

// Closes on a click outside `ref`, Escape, scrolling or resizing.
export function useDismiss(ref: { current: HTMLElement | null }, onClose: () => void, active = true): void {
  useEffect(() => {
    if (!active) return;
    const onDown = (e: MouseEvent) => {
      if (ref.current && !ref.current.contains(e.target as Node)) onClose();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') onClose();
    };
    const onScroll = (e: Event) => {
      if (!ref.current?.contains(e.target as Node)) onClose();
    };
    document.addEventListener('mousedown', onDown, true);
    window.addEventListener('keydown', onKey);
    window.addEventListener('scroll', onScroll, true);
    window.addEventListener('resize', onClose);
    return () => {
      document.removeEventListener('mousedown', onDown, true);
      window.removeEventListener('keydown', onKey);
      window.removeEventListener('scroll', onScroll, true);
      window.removeEventListener('resize', onClose);
    };
  }, [active, onClose]);
}

export function SessionMenu({
  session,
  at,
  onRename,
  onClose,
}: {
  session: SessionView;
  at: { x: number; y: number };
  onRename: () => void;
  onClose: () => void;
}) {
  const ref = useRef<HTMLDivElement>(null);
  const [pos, setPos] = useState({ left: at.x, top: at.y });
  const [titling, setTitling] = useState(false);
  const [handingOver, setHandingOver] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const [moving, setMoving] = useState(false);
  const hasIssue = useStore((s) => !!s.currentIssue.byConvId[session.id]);
  const hasProjects = useStore((s) => s.projects.allIds.length > 0);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    setPos(clampMenu(at.x, at.y, el.offsetWidth, el.offsetHeight, window.innerWidth, window.innerHeight));
  }, [at.x, at.y]);
  useDismiss(ref, onClose, !moving);

  if (moving) return <MoveToProjectDialog session={session} onClose={onClose} />;

  return (
    <div class="context-menu" ref={ref} style={{ left: `${pos.left}px`, top: `${pos.top}px` }} role="menu">
      <button
        type="button"
        onClick={() => {
          onClose();
          onRename();
        }}
      >
        ✏ リネーム
      </button>
      <button
        type="button"
        disabled={titling}
        onClick={async () => {
          setTitling(true);
          await generateTitle(session.id);
          setTitling(false);
        }}
      >
        ✨ タイトル生成
      </button>
      {hasIssue && (
        <button
          type="button"
          disabled={handingOver}
          onClick={async () => {
            setHandingOver(true);
            await handOver(session.id);
            setHandingOver(false);
            onClose();
          }}
        >
          {handingOver ? '⏳ 要約中…' : '📤 引き継いで新規セッション'}
        </button>
      )}
      {hasProjects && (
        <button type="button" onClick={() => setMoving(true)}>
          {session.projectId ? '📁 プロジェクトを変更' : '📁 プロジェクトに追加'}
        </button>
      )}
      <button
        type="button"
        onClick={async () => {
          await setArchived(session.id, !session.archived);
          onClose();
        }}
      >
        {session.archived ? '📥 アーカイブから戻す' : '📦 アーカイブ'}
      </button>
      {confirmDelete ? (
        <div class="confirm-inline">
          削除しますか？
          <button
            type="button"
            onClick={async () => {
              await deleteSession(session.id);
              onClose();
            }}
          >
            はい
          </button>
          <button type="button" onClick={() => setConfirmDelete(false)}>
            いいえ
          </button>
        </div>
      ) : (
        <button type="button" onClick={() => setConfirmDelete(true)}>
          🗑 削除
        </button>
      )}
    </div>
  );
}
