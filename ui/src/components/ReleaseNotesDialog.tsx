// Shows the notes of the version just installed, once.
import { useEffect, useState } from 'preact/hooks';
import { call } from '../bridge';
import { releaseSection } from '../logic/releaseNotes';
import { MarkdownView } from './MarkdownView';

export function ReleaseNotesDialog() {
  const [due, setDue] = useState<{ version: string; section: string } | null>(null);

  useEffect(() => {
    void (async () => {
      const target = await call('release_notes_target');
      if (!target.ok || !target.value) return;
      const log = await call('fetch_changelog');
      if (!log.ok) return;
      const section = releaseSection(log.value ?? '', target.value);
      if (section !== '') setDue({ version: target.value, section });
    })();
  }, []);

  useEffect(() => {
    if (!due) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') close();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [due]);

  if (!due) return null;
  function close() {
    setDue(null);
    void call('mark_release_notes_seen');
  }
  return (
    <div class="modal-backdrop" onClick={(e) => e.target === e.currentTarget && close()}>
      <div class="modal release-notes" role="dialog" aria-label={`v${due.version} の変更点`}>
        <div class="modal-head">
          <h2>v{due.version} に更新しました</h2>
          <button type="button" class="icon" onClick={close} title="閉じる">
            ✕
          </button>
        </div>
        <MarkdownView source={due.section} />
        <div class="modal-foot">
          <button type="button" onClick={close}>
            閉じる
          </button>
        </div>
      </div>
    </div>
  );
}
