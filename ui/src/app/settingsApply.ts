// Saving the application-wide settings and bringing the page's model and key state in line,
// shared by the settings screen's Apply and the first-run wizard.
import { call, type Outcome } from '../bridge';
import { applyTheme } from '../logic/theme';
import { dispatch } from '../store/store';
import type { Settings } from '../store/types';

export async function applyGlobalSettings(settings: Settings): Promise<Outcome<null>> {
  const r = await call('save_settings', { settings });
  if (!r.ok) return r;
  const [current, list, ready] = await Promise.all([
    call('current_model'),
    call('list_models'),
    call('api_key_registered'),
  ]);
  if (current.ok) dispatch('setCurrentModel', current.value ?? '');
  if (list.ok) dispatch('setAvailableModels', list.value ?? []);
  if (ready.ok) dispatch('setChatReady', ready.value === true);
  dispatch('settingsSet', settings);
  applyTheme(settings);
  return { ok: true, value: null };
}
