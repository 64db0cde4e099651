// The state the page starts with, before anything arrives from the native side.
import { categoriesForScope } from '../logic/settingsScreen';
import type { Settings, SettingsEdit, SettingsPanels, SoundSetting, UiState } from './types';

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

// The settings screen as it opens: a copy of the settings to work on, the project scope when it
// was opened for a project, and the help when it was opened on a help section.
export function settingsEditFor(settings: Settings, projectId: string | null, helpTarget: string | null): SettingsEdit {
  const scope = projectId ? 'project' : 'global';
  return {
    working: structuredClone(settings),
    scope,
    category: helpTarget != null && !projectId ? 'help' : categoriesForScope(scope)[0].id,
    projectId,
    local: null,
    localError: null,
    localMessage: null,
    saving: false,
    error: null,
  };
}

export function initialSettingsPanels(): SettingsPanels {
  return {
    fonts: [],
    workRootsError: null,
    secretMessage: null,
    keyState: null,
    keyMessage: null,
    connection: { fetched: null, testing: false, result: null },
    contextWindow: { model: '', tokens: null },
    mcpStatuses: {},
    runLog: [],
    runtimes: null,
    runtimeError: null,
    runtimeJobError: null,
    runtimeBusy: null,
    packages: [],
    packageError: null,
    packageBusy: false,
    agentsMd: { loaded: null, saving: false, message: null },
    basePrompt: { text: '', error: null },
    skills: { reply: null, failed: false },
    toolStats: [],
    roundStats: null,
    logPath: null,
    help: { sections: null, text: null, error: null },
    changelog: { text: null, error: null },
    dataFolders: { folders: null, error: null },
    version: null,
  };
}

export function initialState(): UiState {
  return {
    sessions: { byId: {}, allIds: [], activeId: null },
    messages: { byConvId: {} },
    olderRows: { byConvId: {} },
    streaming: { byConvId: {}, usageByConvId: {}, runs: 0 },
    models: {
      current: '',
      available: [],
      contextWindow: { model: '', tokens: null },
      chatReady: false,
      keyChecked: false,
      keyringError: null,
    },
    settings: initialSettings(),
    settingsEdit: settingsEditFor(initialSettings(), null, null),
    settingsPanels: initialSettingsPanels(),
    ui: {
      firstScreenKnown: false,
      view: 'chat',
      overlay: null,
      settingsProjectId: null,
      helpSectionTarget: null,
      pendingComposerText: null,
      unsentError: null,
      dotenvNotice: null,
      leftOpen: true,
      rightOpen: true,
      collapsedStatusSections: [],
      includeTaskSessions: true,
      viewingArchivedSessions: false,
    },
    trace: { byId: {}, childrenById: {} },
    logs: { lines: [] },
    approvals: { byConvId: {} },
    approvalsAnswering: [],
    cwd: { byConvId: {} },
    contextCut: { byConvId: {} },
    plan: { byConvId: {} },
    projects: { byId: {}, allIds: [], activeProjectId: null, rootAccessible: {} },
    queue: { byConvId: {} },
    currentIssue: { byConvId: {} },
    builtinTools: [],
    update: { state: 'idle' },
    updateFound: null,
    releaseNotes: null,
    archiveExport: { running: false, result: null },
    archivedCount: 0,
    tasks: {
      byId: {},
      allIds: [],
      activeId: null,
      screenOpen: false,
      runsById: {},
      settings: { taskId: null, local: null, error: null, message: null },
    },
  };
}
