// The page's start-up: each step in order, a failed step logged and the next one run.
import { call } from '../bridge';
import { applyTheme } from '../logic/theme';
import { dispatch, store } from '../store/store';
import type { BuiltinToolInfo, SessionStatus, Settings } from '../store/types';
import { projectFromRow, sessionFromRow, type ConversationRow, type ProjectRow } from '../store/views';
import { subscribeAll } from './events';
import { kLastActiveKey, selectSession } from './session';
import { checkForUpdate } from './updater';

export async function loadSettings(): Promise<void> {
  const r = await call<Settings>('get_settings');
  if (!r.ok) return;
  dispatch('settingsSet', r.value);
  applyTheme(store.get().settings);
  if (r.value.setup_completed === false) dispatch('setView', 'setup');
}

export async function loadModels(): Promise<void> {
  const current = await call<string>('current_model');
  if (current.ok) dispatch('setCurrentModel', current.value ?? '');
  const list = await call<string[]>('list_models');
  if (list.ok) dispatch('setAvailableModels', list.value ?? []);
}

export async function loadProjects(): Promise<void> {
  const r = await call<ProjectRow[]>('list_projects');
  if (r.ok) dispatch('projectsSet', (r.value ?? []).map(projectFromRow));
}

export async function startup(): Promise<void> {
  void checkForUpdate();
  await subscribeAll();
  const tools = await call<BuiltinToolInfo[]>('get_builtin_tools');
  if (tools.ok) dispatch('builtinToolsSet', tools.value ?? []);
  await loadSettings();
  await loadModels();
  const ready = await call<boolean>('api_key_registered');
  if (ready.ok) dispatch('setChatReady', ready.value === true);
  const list = await call<ConversationRow[]>('list_conversations', {
    projectId: null,
    includeTasks: true,
    archived: false,
  });
  if (list.ok) {
    const model = store.get().models.current;
    dispatch(
      'sessionsSet',
      (list.value ?? []).map((row) => sessionFromRow(row, model)),
    );
  }
  await loadProjects();
  const statuses = await call<{ conv_id: string; status: SessionStatus }[]>('session_status');
  if (statuses.ok) for (const row of statuses.value ?? []) dispatch('setStatus', row.conv_id, row.status);
  let last: string | null;
  try {
    last = localStorage.getItem(kLastActiveKey);
  } catch {
    last = null;
  }
  if (last && store.get().sessions.byId[last]) await selectSession(last);
}
