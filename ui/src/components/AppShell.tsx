// The page frame: the key warning, the release notes, and the three columns.
import { useEffect } from 'preact/hooks';
import { dispatch, store, useStore } from '../store/store';
import { ChatPane } from './ChatPane';
import { LeftPane } from './LeftPane';
import { ReleaseNotesDialog } from './ReleaseNotesDialog';
import { SettingsScreen } from './settings/SettingsScreen';
import { SetupWizard } from './SetupWizard';
import { StatusPane } from './StatusPane';
import { TaskScreen } from './tasks/TaskScreen';
import { TracePanel } from './TracePanel';

export function KeyWarningBanner() {
  const ready = useStore((s) => s.models.chatReady);
  const checked = useStore((s) => s.models.keyChecked);
  const keyringError = useStore((s) => s.models.keyringError);
  const requiresAuth = useStore((s) => s.settings.requires_auth);
  // Until the keyring has answered nothing is known to be missing.
  if (ready || !checked) return null;
  const text =
    keyringError !== null
      ? keyringError
      : requiresAuth
        ? 'APIキーが未登録です。設定 → AI・モデル でキーを登録するとチャットが使えます。'
        : 'LLM に接続できません。設定 → AI・モデル で接続先を確認してください。';
  return (
    <div class="key-warning" role="alert">
      <span>{text}</span>
      <button type="button" onClick={() => dispatch('setView', 'settings')}>
        設定を開く
      </button>
    </div>
  );
}

// Below this width the status column lies over the chat instead of beside it.
const kNarrow = '(max-width: 900px)';

export function AppShell() {
  const view = useStore((s) => s.ui.view);
  // A window that opens or becomes narrow puts the status column away, so the chat is not
  // covered; the user may open it again over the chat.
  useEffect(() => {
    const narrow = window.matchMedia?.(kNarrow);
    if (!narrow) return;
    const fold = () => {
      if (narrow.matches && store.get().ui.rightOpen) dispatch('toggleRight');
    };
    fold();
    narrow.addEventListener('change', fold);
    return () => narrow.removeEventListener('change', fold);
  }, []);
  const leftOpen = useStore((s) => s.ui.leftOpen);
  const rightOpen = useStore((s) => s.ui.rightOpen);
  const taskScreen = useStore((s) => s.tasks.screenOpen);
  const known = useStore((s) => s.ui.firstScreenKnown);
  // Nothing but the page's background until the settings say whether set-up is finished: a
  // chat drawn first would give way to the wizard a moment later.
  if (!known) return null;
  if (view === 'settings') return <SettingsScreen />;
  if (view === 'setup') return <SetupWizard />;
  return (
    <div class="app-shell">
      <KeyWarningBanner />
      <ReleaseNotesDialog />
      <div
        class="columns"
        style={{ '--left-width': leftOpen ? '220px' : '0px', '--right-width': rightOpen ? '260px' : '0px' }}
      >
        <div class="left-column">{leftOpen && <LeftPane />}</div>
        <main class="centre">
          {!leftOpen && (
            <button
              type="button"
              class="reopen left"
              title="セッション一覧を開く"
              onClick={() => dispatch('toggleLeft')}
            >
              ›
            </button>
          )}
          {taskScreen ? <TaskScreen /> : <ChatPane />}
          {!rightOpen && (
            <button type="button" class="reopen right" title="ステータスを開く" onClick={() => dispatch('toggleRight')}>
              ‹
            </button>
          )}
        </main>
        <div class="right-column">{rightOpen && <StatusPane />}</div>
      </div>
      <TracePanel />
    </div>
  );
}
