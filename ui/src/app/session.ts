// What the page does with a session: select it and run its load set, send a message, stop it,
// and answer its approvals. Failures are logged by `call` and leave the state as it was.
import { call } from '../bridge';
import { firstChars } from '../logic/text';
import { dispatch, reads, store } from '../store/store';
import type { Approval, ChatMessage, OlderRows } from '../store/types';
import { mergeLoadedMessages, messageFromRow, newId, sessionFromRow } from '../store/views';

export const kLastActiveKey = 'lastActiveSessionId';

function remember(id: string): void {
  try {
    localStorage.setItem(kLastActiveKey, id);
  } catch {
    // storage may be unavailable; the page works without it
  }
}

// The rows the page has from the store; the others shown came from live events.
const storedRows = new WeakSet<ChatMessage>();

// A long history comes in pages: the newest rows first, enough for the first screen and the
// screen above it, then the older ones back to the first row, one page at a time while the page
// is idle, or at once when the list is scrolled up to the oldest row it has.
export const kFirstPageRows = 100;
export const kOlderPageRows = 400;
const olderRows = (convId: string): OlderRows | undefined => store.get().olderRows.byConvId[convId];

// The page before a row, asked as soon as that row became the oldest shown: a reply crosses to
// the program and back, and asking only once the list wanted the rows cost every page a frame.
const pagesAhead = new WeakMap<ChatMessage, ReturnType<typeof askOlderPage>>();
const askOlderPage = (convId: string, oldest: ChatMessage) =>
  call('load_chat', { convId, before: oldest.msgId, limit: kOlderPageRows });

const whenIdle = (run: () => void): void => {
  if (typeof window !== 'undefined' && 'requestIdleCallback' in window)
    window.requestIdleCallback(run, { timeout: 2000 });
  else setTimeout(run, 50);
};

// Whether rows older than those shown are still in the store.
export function hasOlderRows(convId: string): boolean {
  return olderRows(convId) !== undefined;
}

// Reads the page of rows before the oldest one shown and puts it first. Nothing when the whole
// history is there or a page is already on its way; a page that answers after the conversation
// was loaded again, or after its oldest row changed, is dropped.
export async function loadOlderRows(convId: string): Promise<void> {
  const left = olderRows(convId);
  if (!left || left.fetching) return;
  const asking: OlderRows = { ...left, fetching: true };
  dispatch('olderRowsSet', convId, asking);
  const asked = pagesAhead.get(left.oldest);
  pagesAhead.delete(left.oldest);
  const r = await (asked ?? askOlderPage(convId, left.oldest));
  // Loaded again meanwhile: the new load keeps its own.
  if (olderRows(convId) !== asking) return;
  const shown = store.get().messages.byConvId[convId] ?? [];
  if (shown[0] !== left.oldest) return dispatch('olderRowsSet', convId, left);
  if (!r.ok) return dispatch('olderRowsSet', convId, null);
  const older = (r.value ?? []).map(messageFromRow);
  for (const m of older) storedRows.add(m);
  const next = older.length < kOlderPageRows ? null : { oldest: older[0], fetching: false };
  if (next) pagesAhead.set(next.oldest, askOlderPage(convId, next.oldest));
  dispatch('olderRowsSet', convId, next);
  if (older.length > 0) dispatch('messagesSet', convId, [...older, ...shown]);
  if (next && olderRows(convId) === next) whenIdle(() => void loadOlderRows(convId));
}

// Reads a session's newest messages, plan, issue and usage in parallel and applies them
// together; the older messages follow in the background (loadOlderRows). Answers false when the
// chat itself could not be read. Rows that events added while the load ran (a turn can start,
// stream and fail before a new conversation's first load answers) stay after the stored ones
// unless the store already had them.
export async function loadSession(convId: string): Promise<boolean> {
  // An older load answering after a newer one was applied is dropped: the rows it missed may
  // no longer count as live.
  const applies = reads.ordered(`session:${convId}`);
  const shownBefore = new Set(store.get().messages.byConvId[convId] ?? []);
  const [chat, plan, issue, usage] = await Promise.all([
    call('load_chat', { convId, limit: kFirstPageRows }),
    call('get_plan_state', { convId }),
    call('get_current_issue', { convId }),
    call('get_usage_state', { convId }),
  ]);
  if (!applies()) return chat.ok;
  if (chat.ok) {
    const stored = (chat.value ?? []).map(messageFromRow);
    for (const m of stored) storedRows.add(m);
    const live = (store.get().messages.byConvId[convId] ?? []).filter((m) => !shownBefore.has(m) && !storedRows.has(m));
    const merged = mergeLoadedMessages(stored, live);
    dispatch('messagesSet', convId, merged);
    if (stored.length < kFirstPageRows) {
      dispatch('olderRowsSet', convId, null);
    } else {
      dispatch('olderRowsSet', convId, { oldest: merged[0], fetching: false });
      whenIdle(() => void loadOlderRows(convId));
    }
  }
  if (usage.ok) {
    if (usage.value) dispatch('usageRestored', convId, usage.value);
    else dispatch('usageCleared', convId);
  }
  if (plan.ok) {
    if (plan.value) dispatch('planRestore', convId, plan.value);
    else dispatch('planReset', convId);
  }
  if (issue.ok) {
    if (issue.value) dispatch('currentIssueSet', convId, { ...issue.value, summary: issue.value.summary ?? '' });
    else dispatch('currentIssueReset', convId);
  }
  void call('get_session_cwd', { convId }).then((r) => {
    if (r.ok) dispatch('cwdSet', convId, r.value);
  });
  return chat.ok;
}

