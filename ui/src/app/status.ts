// The status pane's reads and commands: the current model's context window, choosing the
// model (and the first-run wizard's model), and adding the open project's folder to its work
// folders.
import { call } from '../bridge';
import { dispatch, store } from '../store/store';
import { checkProjectRoot } from './lists';

// The window of the current model `model`, unknown until read; an answer for a model no longer shown is dropped.
export async function loadCurrentContextWindow(model: string): Promise<void> {
  dispatch('contextWindowRead', model, null);
  if (model) await readContextWindow(model);
}

// Asked again, the window shown meanwhile, once a provider's refusal may have taught the program
// a smaller one.
export async function refreshContextWindow(): Promise<void> {
  const model = store.get().models.contextWindow.model;
  if (model) await readContextWindow(model);
}

async function readContextWindow(model: string): Promise<void> {
  const r = await call('get_context_window', { model });
  if (!r.ok || store.get().models.contextWindow.model !== model) return;
  dispatch('contextWindowRead', model, typeof r.value === 'number' && r.value > 0 ? r.value : null);
}

// Shown at once; put back when the program refuses it.
export async function chooseModel(model: string): Promise<void> {
  const previous = store.get().models.current;
  dispatch('setCurrentModel', model);
  const r = await call('set_model', { model });
  if (r.ok) dispatch('settingsUpdate', { model });
  else dispatch('setCurrentModel', previous);
}

// The model the first-run wizard ends with, shown once the program has taken it.
export async function takeModel(model: string): Promise<void> {
  const r = await call('set_model', { model });
  if (!r.ok) return;
  dispatch('setCurrentModel', model);
  dispatch('settingsUpdate', { model });
}

// The project's own settings get "." among their work folders (the project's folder), then the
// folder is checked again.
export async function addProjectWorkRoot(projectId: string): Promise<void> {
  const r = await call('get_project_local_settings', { projectId });
  if (!r.ok) return;
  const overrides = { ...(r.value?.overrides ?? {}) };
  const roots = Array.isArray(overrides.work_roots) ? (overrides.work_roots as string[]) : [];
  if (!roots.includes('.')) {
    overrides.work_roots = [...roots, '.'];
    const untrustedShown = r.value?.untrusted_fingerprints ?? {};
    const saved = await call('save_project_local_settings', { projectId, overrides, untrustedShown });
    if (!saved.ok) return;
  }
  await checkProjectRoot(projectId);
}
