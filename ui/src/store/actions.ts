// Every change of the client state is one of these named actions: a pure function from the
// state (and the action's arguments) to the next state. Slices not touched keep their identity,
// so views that select them do not redraw.
import type { UpdateInfo } from '../bridge';
import type { BuiltinToolInfo, ChildTraceReply, McpServerStatus, TaskRunReply } from '../generated/wire';
import { appendRunLog } from '../logic/environment';
import { categoryAfterScopeSwitch, editedOverrides, setOverride } from '../logic/settingsScreen';
import { nextUpdateState, type UpdateEvent } from '../logic/update';
import { settingsEditFor } from './initial';
import { sessionFromRow, type ConversationRow } from './views';
import type {
  Approval,
  ChatMessage,
  ContextCut,
  CurrentIssue,
  DotenvNotice,
  Plan,
  ProjectView,
  QueueItem,
  ReleaseNotes,
  SessionRunState,
  SessionView,
  LocalSettings,
  Settings,
  OlderRows,
  Scope,
  SettingsEdit,
  SettingsPanels,
  TaskSettingsView,
  TaskView,
  Trace,
  UiSlice,
  UiState,
  Usage,
  View,
} from './types';

export const kMaxLogLines = 200;

type S = UiState;

function without<T>(record: Record<string, T>, key: string): Record<string, T> {
  if (!(key in record)) return record;
  const next = { ...record };
  delete next[key];
  return next;
}

function withUi(s: S, patch: Partial<UiSlice>): S {
  return { ...s, ui: { ...s.ui, ...patch } };
}

// Entering the settings screen from another view starts a fresh edit of the current settings.
function enterView(s: S, patch: Partial<UiSlice>): S {
  const next = withUi(s, patch);
  if (next.ui.view !== 'settings' || s.ui.view === 'settings') return next;
  return { ...next, settingsEdit: settingsEditFor(s.settings, next.ui.settingsProjectId, next.ui.helpSectionTarget) };
}

function withEdit(s: S, patch: Partial<SettingsEdit>): S {
  return { ...s, settingsEdit: { ...s.settingsEdit, ...patch } };
}

function withLocal(s: S, change: (l: LocalSettings) => LocalSettings): S {
  const local = s.settingsEdit.local;
  return local ? withEdit(s, { local: change(local) }) : s;
}

function setStream(s: S, convId: string, partial: string, keepUsage = true): S {
  const old = s.streaming.byConvId[convId];
  const usage = keepUsage ? old?.usage : undefined;
  const sameRun = old?.run !== undefined && partial !== '';
  const runs = sameRun ? s.streaming.runs : s.streaming.runs + 1;
  const run = sameRun ? old.run : runs;
  return {
    ...s,
    streaming: { ...s.streaming, runs, byConvId: { ...s.streaming.byConvId, [convId]: { partial, usage, run } } },
  };
}

function toFront(ids: string[], id: string): string[] {
  return [id, ...ids.filter((x) => x !== id)];
}

function patchSession(s: S, id: string, patch: Partial<SessionView>): S {
  const view = s.sessions.byId[id];
  if (!view) return s;
  return { ...s, sessions: { ...s.sessions, byId: { ...s.sessions.byId, [id]: { ...view, ...patch } } } };
}

function patchTrace(s: S, id: string, patch: (t: Trace) => Trace): S {
  const old = s.trace.byId[id] ?? { output: '', done: false, name: '', args: null, parentId: null, loaded: false };
  return { ...s, trace: { ...s.trace, byId: { ...s.trace.byId, [id]: patch(old) } } };
}

