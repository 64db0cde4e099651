// Shapes of the page's client state. Keys of records from the native side stay snake_case and
// their types come from generated/wire; the page's own views are camelCase.
import type { UpdateInfo } from '../bridge';
import type {
  AgentsMdReply,
  BuiltinToolInfo,
  ChildTraceReply,
  DataFolders,
  DetectedRuntime,
  HelpSectionEntry,
  InstalledPackage,
  McpServerStatus,
  RoundStats,
  SecretState,
  Settings as WireSettings,
  SkillsReply,
  SoundSetting,
  TaskRunReply,
  ToolStat,
  UsageState,
} from '../generated/wire';
import type { ToolStatus } from '../logic/tools';

// Which settings a screen edits: the global ones or the open project's overrides.
export type Scope = 'global' | 'project';

// Where a session's turn is; the wire's `SessionStatus` is the record that carries it.
export type SessionRunState = 'idle' | 'streaming' | 'awaiting_approval' | 'error';

export interface ContextCut {
  leftOut: number;
  afterRefusal: boolean;
  window?: number | null; // the window the cut worked to, when known
}

export interface SessionView {
  id: string;
  title: string;
  model: string;
  status: SessionRunState;
  projectId: string | null;
  forkedFrom: string | null;
  archived: boolean;
}

// A notice is the page's own line in the conversation (what a turn left out), never stored.
export type Author = 'user' | 'assistant' | 'tool' | 'error' | 'notice';

export interface OlderRows {
  oldest: ChatMessage;
  fetching: boolean;
}

export interface ChatMessage {
  author: Author;
  text: string;
  msgId: string;
  toolEventId?: string;
  model?: string | null;
  // A stored tool row: how its call ended.
  toolStatus?: ToolStatus;
}

// A turn's usage as far as it is known.
export type Usage = Partial<UsageState>;

export interface Stream {
  partial: string;
  usage?: Usage | null;
  // Which text `partial` is: a new number whenever it starts again (a new answer, or the text
  // after a tool call), the same while it only grows. A view keyed by it never has to compare
  // the texts to tell growth from a new text.
  run?: number;
  // The deltas `partial` was made of, in order. One list grows in place for the whole run (a
  // reader takes no more of it than `partial`'s length), so the bubble reads only the new ones:
  // reading `partial` itself while it grows would copy the whole answer each time.
  pieces?: string[];
}

export type { SoundSetting };

export interface ToolSetting {
  name: string;
  description?: string;
  skip_approval: boolean;
  [key: string]: unknown;
}

// The settings record as the native side writes it, its tools as the page edits them; keys the
// page does not read pass through.
export interface Settings extends Omit<WireSettings, 'tools'> {
  tools: ToolSetting[];
  [key: string]: unknown;
}

export type View = 'chat' | 'settings' | 'setup';

export interface DotenvNotice {
  file: string;
  names: string[];
  fingerprint: string;
  trusted: boolean;
  error: string | null;
}

export interface UiSlice {
  // False until the start has the settings (or gave up on them): until then the page cannot
  // tell the set-up wizard from the chat, so it shows neither.
  firstScreenKnown: boolean;
  view: View;
  overlay: { kind: 'trace'; id: string; convId: string | null } | null;
  settingsProjectId: string | null;
  helpSectionTarget: string | null;
  pendingComposerText: string | null;
  // Why the last words sent from the new-chat view were not taken.
  unsentError: string | null;
  // The start's `.env` whose values were held back, as the chat says it; null once closed.
  dotenvNotice: DotenvNotice | null;
  leftOpen: boolean;
  rightOpen: boolean;
  collapsedStatusSections: string[];
  includeTaskSessions: boolean;
  viewingArchivedSessions: boolean;
}

export interface Trace {
  output: string;
  done: boolean;
  name: string;
  args: unknown;
  parentId: string | null;
  loaded: boolean;
}

export interface Approval {
  callId: string;
  name: string;
  args: unknown;
}

export interface PlanStep {
  label: string;
  done: boolean;
}

export interface Plan {
  goal: string;
  steps: PlanStep[];
}

export interface ProjectView {
  id: string;
  name: string;
  rootPath: string;
  createdAt: string;
  updatedAt: string;
}

export interface QueueItem {
  id: string;
  text: string;
}

export interface CurrentIssue {
  id: string;
  title: string;
  summary: string;
}

export type UpdateState =
  | { state: 'idle' }
  | { state: 'checking' }
  | { state: 'available'; version: string; notes: string }
  | { state: 'uptodate' }
  | { state: 'unconfigured' }
  | { state: 'preparing'; version: string }
  | { state: 'downloading'; version: string; received: number; total: number | null }
  | { state: 'ready'; version: string }
  | { state: 'error'; message: string };

// The notes of the version just installed, while their dialog shows.
export interface ReleaseNotes {
  version: string;
  section: string;
}

export interface TaskView {
  id: string;
  title: string;
  kind: string;
  payload: string;
  schedule: string;
  run_at: string | null;
  cron: string | null;
  cwd: string | null;
  enabled: boolean;
  next_run_at: string | null;
  [key: string]: unknown;
}

// A task's own settings file as the native side reads it back.
export interface TaskLocalSettings {
  overrides: Record<string, unknown>;
  effective: Settings;
  path: string;
}

