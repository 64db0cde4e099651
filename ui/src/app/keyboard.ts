// Keys of the chat, taken on the whole window before other handlers.
import { store } from '../store/store';
import { answerApproval, cancelTurn, firstApproval, neighbourSession, selectSession } from './session';

// Enter and Escape answer an approval only away from text fields, so typing in the composer
// never allows a pending call by accident.
export function isTextField(el: Element | null): boolean {
  if (!el) return false;
  if (el instanceof HTMLTextAreaElement || el instanceof HTMLSelectElement) return true;
  if (el instanceof HTMLInputElement) {
    return !['button', 'checkbox', 'radio', 'submit', 'reset', 'range', 'color', 'file'].includes(el.type);
  }
  return (el as HTMLElement).isContentEditable === true;
}

export function onKeyDown(e: KeyboardEvent): void {
  const s = store.get();
  const convId = s.sessions.activeId;
  if (s.ui.view === 'chat' && (e.key === 'Enter' || e.key === 'Escape') && !e.ctrlKey && !e.metaKey && !e.altKey) {
    const approval = firstApproval(convId);
    if (approval && convId) {
      if (isTextField(document.activeElement) || (e.key === 'Enter' && e.shiftKey)) return;
      e.preventDefault();
      e.stopPropagation();
      void answerApproval(convId, approval, e.key === 'Enter');
      return;
    }
    if (e.key === 'Escape' && convId && s.sessions.byId[convId]?.status === 'streaming') {
      e.preventDefault();
      void cancelTurn(convId);
      return;
    }
  }
  if (s.ui.view === 'settings') return;
  if ((e.ctrlKey || e.metaKey) && (e.key === 'n' || e.key === 'N')) {
    e.preventDefault();
    void selectSession(null);
    return;
  }
  if (e.ctrlKey && (e.key === 'ArrowUp' || e.key === 'ArrowDown')) {
    e.preventDefault();
    const next = neighbourSession(s.sessions.allIds, convId, e.key === 'ArrowUp' ? 'up' : 'down');
    if (next && next !== convId) void selectSession(next);
  }
}

export function installKeyboard(): () => void {
  window.addEventListener('keydown', onKeyDown, { capture: true });
  return () => window.removeEventListener('keydown', onKeyDown, { capture: true });
}
