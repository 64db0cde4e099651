// The state the page starts with, before anything arrives from the native side.
import type { Settings, SoundSetting, UiState } from './types';

const soundOff = (): SoundSetting => ({
  kind: 'off',
  preset: 'ambient',
  system: 'SystemAsterisk',
  path: '',
  repeat: false,
});

export function initialSettings(): Settings {
  return {
    setup_completed: true,
    theme: 'dark',
    font_family: '',
    font_size: 14,
    compact: false,
    work_roots: [],
    runtime_paths: {},
    exec_enabled: false,
    system_instruction: '',
    reasoning_enabled: false,
    max_rounds: 0,
    model: '',
    base_url: '',
    requires_auth: true,
    provider: 'opencode_go',
    remember_last_model: true,
    notifications_enabled: true,
    sound_turn_end: soundOff(),
    sound_approval: soundOff(),
    tools: [],
    tools_configured: false,
    pre_use_hooks: [],
    mcp_servers: [],
    default_left_view: 'sessions',
    global_secret_keys: [],
    secret_keys: [],
    context_windows: {},
    last_notified_update_version: null,
    last_seen_release_notes_version: null,
  };
}

export function initialState(): UiState {
  return {
    sessions: { byId: {}, allIds: [], activeId: null },
    messages: { byConvId: {} },
    streaming: { byConvId: {}, usageByConvId: {} },
    models: { current: '', available: [], chatReady: false },
    settings: initialSettings(),
    ui: {
      view: 'chat',
      overlay: null,
      settingsProjectId: null,
      helpSectionTarget: null,
      pendingComposerText: null,
      leftOpen: true,
      rightOpen: true,
      collapsedStatusSections: [],
      includeTaskSessions: true,
      viewingArchivedSessions: false,
    },
    trace: { byId: {} },
    logs: { lines: [] },
    approvals: { byConvId: {} },
    cwd: { byConvId: {} },
    plan: { byConvId: {} },
    projects: { byId: {}, allIds: [], activeProjectId: null },
    queue: { byConvId: {} },
    currentIssue: { byConvId: {} },
    builtinTools: [],
    update: { state: 'idle' },
    tasks: { byId: {}, allIds: [], activeId: null, screenOpen: false, runsById: {} },
  };
}
