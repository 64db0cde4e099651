// Shows the notes of the version just installed, once.
import { useEffect } from 'preact/hooks';
import { closeReleaseNotes, loadReleaseNotes } from '../app/releaseNotes';
import { useStore } from '../store/store';
import { MarkdownView } from './MarkdownView';

export function ReleaseNotesDialog() {
  const due = useStore((s) => s.releaseNotes);

  useEffect(() => {
    void loadReleaseNotes();
  }, []);

  useEffect(() => {
    if (!due) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') closeReleaseNotes();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [due]);

  if (!due) return null;
  return (
    <div class="modal-backdrop" onClick={(e) => e.target === e.currentTarget && closeReleaseNotes()}>
      <div class="modal release-notes" role="dialog" aria-label={`v${due.version} の変更点`}>
        <div class="modal-head">
          <h2>v{due.version} に更新しました</h2>
          <button type="button" class="icon" onClick={closeReleaseNotes} title="閉じる">
            ✕
          </button>
        </div>
        <MarkdownView source={due.section} />
        <div class="modal-foot">
          <button type="button" onClick={closeReleaseNotes}>
            閉じる
          </button>
        </div>
      </div>
    </div>
  );
}
