// The page's start-up: each step in order, a failed step logged and the next one run.
import { call } from '../bridge';
import { keyringBannerText } from '../logic/keyState';
import { applyTheme } from '../logic/theme';
import { dispatch, store } from '../store/store';
import { projectFromRow } from '../store/views';
import { subscribeAll } from './events';
import { readSessionList } from './lists';
import { kLastActiveKey, selectSession } from './session';
import { loadMarkdown } from '../logic/markdownEngine';
import { loadDotenvNotice } from './settingsInfo';
import { checkForUpdate } from './updater';
import type { SessionRunState } from '../store/types';

const kSessionRunStates: readonly SessionRunState[] = ['idle', 'streaming', 'awaiting_approval', 'error'];

export async function loadSettings(): Promise<void> {
  const r = await call('get_settings');
  if (!r.ok) return;
  dispatch('settingsSet', r.value);
  applyTheme(store.get().settings);
}

// The first screen, the set-up wizard or the chat, from the first reply the page waits for:
// nothing is drawn before it (the wizard would replace a chat drawn first). The settings are read
// again once the events are subscribed, so a change between the two reads is not missed.
async function loadFirstScreen(): Promise<void> {
  const r = await call('get_settings');
  if (r.ok) {
    dispatch('settingsSet', r.value);
    applyTheme(store.get().settings);
    if (r.value.setup_completed === false) dispatch('setView', 'setup');
  }
  // Drawn with the view set above, in the same redraw.
  dispatch('firstScreenKnown');
}

export async function loadCurrentModel(): Promise<void> {
  const current = await call('current_model');
  if (current.ok) dispatch('setCurrentModel', current.value ?? '');
}

export async function loadModelList(): Promise<void> {
  const list = await call('list_models');
  if (list.ok) dispatch('setAvailableModels', list.value ?? []);
}

export async function loadProjects(): Promise<void> {
  const r = await call('list_projects');
  if (r.ok) dispatch('projectsSet', (r.value ?? []).map(projectFromRow));
}

async function loadBuiltinTools(): Promise<void> {
  const tools = await call('get_builtin_tools');
  if (tools.ok) dispatch('builtinToolsSet', tools.value ?? []);
}

// Answers when the keyring does, which may be after its password prompt: nothing waits for it.
// A keyring that gave nothing is asked for its state, which never prompts, so the banner can say
// why in the page's words.
async function loadChatReady(): Promise<void> {
  const ready = await call('api_key_registered');
  if (ready.ok) return dispatch('setChatReady', ready.value === true);
  const state = await call('api_key_stored');
  dispatch('keyringUnreadable', keyringBannerText(state.ok ? state.value : null));
}

export async function startup(): Promise<void> {
  void checkForUpdate();
  const firstScreen = loadFirstScreen();
  await subscribeAll();
  // Each call is a round trip to the program; the independent ones go at once. The model list
  // waits on the provider, so the rest does not wait for it.
  const modelList = loadModelList();
  void loadChatReady();
  void loadDotenvNotice();
  await Promise.all([loadBuiltinTools(), loadSettings(), loadCurrentModel(), firstScreen]);
  await readSessionList({ projectId: null, includeTasks: true, archived: false }, store.get().models.current);
  await loadProjects();
  const statuses = await call('session_status');
  if (statuses.ok) {
    for (const row of statuses.value ?? []) {
      const status = kSessionRunStates.find((s) => s === row.status);
      if (status) dispatch('setStatus', row.conv_id, status);
    }
  }
  void loadMarkdown();
  let last: string | null;
  try {
    last = localStorage.getItem(kLastActiveKey);
  } catch {
    last = null;
  }
  // A session the user opened while the start-up ran stays; reading it again here would cross
  // its turn's first events.
  const { activeId, byId } = store.get().sessions;
  if (last && activeId === null && byId[last]) await selectSession(last);
  await modelList;
}
