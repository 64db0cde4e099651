// The left column: the session list.
import { selectSession } from '../app/session';
import { dispatch, useStore } from '../store/store';
import { UpdateBadge } from './UpdateBadge';

const kBadges: Record<string, string> = { streaming: '●', awaiting_approval: '◌', error: '!' };

export function LeftPane() {
  const ids = useStore((s) => s.sessions.allIds);
  const byId = useStore((s) => s.sessions.byId);
  const activeId = useStore((s) => s.sessions.activeId);
  return (
    <nav class="left-pane">
      <div class="pane-head">
        <button type="button" title="新規セッション" onClick={() => void selectSession(null)}>
          ＋
        </button>
        <button type="button" class="icon" title="一覧を閉じる" onClick={() => dispatch('toggleLeft')}>
          ‹
        </button>
      </div>
      <ul class="session-list">
        {ids.map((id) => (
          <li key={id}>
            <button type="button" class={`session-row ${id === activeId ? 'active' : ''}`} onClick={() => void selectSession(id)}>
              <span class="session-title">{byId[id].title}</span>
              {kBadges[byId[id].status] && <span class="badge">{kBadges[byId[id].status]}</span>}
            </button>
          </li>
        ))}
      </ul>
      <div class="pane-foot">
        <button type="button" onClick={() => dispatch('setView', 'settings')}>
          ⚙ 設定 <UpdateBadge />
        </button>
      </div>
    </nav>
  );
}