export async function selectSession(id: string | null): Promise<void> {
  dispatch('taskScreenClosed');
  dispatch('unsentError', null);
  dispatch('setActive', id);
  if (id === null) return;
  remember(id);
  await loadSession(id);
}

// Ctrl+Up / Ctrl+Down: the session before or after the active one in list order.
export function neighbourSession(ids: string[], activeId: string | null, dir: 'up' | 'down'): string | null {
  if (ids.length === 0) return null;
  const at = activeId === null ? -1 : ids.indexOf(activeId);
  if (dir === 'up') return at <= 0 ? ids[0] : ids[at - 1];
  if (at < 0) return ids[ids.length - 1];
  return ids[Math.min(ids.length - 1, at + 1)];
}

export const kTitleChars = 40;

// The composer's send: queue the text, mark the session busy and hand it to the session host.
// `queued` runs once the text stands in the queue (the composer empties itself then), so a
// session that cannot be created leaves the text where it was typed. False when the text was
// not taken: a refused start stored nothing, so the words go back to the composer (through the
// store: the composer that sent them may be gone), and a conversation made for them is removed.
export async function sendMessage(raw: string, queued?: () => void): Promise<boolean> {
  const text = raw.trim();
  if (text === '') return false;
  dispatch('unsentError', null);
  let s = store.get();
  let convId = s.sessions.activeId;
  let created = false;
  if (convId === null) {
    const projectId = s.projects.activeProjectId;
    const r = await call('create_conversation', { projectId });
    if (!r.ok) return false;
    const view = sessionFromRow(r.value, s.models.current);
    dispatch('sessionUpsert', { ...view, projectId: view.projectId ?? projectId });
    dispatch('messagesSet', view.id, []);
    dispatch('setActive', view.id);
    remember(view.id);
    convId = view.id;
    created = true;
    s = store.get();
  }
  const session = s.sessions.byId[convId];
  if (created || (s.messages.byConvId[convId]?.length ?? 0) === 0) {
    dispatch('setTitle', convId, firstChars(text.split(/\r?\n/)[0], kTitleChars));
  }
  // A turn still running keeps its partial answer; the queued turn starts its own at
  // session:accepted.
  const running = session?.status === 'streaming' || session?.status === 'awaiting_approval';
  const item = { id: newId(), text };
  dispatch('queuePush', convId, item);
  dispatch('sessionBumped', convId);
  if (!running) {
    dispatch('streamStart', convId);
    dispatch('setStatus', convId, 'streaming');
  }
  queued?.();
  const r = await call('start_turn', { convId, text });
  if (!r.ok) {
    dispatch('queueRemove', convId, item.id);
    // Handed back once the conversation's fate is known: the composer that takes the words is
    // the one shown then.
    const dropped = created && (await dropUnsentConversation(convId, r.error));
    dispatch('setPendingComposerText', raw);
    if (dropped) return false;
    // The reason stands in the conversation, where a turn's errors stand.
    dispatch('messageAppend', convId, { author: 'error', text: r.error, msgId: newId() });
    if (!running) dispatch('setStatus', convId, 'error');
    return false;
  }
  return true;
}

// A conversation made for words the program did not take holds nothing: it goes, and the reason
// stands in the new-chat view. False when it could not be removed.
async function dropUnsentConversation(convId: string, reason: string): Promise<boolean> {
  if ((store.get().messages.byConvId[convId]?.length ?? 0) > 0) return false;
  const gone = await call('delete_conversation', { convId });
  if (!gone.ok) return false;
  dispatch('sessionRemoved', convId);
  dispatch('unsentError', reason);
  return true;
}

export async function cancelTurn(convId: string): Promise<void> {
  await call('cancel_turn', { convId });
}

// One answer a card at a time (the store's approvalsAnswering).
export async function answerApproval(convId: string, approval: Approval, allow: boolean): Promise<void> {
  if (store.get().approvalsAnswering.includes(approval.callId)) return;
  dispatch('approvalAnswering', approval.callId, true);
  const r = await call('respond_tool_approval', { callId: approval.callId, allow });
  if (r.ok) dispatch('approvalResolved', convId, approval.callId);
  dispatch('approvalAnswering', approval.callId, false);
}

export function firstApproval(convId: string | null): Approval | null {
  if (!convId) return null;
  return store.get().approvals.byConvId[convId]?.[0] ?? null;
}

export function assistantMessage(text: string, model: string): ChatMessage {
  return { author: 'assistant', text, msgId: newId(), model };
}
