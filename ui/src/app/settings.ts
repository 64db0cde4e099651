// What the settings screen does over the bridge: read a project's overrides, save the screen
// (the global settings or a project's overrides), leave it; and the shell's dialogs its panels
// open. Results land in the `settingsEdit` slice; an answer to a read that a newer one replaced
// is dropped.
import { call, shell } from '../bridge';
import { dispatch, reads, store } from '../store/store';
import { applyGlobalSettings } from './settingsApply';

export const kSaveFailed = '設定の保存またはモデル一覧の更新に失敗しました。';
const kSaved = '保存しました。';

const edit = () => store.get().settingsEdit;

// Leaving goes back to the chat, or to the wizard while the first-run setup is not done.
export function leaveSettings(): void {
  dispatch('setView', store.get().settings.setup_completed === false ? 'setup' : 'chat');
}

// The project the screen works on: the chosen one, or the first for the project-local panel.
export function effectiveProjectId(): string | null {
  const e = edit();
  if (e.category !== 'project_local') return e.projectId;
  return e.projectId ?? store.get().projects.allIds[0] ?? null;
}

// Reads the overrides again (on every change of scope, project or category), so unsaved
// project-scope edits do not carry over to another category.
export async function loadProjectLocal(): Promise<void> {
  const current = reads.begin('projectLocal');
  dispatch('settingsLocalReset');
  const projectId = effectiveProjectId();
  if (edit().scope !== 'project' || !projectId) return;
  const r = await call('get_project_local_settings', { projectId });
  if (!current()) return;
  if (r.ok) dispatch('settingsLocalLoaded', r.value);
  else dispatch('settingsLocalFailed', 'プロジェクト設定を読み込めませんでした。');
}

// Drops the answer of a read still running, when the screen closes.
export function dropProjectLocalRead(): void {
  reads.drop('projectLocal');
}

export async function refreshModelList(): Promise<void> {
  const r = await call('list_models');
  if (r.ok) dispatch('setAvailableModels', r.value ?? []);
}

type Saved = { ok: true } | { ok: false; error: string };

async function saveOverrides(extra: Record<string, unknown> = {}): Promise<Saved> {
  const { local } = edit();
  const projectId = effectiveProjectId();
  if (!local || !projectId) return { ok: true };
  const r = await call('save_project_local_settings', {
    projectId,
    overrides: local.overrides,
    untrustedShown: local.untrusted_fingerprints ?? {},
    ...extra,
  });
  if (!r.ok) return r;
  dispatch('settingsLocalLoaded', r.value);
  return { ok: true };
}

// The footer's Apply (and OK before it leaves): the project-local file, a project's overrides or
// the global settings, by what the screen shows. A second press while one save runs is ignored.
export async function applySettings(): Promise<boolean> {
  const e = edit();
  if (e.saving) return false;
  dispatch('settingsSaveStarted');
  let outcome: Saved;
  if (e.category === 'project_local') {
    outcome = await saveOverrides();
    dispatch('settingsLocalMessage', outcome.ok ? kSaved : outcome.error);
  } else if (e.scope === 'project') {
    outcome = await saveOverrides();
  } else {
    const r = await applyGlobalSettings(e.working);
    outcome = r.ok ? { ok: true } : r;
  }
  dispatch('settingsSaveFinished', outcome.ok ? null : outcome.error.trim() !== '' ? outcome.error : kSaveFailed);
  return outcome.ok;
}

// The project-local panel's trust button: saves the overrides with the held-back members taken.
export async function acceptUntrusted(): Promise<void> {
  if (!edit().local || !effectiveProjectId()) return;
  const r = await saveOverrides({ acceptUntrusted: true });
  dispatch('settingsLocalMessage', r.ok ? kSaved : r.error);
}

// Project scope: merges the patch into the overrides and saves them at once; answers the error
// text, or null once saved.
export async function saveOverridesNow(projectId: string, patch: Record<string, unknown>): Promise<string | null> {
  const { local } = edit();
  if (!local) return kSaveFailed;
  const r = await call('save_project_local_settings', {
    projectId,
    overrides: { ...local.overrides, ...patch },
    untrustedShown: local.untrusted_fingerprints ?? {},
  });
  if (!r.ok) return r.error.trim() !== '' ? r.error : kSaveFailed;
  dispatch('settingsLocalLoaded', r.value);
  return null;
}

// ---- shell services the panels use ----

export async function chooseFolder(title: string): Promise<string | null> {
  return shell().openDialog({ title, directory: true });
}

export async function chooseFile(
  title: string,
  filters?: { name: string; extensions: string[] }[],
): Promise<string | null> {
  return shell().openDialog(filters ? { title, filters } : { title });
}

export function openExternal(url: string): void {
  void shell().openUrl(url);
}