export const actions = {
  // sessions
  // A list read's answer; `asked` is the sessions the store held when the read was sent. The
  // answer cannot know what the page did since: a session made meanwhile (a first message sent
  // before the start-up's list came) stays first as the page has it, one removed meanwhile stays
  // gone. A listed session the page knew keeps its status and model, so a running turn stays
  // stoppable after a filter change, and the title the page gave it while none is stored. One
  // first seen here shows `model`.
  sessionsListed(s: S, rows: ConversationRow[], model: string, asked: Record<string, SessionView>): S {
    const now = s.sessions.byId;
    const listedIds = new Set(rows.map((row) => row.id));
    const allIds = s.sessions.allIds.filter((id) => !(id in asked) && !listedIds.has(id));
    const byId: Record<string, SessionView> = {};
    for (const id of allIds) byId[id] = now[id];
    for (const row of rows) {
      const old = now[row.id];
      if (!old && row.id in asked) continue;
      const view = sessionFromRow(row, model);
      if (!old) byId[row.id] = view;
      else if (!(row.id in asked)) byId[row.id] = old;
      else byId[row.id] = { ...view, status: old.status, model: old.model, title: row.title ? view.title : old.title };
      allIds.push(row.id);
    }
    return { ...s, sessions: { ...s.sessions, byId, allIds } };
  },
  sessionUpsert(s: S, view: Partial<SessionView> & { id: string }): S {
    const old = s.sessions.byId[view.id];
    const base: SessionView = old ?? {
      id: view.id,
      title: view.id.slice(0, 8),
      model: '',
      status: 'idle',
      projectId: null,
      forkedFrom: null,
      archived: false,
    };
    const merged: SessionView = { ...base, ...view };
    const allIds = old ? s.sessions.allIds : [view.id, ...s.sessions.allIds];
    return { ...s, sessions: { ...s.sessions, byId: { ...s.sessions.byId, [view.id]: merged }, allIds } };
  },
  setActive(s: S, id: string | null): S {
    return { ...s, sessions: { ...s.sessions, activeId: id } };
  },
  sessionRemoved(s: S, id: string): S {
    return {
      ...s,
      sessions: {
        byId: without(s.sessions.byId, id),
        allIds: s.sessions.allIds.filter((x) => x !== id),
        activeId: s.sessions.activeId === id ? null : s.sessions.activeId,
      },
    };
  },
  setTitle(s: S, id: string, title: string): S {
    return patchSession(s, id, { title });
  },
  sessionBumped(s: S, id: string): S {
    if (!s.sessions.byId[id]) return s;
    return { ...s, sessions: { ...s.sessions, allIds: toFront(s.sessions.allIds, id) } };
  },
  setStatus(s: S, id: string, status: SessionRunState): S {
    return patchSession(s, id, { status });
  },
  sessionArchivedChanged(s: S, id: string, archived: boolean): S {
    return patchSession(s, id, { archived });
  },

  // messages
  messagesSet(s: S, convId: string, list: ChatMessage[]): S {
    return { ...s, messages: { byConvId: { ...s.messages.byConvId, [convId]: list } } };
  },
  // null: the conversation's first row is shown, nothing older is left.
  olderRowsSet(s: S, convId: string, left: OlderRows | null): S {
    const byConvId = { ...s.olderRows.byConvId };
    if (left) byConvId[convId] = left;
    else if (convId in byConvId) delete byConvId[convId];
    else return s;
    return { ...s, olderRows: { byConvId } };
  },
  messageAppend(s: S, convId: string, message: ChatMessage): S {
    const list = s.messages.byConvId[convId] ?? [];
    return { ...s, messages: { byConvId: { ...s.messages.byConvId, [convId]: [...list, message] } } };
  },

  // streaming
  streamStart(s: S, convId: string): S {
    return setStream(s, convId, '');
  },
  streamDelta(s: S, convId: string, delta: string): S {
    const old = s.streaming.byConvId[convId];
    const next = setStream(s, convId, (old?.partial ?? '') + delta);
    const entry = next.streaming.byConvId[convId];
    const sameRun = old?.run === entry.run;
    const pieces = (sameRun && old.pieces) || (sameRun && old.partial !== '' ? [old.partial] : []);
    if (delta !== '') pieces.push(delta);
    entry.pieces = pieces;
    return next;
  },
  streamDone(s: S, convId: string, usage: Usage | null | undefined): S {
    const next = setStream(s, convId, '', false);
    const byConvId = {
      ...next.streaming.byConvId,
      [convId]: { ...next.streaming.byConvId[convId], partial: '', usage },
    };
    const usageByConvId = usage ? { ...next.streaming.usageByConvId, [convId]: usage } : next.streaming.usageByConvId;
    return { ...next, streaming: { ...next.streaming, byConvId, usageByConvId } };
  },
  streamResetPartial(s: S, convId: string): S {
    return setStream(s, convId, '');
  },
  streamClear(s: S, convId: string): S {
    return { ...s, streaming: { ...s.streaming, byConvId: without(s.streaming.byConvId, convId) } };
  },
  usageRestored(s: S, convId: string, usage: Usage): S {
    return { ...s, streaming: { ...s.streaming, usageByConvId: { ...s.streaming.usageByConvId, [convId]: usage } } };
  },
  usageCleared(s: S, convId: string): S {
    return { ...s, streaming: { ...s.streaming, usageByConvId: without(s.streaming.usageByConvId, convId) } };
  },

  // models
  setCurrentModel(s: S, model: string): S {
    return { ...s, models: { ...s.models, current: model } };
  },
  setAvailableModels(s: S, list: string[]): S {
    return { ...s, models: { ...s.models, available: list } };
  },
  contextWindowRead(s: S, model: string, tokens: number | null): S {
    const known = s.models.contextWindow;
    if (known.model === model && known.tokens === tokens) return s;
    return { ...s, models: { ...s.models, contextWindow: { model, tokens } } };
  },
  setChatReady(s: S, ready: boolean): S {
    return { ...s, models: { ...s.models, chatReady: ready, keyChecked: true, keyringError: null } };
  },
  keyringUnreadable(s: S, error: string): S {
    return { ...s, models: { ...s.models, chatReady: false, keyChecked: true, keyringError: error } };
  },

  // settings
  settingsSet(s: S, settings: Settings): S {
    return { ...s, settings };
  },
  settingsUpdate(s: S, patch: Partial<Settings>): S {
    return { ...s, settings: { ...s.settings, ...patch } };
  },

  // the settings screen
  settingsWorkingEdited(s: S, patch: Partial<Settings>): S {
    return withEdit(s, { working: { ...s.settingsEdit.working, ...patch } });
  },
  settingsScopeSwitched(s: S, scope: Scope): S {
    return withEdit(s, { scope, category: categoryAfterScopeSwitch(s.settingsEdit.category, scope) });
  },
  settingsCategoryChosen(s: S, category: string): S {
    return withEdit(s, { category });
  },
  settingsProjectChosen(s: S, projectId: string): S {
    return withEdit(s, { projectId });
  },
  settingsLocalReset(s: S): S {
    return withEdit(s, { local: null, localError: null, localMessage: null });
  },
  settingsLocalLoaded(s: S, local: LocalSettings): S {
    return withEdit(s, { local });
  },
  settingsLocalFailed(s: S, error: string): S {
    return withEdit(s, { localError: error });
  },
  settingsLocalMessage(s: S, message: string | null): S {
    return withEdit(s, { localMessage: message });
  },
  settingsOverridesSet(s: S, overrides: Record<string, unknown>): S {
    return withLocal(s, (l) => ({ ...l, overrides }));
  },
  settingsOverridesEdited(s: S, patch: Record<string, unknown>): S {
    return withLocal(s, (l) => ({ ...l, overrides: editedOverrides(l.overrides, patch) }));
  },
  settingsOverrideToggled(s: S, keys: string[], on: boolean): S {
    return withLocal(s, (l) => ({ ...l, overrides: setOverride(l.overrides, l.effective, keys, on) }));
  },
  settingsSaveStarted(s: S): S {
    return withEdit(s, { saving: true, error: null });
  },
  settingsSaveFinished(s: S, error: string | null): S {
    return withEdit(s, { saving: false, error });
  },
  settingsPanelsSet(s: S, patch: Partial<SettingsPanels>): S {
    return { ...s, settingsPanels: { ...s.settingsPanels, ...patch } };
  },
  mcpStatusesMerged(s: S, list: McpServerStatus[]): S {
    const mcpStatuses = { ...s.settingsPanels.mcpStatuses, ...Object.fromEntries(list.map((x) => [x.id, x])) };
    return { ...s, settingsPanels: { ...s.settingsPanels, mcpStatuses } };
  },
  runLogAppended(s: S, line: string): S {
    return { ...s, settingsPanels: { ...s.settingsPanels, runLog: appendRunLog(s.settingsPanels.runLog, line) } };
  },

  // ui
  firstScreenKnown(s: S): S {
    return { ...s, ui: { ...s.ui, firstScreenKnown: true } };
  },
  setView(s: S, view: View): S {
    return view === 'chat'
      ? enterView(s, { view, settingsProjectId: null, helpSectionTarget: null })
      : enterView(s, { view });
  },
  openProjectSettings(s: S, projectId: string): S {
    return enterView(s, { view: 'settings', settingsProjectId: projectId });
  },
  openHelpSection(s: S, sectionId: string): S {
    return enterView(s, { view: 'settings', helpSectionTarget: sectionId });
  },
  helpTargetUsed(s: S): S {
    return s.ui.helpSectionTarget == null ? s : withUi(s, { helpSectionTarget: null });
  },
  openTrace(s: S, id: string, convId: string | null): S {
    return withUi(s, { overlay: { kind: 'trace', id, convId } });
  },
  closeOverlay(s: S): S {
    return withUi(s, { overlay: null });
  },
  toggleLeft(s: S): S {
    return withUi(s, { leftOpen: !s.ui.leftOpen });
  },
  toggleRight(s: S): S {
    return withUi(s, { rightOpen: !s.ui.rightOpen });
  },
  toggleStatusSection(s: S, name: string): S {
    const list = s.ui.collapsedStatusSections;
    return withUi(s, {
      collapsedStatusSections: list.includes(name) ? list.filter((x) => x !== name) : [...list, name],
    });
  },
  setPendingComposerText(s: S, text: string | null): S {
    return withUi(s, { pendingComposerText: text });
  },
  unsentError(s: S, error: string | null): S {
    return s.ui.unsentError === error ? s : withUi(s, { unsentError: error });
  },
  dotenvNoticeSet(s: S, notice: DotenvNotice | null): S {
    return withUi(s, { dotenvNotice: notice });
  },
  setIncludeTaskSessions(s: S, on: boolean): S {
    return withUi(s, { includeTaskSessions: on });
  },
  setViewingArchivedSessions(s: S, on: boolean): S {
    return withUi(s, { viewingArchivedSessions: on });
  },

  // trace
  traceStarted(s: S, id: string, name: string, args: unknown, parentId: string | null = null): S {
    return patchTrace(s, id, () => ({ output: '', done: false, name, args, parentId, loaded: false }));
  },
  traceChunk(s: S, id: string, chunk: string): S {
    return patchTrace(s, id, (t) => ({ ...t, output: t.output + chunk }));
  },
  traceDone(s: S, id: string): S {
    return patchTrace(s, id, (t) => ({ ...t, done: true }));
  },
  traceLoaded(s: S, id: string, loaded: { name: string; args: unknown; output: string; parentId: string | null }): S {
    return patchTrace(s, id, () => ({ ...loaded, done: true, loaded: true }));
  },
  traceChildrenSet(s: S, id: string, children: ChildTraceReply[]): S {
    return { ...s, trace: { ...s.trace, childrenById: { ...s.trace.childrenById, [id]: children } } };
  },

  // logs
  logsSet(s: S, lines: string[]): S {
    return { ...s, logs: { lines: lines.slice(-kMaxLogLines) } };
  },
  logLine(s: S, line: string): S {
    return { ...s, logs: { lines: [...s.logs.lines, line].slice(-kMaxLogLines) } };
  },

  // approvals
  approvalRequested(s: S, convId: string, approval: Approval): S {
    const list = s.approvals.byConvId[convId] ?? [];
    if (list.some((a) => a.callId === approval.callId)) return s;
    return { ...s, approvals: { byConvId: { ...s.approvals.byConvId, [convId]: [...list, approval] } } };
  },
  approvalAnswering(s: S, callId: string, on: boolean): S {
    const now = s.approvalsAnswering.includes(callId);
    if (now === on) return s;
    const list = on ? [...s.approvalsAnswering, callId] : s.approvalsAnswering.filter((id) => id !== callId);
    return { ...s, approvalsAnswering: list };
  },
  approvalResolved(s: S, convId: string, callId: string): S {
    const list = s.approvals.byConvId[convId];
    if (!list) return s;
    return {
      ...s,
      approvals: { byConvId: { ...s.approvals.byConvId, [convId]: list.filter((a) => a.callId !== callId) } },
    };
  },

  // cwd
  cwdSet(s: S, convId: string, cwd: string | null | undefined): S {
    if (!cwd) return s;
    return { ...s, cwd: { byConvId: { ...s.cwd.byConvId, [convId]: cwd } } };
  },

  // what the turn's requests left out
  contextCutSet(s: S, convId: string, cut: ContextCut): S {
    return { ...s, contextCut: { byConvId: { ...s.contextCut.byConvId, [convId]: cut } } };
  },
  // The cut said in the conversation too, once a turn: a later cut of the same turn (after a
  // refusal) replaces the notice that is still the last row.
  contextNoticeShow(s: S, convId: string, text: string, msgId: string): S {
    const list = s.messages.byConvId[convId] ?? [];
    const last = list[list.length - 1];
    const next =
      last?.author === 'notice'
        ? [...list.slice(0, -1), { ...last, text }]
        : [...list, { author: 'notice' as const, text, msgId }];
    return { ...s, messages: { byConvId: { ...s.messages.byConvId, [convId]: next } } };
  },
  contextCutClear(s: S, convId: string): S {
    if (!(convId in s.contextCut.byConvId)) return s;
    const rest = { ...s.contextCut.byConvId };
    delete rest[convId];
    return { ...s, contextCut: { byConvId: rest } };
  },

  // plan
  planSet(s: S, convId: string, goal: string, steps: unknown[]): S {
    const plan: Plan = { goal, steps: steps.map((x) => ({ label: stepLabel(x), done: false })) };
    return { ...s, plan: { byConvId: { ...s.plan.byConvId, [convId]: plan } } };
  },
  planReset(s: S, convId: string): S {
    return { ...s, plan: { byConvId: { ...s.plan.byConvId, [convId]: null } } };
  },
  planRestore(s: S, convId: string, state: { goal: string; steps: unknown[]; done?: boolean[] }): S {
    const done = state.done ?? [];
    const plan: Plan = {
      goal: state.goal,
      steps: state.steps.map((x, i) => ({ label: stepLabel(x), done: done[i] === true })),
    };
    return { ...s, plan: { byConvId: { ...s.plan.byConvId, [convId]: plan } } };
  },
  stepChecked(s: S, convId: string, index: number): S {
    const plan = s.plan.byConvId[convId];
    if (!plan || !Number.isInteger(index) || index < 0 || index >= plan.steps.length) return s;
    const steps = plan.steps.map((st, i) => (i === index ? { ...st, done: true } : st));
    return { ...s, plan: { byConvId: { ...s.plan.byConvId, [convId]: { ...plan, steps } } } };
  },

  // projects
  projectsSet(s: S, list: ProjectView[]): S {
    const byId: Record<string, ProjectView> = {};
    for (const p of list) byId[p.id] = p;
    return { ...s, projects: { ...s.projects, byId, allIds: list.map((p) => p.id) } };
  },
  projectUpsert(s: S, project: ProjectView): S {
    const known = project.id in s.projects.byId;
    return {
      ...s,
      projects: {
        ...s.projects,
        byId: { ...s.projects.byId, [project.id]: { ...s.projects.byId[project.id], ...project } },
        allIds: known ? s.projects.allIds : [...s.projects.allIds, project.id],
      },
    };
  },
  projectRemoved(s: S, id: string): S {
    return {
      ...s,
      projects: {
        byId: without(s.projects.byId, id),
        allIds: s.projects.allIds.filter((x) => x !== id),
        activeProjectId: s.projects.activeProjectId === id ? null : s.projects.activeProjectId,
        rootAccessible: without(s.projects.rootAccessible, id),
      },
    };
  },
  projectRootChecked(s: S, id: string, accessible: boolean): S {
    if (s.projects.rootAccessible[id] === accessible) return s;
    return { ...s, projects: { ...s.projects, rootAccessible: { ...s.projects.rootAccessible, [id]: accessible } } };
  },
  setActiveProject(s: S, id: string | null): S {
    return { ...s, projects: { ...s.projects, activeProjectId: id } };
  },

  // queue
  queuePush(s: S, convId: string, item: QueueItem): S {
    const list = s.queue.byConvId[convId] ?? [];
    return { ...s, queue: { byConvId: { ...s.queue.byConvId, [convId]: [...list, item] } } };
  },
  queueShift(s: S, convId: string): S {
    const list = s.queue.byConvId[convId];
    if (!list?.length) return s;
    return { ...s, queue: { byConvId: { ...s.queue.byConvId, [convId]: list.slice(1) } } };
  },
  queueRemove(s: S, convId: string, id: string): S {
    const list = s.queue.byConvId[convId];
    if (!list) return s;
    return { ...s, queue: { byConvId: { ...s.queue.byConvId, [convId]: list.filter((q) => q.id !== id) } } };
  },

  // current issue
  currentIssueSet(s: S, convId: string, issue: CurrentIssue): S {
    return { ...s, currentIssue: { byConvId: { ...s.currentIssue.byConvId, [convId]: issue } } };
  },
  currentIssueSummarySet(s: S, convId: string, issueId: string, summary: string): S {
    const issue = s.currentIssue.byConvId[convId];
    if (!issue || issue.id !== issueId) return s;
    return { ...s, currentIssue: { byConvId: { ...s.currentIssue.byConvId, [convId]: { ...issue, summary } } } };
  },
  currentIssueReset(s: S, convId: string): S {
    return { ...s, currentIssue: { byConvId: { ...s.currentIssue.byConvId, [convId]: null } } };
  },

  // built-in tools
  builtinToolsSet(s: S, list: BuiltinToolInfo[]): S {
    return { ...s, builtinTools: list };
  },

  // update
  updateEvent(s: S, event: UpdateEvent): S {
    const next = nextUpdateState(s.update, event);
    return next === s.update ? s : { ...s, update: next };
  },

  updateFoundSet(s: S, found: UpdateInfo | null): S {
    return found === s.updateFound ? s : { ...s, updateFound: found };
  },

  // the archive: its export, and the count of archived sessions
  archivedCountSet(s: S, count: number): S {
    return count === s.archivedCount ? s : { ...s, archivedCount: count };
  },
  archiveExportSet(s: S, state: { running: boolean; result: string | null }): S {
    const old = s.archiveExport;
    return old.running === state.running && old.result === state.result ? s : { ...s, archiveExport: state };
  },

  // release notes
  releaseNotesSet(s: S, notes: ReleaseNotes | null): S {
    return notes === s.releaseNotes ? s : { ...s, releaseNotes: notes };
  },

  // tasks
  tasksSet(s: S, list: TaskView[]): S {
    const byId: Record<string, TaskView> = {};
    for (const t of list) byId[t.id] = t;
    const activeId = s.tasks.activeId && byId[s.tasks.activeId] ? s.tasks.activeId : null;
    return { ...s, tasks: { ...s.tasks, byId, allIds: list.map((t) => t.id), activeId } };
  },
  taskUpserted(s: S, task: TaskView): S {
    const known = task.id in s.tasks.byId;
    return {
      ...s,
      tasks: {
        ...s.tasks,
        byId: { ...s.tasks.byId, [task.id]: task },
        allIds: known ? s.tasks.allIds : [task.id, ...s.tasks.allIds],
      },
    };
  },
  taskRemoved(s: S, id: string): S {
    return {
      ...s,
      tasks: {
        ...s.tasks,
        byId: without(s.tasks.byId, id),
        allIds: s.tasks.allIds.filter((x) => x !== id),
        runsById: without(s.tasks.runsById, id),
        activeId: s.tasks.activeId === id ? null : s.tasks.activeId,
      },
    };
  },
  taskOpened(s: S, id: string | null): S {
    return { ...s, tasks: { ...s.tasks, activeId: id, screenOpen: true } };
  },
  taskScreenClosed(s: S): S {
    return s.tasks.screenOpen ? { ...s, tasks: { ...s.tasks, screenOpen: false } } : s;
  },
  taskRunsSet(s: S, taskId: string, runs: TaskRunReply[]): S {
    return { ...s, tasks: { ...s.tasks, runsById: { ...s.tasks.runsById, [taskId]: runs } } };
  },
  taskSettingsSet(s: S, settings: TaskSettingsView): S {
    return { ...s, tasks: { ...s.tasks, settings } };
  },
};

function stepLabel(step: unknown): string {
  if (typeof step === 'string') return step;
  if (step && typeof step === 'object' && 'label' in step) return String((step as { label: unknown }).label);
  return String(step);
}

export type Actions = typeof actions;
export type ActionName = keyof Actions;
type Rest<F> = F extends (s: S, ...args: infer A) => S ? A : never;
export type ActionArgs<K extends ActionName> = Rest<Actions[K]>;
