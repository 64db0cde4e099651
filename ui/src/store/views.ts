// Turning the native side's rows into the page's views.
import { toolStatusOf } from '../logic/tools';
import type { ChatMessage, ProjectView, SessionView, TaskView } from './types';

export function shortId(id: string): string {
  return Array.from(id).slice(0, 8).join('');
}

export interface ConversationRow {
  id: string;
  title?: string | null;
  project_id?: string | null;
  forked_from?: string | null;
  archived_at?: string | null;
}

export function sessionFromRow(row: ConversationRow, model = ''): SessionView {
  return {
    id: row.id,
    title: row.title ? row.title : shortId(row.id),
    model,
    status: 'idle',
    projectId: row.project_id ?? null,
    forkedFrom: row.forked_from ?? null,
    archived: !!row.archived_at,
  };
}

export interface ProjectRow {
  id: string;
  name: string;
  root_path: string;
  created_at?: string;
  updated_at?: string;
}

export function projectFromRow(row: ProjectRow): ProjectView {
  return {
    id: row.id,
    name: row.name,
    rootPath: row.root_path,
    createdAt: row.created_at ?? '',
    updatedAt: row.updated_at ?? '',
  };
}

export interface ChatRow {
  id?: string | null;
  msgId?: string | null;
  toolEventId?: string | null;
  author: string;
  text: string;
  model?: string | null;
  status?: string | null;
}

export function newId(): string {
  return crypto.randomUUID();
}

export function messageFromRow(row: ChatRow): ChatMessage {
  const author = (['user', 'assistant', 'tool', 'error'] as const).find((a) => a === row.author) ?? 'assistant';
  return {
    author,
    text: row.text ?? '',
    msgId: row.msgId || row.id || newId(),
    toolEventId: row.toolEventId ?? row.id ?? undefined,
    model: row.model ?? null,
    ...(author === 'tool' && toolStatusOf(row.status) ? { toolStatus: toolStatusOf(row.status) } : {}),
  };
}

// A conversation's stored rows joined with the rows live events added that the load may not
// have seen yet (`live`, in the order they came). The stored rows end with as many of the live
// ones as were written before the load read them; the rest follow.
export function mergeLoadedMessages(stored: ChatMessage[], live: ChatMessage[]): ChatMessage[] {
  const same = (a: ChatMessage, b: ChatMessage) => a.author === b.author && a.text === b.text;
  for (let n = Math.min(stored.length, live.length); n > 0; n--) {
    const tail = stored.length - n;
    let match = true;
    for (let i = 0; i < n && match; i++) match = same(stored[tail + i], live[i]);
    if (match) return [...stored, ...live.slice(n)];
  }
  return [...stored, ...live];
}

export function taskFromRow(row: Record<string, unknown>): TaskView {
  return {
    ...row,
    id: String(row.id),
    title: String(row.title ?? ''),
    kind: String(row.kind ?? 'prompt'),
    payload: String(row.payload ?? ''),
    schedule: String(row.schedule ?? ''),
    run_at: (row.run_at as string | null) ?? null,
    cron: (row.cron as string | null) ?? null,
    cwd: (row.cwd as string | null) ?? null,
    enabled: row.enabled !== false,
    next_run_at: (row.next_run_at as string | null) ?? null,
  };
}
