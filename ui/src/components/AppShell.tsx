// The page frame: the key warning, the release notes, and the three columns.
import { useStore, dispatch } from '../store/store';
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
  const requiresAuth = useStore((s) => s.settings.requires_auth);
  if (ready) return null;
  return (
    <div class="key-warning" role="alert">
      <span>
        {requiresAuth
          ? 'APIキーが未登録です。設定 → AI・モデル でキーを登録するとチャットが使えます。'
          : 'LLM に接続できません。設定 → AI・モデル で接続先を確認してください。'}
      </span>
      <button type="button" onClick={() => dispatch('setView', 'settings')}>
        設定を開く
      </button>
    </div>
  );
}

export function AppShell() {
  const view = useStore((s) => s.ui.view);
  const leftOpen = useStore((s) => s.ui.leftOpen);
  const rightOpen = useStore((s) => s.ui.rightOpen);
  const taskScreen = useStore((s) => s.tasks.screenOpen);
  if (view === 'settings') return <SettingsScreen />;
  if (view === 'setup') return <SetupWizard />;
  return (
    <div class="app-shell">
      <KeyWarningBanner />
      <ReleaseNotesDialog />
      <div
        class="columns"
        style={{ gridTemplateColumns: `${leftOpen ? '220px' : '0'} 1fr ${rightOpen ? '260px' : '0'}` }}
      >
        <div class="left-column">{leftOpen && <LeftPane />}</div>
        <main class="centre">
          {!leftOpen && (
            <button type="button" class="reopen left" title="セッション一覧を開く" onClick={() => dispatch('toggleLeft')}>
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