// The task settings panel: the task it shows, its settings once read, and the texts of a failed
// read or save.
export interface TaskSettingsView {
  taskId: string | null;
  local: TaskLocalSettings | null;
  error: string | null;
  message: string | null;
}

// A project's settings file as the native side reads it back.
export interface LocalSettings {
  overrides: Record<string, unknown>;
  effective: Record<string, unknown>;
  path: string;
  // Members held back until the user accepts them (they may come with a cloned repository), and
  // the fingerprint of each value as read; a save sends them back so they stay held back.
  untrusted?: string[];
  untrusted_fingerprints?: Record<string, string>;
}

// A result line of a settings panel: its text, and whether it tells a failure.
export interface ResultText {
  text: string;
  failed: boolean;
}

// The settings screen while it is open: the working copy of the global settings, or the chosen
// project's overrides, the place in the menu, and the footer's save state.
export interface SettingsEdit {
  working: Settings;
  scope: Scope;
  category: string;
  projectId: string | null;
  local: LocalSettings | null;
  localError: string | null;
  localMessage: string | null;
  saving: boolean;
  error: string | null;
}

// What the settings panels read from the native side while they show. Commands that act at
// once (secrets, keys, package and runtime jobs) leave their result texts here too.
export interface SettingsPanels {
  fonts: string[];
  workRootsError: string | null;
  secretMessage: string | null;
  // The API key in the keyring, or why that is not known; null until the keyring answers.
  keyState: SecretState | null;
  keyMessage: ResultText | null;
  connection: { fetched: string[] | null; testing: boolean; result: ResultText | null };
  contextWindow: { model: string; tokens: number | null };
  mcpStatuses: Record<string, McpServerStatus>;
  runLog: string[];
  runtimes: DetectedRuntime[] | null;
  runtimeError: string | null;
  runtimeJobError: string | null;
  runtimeBusy: string | null;
  packages: InstalledPackage[];
  packageError: string | null;
  packageBusy: boolean;
  agentsMd: { loaded: AgentsMdReply | null; saving: boolean; message: string | null };
  basePrompt: { text: string; error: string | null };
  skills: { reply: SkillsReply | null; failed: boolean };
  toolStats: ToolStat[];
  roundStats: RoundStats | null;
  logPath: string | null;
  help: { sections: HelpSectionEntry[] | null; text: string | null; error: string | null };
  changelog: { text: string | null; error: string | null };
  dataFolders: { folders: DataFolders | null; error: string | null };
  version: string | null;
}

export interface UiState {
  sessions: { byId: Record<string, SessionView>; allIds: string[]; activeId: string | null };
  messages: { byConvId: Record<string, ChatMessage[]> };
  // What is left of each conversation's stored history, absent once its first row is shown:
  // the oldest row shown (the next page ends before it) and whether a page is on its way.
  olderRows: { byConvId: Record<string, OlderRows> };
  // runs: partial texts numbered so far (`Stream.run`), never reused: a conversation's entry may
  // be removed and made again.
  streaming: { byConvId: Record<string, Stream>; usageByConvId: Record<string, Usage>; runs: number };
  // keyChecked: the program has answered whether the chat has its key (at start it reads the
  // keyring after the window shows); keyringError: the keyring could not be read then, as the banner says why.
  // contextWindow: the current model's window as read for the status pane (null: not known).
  models: {
    current: string;
    available: string[];
    contextWindow: { model: string; tokens: number | null };
    chatReady: boolean;
    keyChecked: boolean;
    keyringError: string | null;
  };
  settings: Settings;
  settingsEdit: SettingsEdit;
  settingsPanels: SettingsPanels;
  ui: UiSlice;
  // childrenById: the calls made inside a call, as its trace view read them.
  trace: { byId: Record<string, Trace>; childrenById: Record<string, ChildTraceReply[]> };
  logs: { lines: string[] };
  approvals: { byConvId: Record<string, Approval[]> };
  // The approval cards whose answer is on its way, by call id: one answer a card at a time.
  approvalsAnswering: string[];
  cwd: { byConvId: Record<string, string> };
  // What the turn's requests left out of the history to fit the model, until the next turn.
  contextCut: { byConvId: Record<string, ContextCut> };
  plan: { byConvId: Record<string, Plan | null> };
  // rootAccessible: whether the work folders cover a project's folder, as last checked (unset: not
  // known, shown as covered).
  projects: {
    byId: Record<string, ProjectView>;
    allIds: string[];
    activeProjectId: string | null;
    rootAccessible: Record<string, boolean>;
  };
  queue: { byConvId: Record<string, QueueItem[]> };
  currentIssue: { byConvId: Record<string, CurrentIssue | null> };
  builtinTools: BuiltinToolInfo[];
  update: UpdateState;
  // The update the last check found, which an install takes.
  updateFound: UpdateInfo | null;
  releaseNotes: ReleaseNotes | null;
  // The archive's export to files: running, and the text of the last one's result.
  archiveExport: { running: boolean; result: string | null };
  // Archived sessions of the open project (or all), as last counted.
  archivedCount: number;
  tasks: {
    byId: Record<string, TaskView>;
    allIds: string[];
    activeId: string | null;
    screenOpen: boolean;
    runsById: Record<string, TaskRunReply[]>;
    settings: TaskSettingsView;
  };
}
