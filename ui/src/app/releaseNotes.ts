// The notes of the version just installed, shown once: read at start, marked seen when closed.
import { call } from '../bridge';
import { releaseSection } from '../logic/releaseNotes';
import { dispatch, store } from '../store/store';

export async function loadReleaseNotes(): Promise<void> {
  const target = await call('release_notes_target');
  if (!target.ok || !target.value) return;
  const log = await call('fetch_changelog');
  if (!log.ok) return;
  const section = releaseSection(log.value ?? '', target.value);
  if (section !== '') dispatch('releaseNotesSet', { version: target.value, section });
}

export function closeReleaseNotes(): void {
  if (!store.get().releaseNotes) return;
  dispatch('releaseNotesSet', null);
  void call('mark_release_notes_seen');
}
