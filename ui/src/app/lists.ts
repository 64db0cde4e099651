// The left column's reloads and the session, project and task commands behind its menus.
import { call, type ArgsOf } from '../bridge';
import { exportResultText, kExportFailed } from '../logic/archive';
import { dispatch, store } from '../store/store';
import type { ProjectView, TaskView } from '../store/types';
import { projectFromRow, taskFromRow } from '../store/views';
import { selectSession } from './session';

export async function refreshArchiveCount(): Promise<void> {
  const s = store.get();
  const r = await call('count_archived_conversations', {
    projectId: s.projects.activeProjectId,
    includeTasks: s.ui.includeTaskSessions,
  });
  if (!r.ok) return;
  dispatch('archivedCountSet', Number(r.value) || 0);
}

// Moves the archived sessions of the open project (or all) to files, then reads the list again.
export async function exportArchive(): Promise<void> {
  dispatch('archiveExportSet', { running: true, result: store.get().archiveExport.result });
  const s = store.get();
  const r = await call('export_archived_conversations', {
    projectId: s.projects.activeProjectId,
    includeTasks: s.ui.includeTaskSessions,
  });
  dispatch('archiveExportSet', { running: false, result: r.ok ? exportResultText(r.value) : kExportFailed });
  if (r.ok) await reloadSessions();
}

// Every read of the session list: the page goes on while it is on its way (the store's
// sessionsListed). A session first seen here shows `model`.
export async function readSessionList(args: ArgsOf<'list_conversations'>, model = ''): Promise<void> {
  const asked = store.get().sessions.byId;
  const r = await call('list_conversations', args);
  if (r.ok) dispatch('sessionsListed', r.value ?? [], model, asked);
}

// Reads the list again with the open project and both filters, then the archive count.
export async function reloadSessions(): Promise<void> {
  const s = store.get();
  await readSessionList({
    projectId: s.projects.activeProjectId,
    includeTasks: s.ui.includeTaskSessions,
    archived: s.ui.viewingArchivedSessions,
  });
  await refreshArchiveCount();
}

export async function renameSession(convId: string, title: string): Promise<void> {
  const r = await call('rename_conversation', { convId, title });
  if (r.ok) dispatch('setTitle', convId, title);
}

export async function generateTitle(convId: string): Promise<void> {
  const r = await call('generate_title', { convId });
  if (r.ok && typeof r.value === 'string') dispatch('setTitle', convId, r.value);
}

export async function handOver(convId: string): Promise<void> {
  const r = await call('next_session', { convId });
  if (!r.ok || !r.value) return;
  const old = store.get().sessions.byId[convId];
  dispatch('sessionUpsert', {
    id: r.value.conv_id,
    title: r.value.issue_title,
    model: old?.model ?? '',
    status: 'idle',
    projectId: r.value.project_id ?? null,
    forkedFrom: convId,
    archived: false,
  });
  await selectSession(r.value.conv_id);
}

export async function setArchived(convId: string, archived: boolean): Promise<void> {
  const r = await call('set_conversation_archived', { convId, archived });
  if (!r.ok) return;
  dispatch('sessionArchivedChanged', convId, archived);
  await refreshArchiveCount();
}

export async function deleteSession(convId: string): Promise<void> {
  const r = await call('delete_conversation', { convId });
  if (r.ok) dispatch('sessionRemoved', convId);
}

export async function moveToProject(convId: string, projectId: string | null): Promise<void> {
  const r = await call('move_conversation_to_project', { convId, projectId });
  if (r.ok) await reloadSessions();
}

// Projects

export async function createProject(name: string, rootPath: string): Promise<ProjectView | null> {
  const r = await call('create_project', { name, rootPath });
  if (!r.ok || !r.value) return null;
  const project = projectFromRow(r.value);
  dispatch('projectUpsert', project);
  return project;
}

export async function updateProject(project: ProjectView, name: string, rootPath: string): Promise<boolean> {
  const r = await call('update_project', { id: project.id, name, rootPath });
  if (r.ok) dispatch('projectUpsert', { ...project, name, rootPath });
  return r.ok;
}

export async function deleteProject(id: string, deleteTasks: boolean): Promise<void> {
  const r = await call('delete_project', { id, deleteTasks });
  if (r.ok) dispatch('projectRemoved', id);
}

// Whether the work folders cover the project's folder; a failed check leaves what was known.
export async function checkProjectRoot(projectId: string): Promise<void> {
  const r = await call('check_project_root_accessible', { projectId });
  if (r.ok) dispatch('projectRootChecked', projectId, r.value !== false);
}

export async function openProject(id: string | null): Promise<void> {
  dispatch('setActiveProject', id);
  await selectSession(null);
  await reloadSessions();
}

// Tasks

export async function reloadTasks(): Promise<void> {
  const r = await call('list_tasks', { projectId: store.get().projects.activeProjectId });
  if (r.ok) dispatch('tasksSet', (r.value ?? []).map(taskFromRow));
}

// Creates the task and opens it; answers the error text when it was refused.
export async function createTask(args: ArgsOf<'create_task'>): Promise<string | null> {
  const r = await call('create_task', args);
  if (!r.ok) return r.error;
  const task = taskFromRow(r.value);
  dispatch('taskUpserted', task);
  dispatch('taskOpened', task.id);
  return null;
}

export async function setTaskEnabled(task: TaskView, enabled: boolean): Promise<void> {
  const r = await call('set_task_enabled', { id: task.id, enabled });
  if (r.ok) await reloadTasks();
}

export async function deleteTask(id: string): Promise<void> {
  const r = await call('delete_task', { id });
  if (r.ok) dispatch('taskRemoved', id);
}

export async function loadTaskRuns(taskId: string): Promise<void> {
  const r = await call('task_runs', { taskId });
  if (r.ok) dispatch('taskRunsSet', taskId, r.value ?? []);
}

const shownTaskSettings = () => store.get().tasks.settings;

// A task's own settings for its panel; an answer for a task no longer shown is dropped.
export async function loadTaskSettings(taskId: string): Promise<void> {
  dispatch('taskSettingsSet', { taskId, local: null, error: null, message: null });
  const r = await call('get_task_local_settings', { taskId });
  const shown = shownTaskSettings();
  if (shown.taskId !== taskId) return;
  dispatch('taskSettingsSet', r.ok ? { ...shown, local: r.value } : { ...shown, error: r.error });
}

// Saves one key of the shown task's own settings; the panel shows what the program read back.
export async function saveTaskSetting(taskId: string, key: string, value: unknown): Promise<void> {
  const local = shownTaskSettings().local;
  if (shownTaskSettings().taskId !== taskId || !local) return;
  const overrides = { ...local.overrides, [key]: value };
  const r = await call('save_task_local_settings', { taskId, overrides });
  const shown = shownTaskSettings();
  if (shown.taskId !== taskId) return;
  dispatch('taskSettingsSet', r.ok ? { ...shown, local: r.value, message: null } : { ...shown, message: r.error });
}

export async function openRunSession(convId: string): Promise<void> {
  dispatch('taskScreenClosed');
  if (!store.get().sessions.byId[convId]) dispatch('sessionUpsert', { id: convId });
  await selectSession(convId);
}
