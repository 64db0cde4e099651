// The session host's events and what each does to the client state.
import { call, listen, type EventName, type Unlisten } from '../bridge';
import type { Events } from '../generated/wire';
import { applyTheme } from '../logic/theme';
import { contextCutNote } from '../logic/usage';
import { currentStore, dispatch, store, type UiStore } from '../store/store';
import type { ChatMessage } from '../store/types';
import { newId } from '../store/views';
import { assistantMessage, loadSession } from './session';
import { refreshContextWindow } from './status';

// A partial answer the session streamed so far becomes a message of its own, shown with the
// current model.
function flushPartial(convId: string): ChatMessage | null {
  const s = store.get();
  const partial = s.streaming.byConvId[convId]?.partial ?? '';
  if (partial === '') return null;
  const message = assistantMessage(partial, s.models.current || s.sessions.byId[convId]?.model || '');
  dispatch('messageAppend', convId, message);
  return message;
}

// The turn's answer is stored before its chat:done or chat:error goes out, so the newest stored
// answer is the one just shown; its model replaces the guess. Only the newest rows are read: the
// answer is the last row, or the one before the turn's error row.
const kAnswerRows = 8;

async function learnAnsweringModel(convId: string, shown: ChatMessage): Promise<void> {
  const chat = await call('load_chat', { convId, limit: kAnswerRows });
  if (!chat.ok) return;
  const answers = (chat.value ?? []).filter((row) => row.author === 'assistant');
  const stored = answers.findLast((row) => row.text === shown.text) ?? answers.at(-1);
  const model = stored?.model;
  const list = store.get().messages.byConvId[convId] ?? [];
  if (!model || model === shown.model || !list.includes(shown)) return;
  dispatch(
    'messagesSet',
    convId,
    list.map((m) => (m === shown ? { ...m, model } : m)),
  );
}

// A turn outside a project runs with the current model; a project's settings may choose another,
// so for a project's session the stored answer is read back.
function flushAnswer(convId: string): void {
  const shown = flushPartial(convId);
  if (shown && store.get().sessions.byId[convId]?.projectId) void learnAnsweringModel(convId, shown);
}

function liftApprovalWait(convId: string): void {
  if (store.get().sessions.byId[convId]?.status === 'awaiting_approval') dispatch('setStatus', convId, 'streaming');
}

// runtime:install is the settings screen's own, for the time an install runs.
type StartupEvent = Exclude<EventName, 'runtime:install'>;
export type EventHandlers = { [E in StartupEvent]: (p: Events[E]) => void };

export const eventHandlers: EventHandlers = {
  'session:accepted'(p) {
    const item = store.get().queue.byConvId[p.conv_id]?.[0];
    if (item) {
      dispatch('messageAppend', p.conv_id, { author: 'user', text: item.text, msgId: item.id });
      dispatch('queueShift', p.conv_id);
    }
    dispatch('streamStart', p.conv_id);
    dispatch('contextCutClear', p.conv_id);
    dispatch('setStatus', p.conv_id, 'streaming');
  },
  'chat:token'(p) {
    liftApprovalWait(p.conv_id);
    dispatch('streamDelta', p.conv_id, String(p.delta ?? ''));
  },
  'chat:done'(p) {
    flushAnswer(p.conv_id);
    dispatch('streamDone', p.conv_id, p.usage ?? null);
    dispatch('setStatus', p.conv_id, 'idle');
  },
  'chat:error'(p) {
    // The text streamed before the failure stays above the error, as the store keeps it.
    flushAnswer(p.conv_id);
    dispatch('messageAppend', p.conv_id, { author: 'error', text: String(p.message ?? ''), msgId: newId() });
    dispatch('streamResetPartial', p.conv_id);
    dispatch('setStatus', p.conv_id, 'error');
  },
  'chat:tool'(p) {
    if (p.phase === 'end') {
      dispatch('traceDone', p.id);
      return;
    }
    liftApprovalWait(p.conv_id);
    flushPartial(p.conv_id);
    dispatch('streamResetPartial', p.conv_id);
    dispatch('messageAppend', p.conv_id, { author: 'tool', text: String(p.name), msgId: newId(), toolEventId: p.id });
    dispatch('traceStarted', p.id, String(p.name), p.args);
  },
  'tool:output'(p) {
    dispatch('traceChunk', p.id, String(p.chunk ?? ''));
  },
  'tool:approval'(p) {
    dispatch('approvalRequested', p.conv_id, { callId: p.call_id, name: String(p.name), args: p.args });
    dispatch('setStatus', p.conv_id, 'awaiting_approval');
  },
  'session:cwd'(p) {
    dispatch('cwdSet', p.conv_id, p.cwd);
  },
  'session:context_cut'(p) {
    const cut = {
      leftOut: Number(p.left_out),
      afterRefusal: p.after_refusal === true,
      window: typeof p.window === 'number' ? p.window : null,
    };
    dispatch('contextCutSet', p.conv_id, cut);
    dispatch('contextNoticeShow', p.conv_id, contextCutNote(cut), newId());
    if (cut.afterRefusal) void refreshContextWindow();
  },
  'session:plan'(p) {
    dispatch('planSet', p.conv_id, String(p.goal ?? ''), Array.isArray(p.steps) ? p.steps : []);
  },
  'session:step_checked'(p) {
    dispatch('stepChecked', p.conv_id, Number(p.index));
  },
  'session:issue'(p) {
    dispatch('currentIssueSet', p.conv_id, { id: p.id, title: String(p.title ?? ''), summary: '' });
  },
  'session:summary'(p) {
    dispatch('currentIssueSummarySet', p.conv_id, p.issue_id, String(p.summary ?? ''));
  },
  'session:handover'(p) {
    dispatch('sessionUpsert', {
      id: p.conv_id,
      title: String(p.issue_title ?? ''),
      model: store.get().models.current,
      status: 'idle',
      projectId: p.project_id ?? null,
      forkedFrom: p.from_conv_id ?? null,
      archived: false,
    });
    dispatch('taskScreenClosed');
    dispatch('setActive', p.conv_id);
    void loadSession(p.conv_id).then((ok) => {
      if (!ok) console.error('session:handover の履歴読み込みに失敗');
    });
  },
  'log:line'(p) {
    dispatch('logLine', String(p.line ?? ''));
  },
  'settings:updated'(p) {
    dispatch('settingsSet', p);
    applyTheme(store.get().settings);
  },
};

function isEventName(name: string): name is StartupEvent {
  return Object.prototype.hasOwnProperty.call(eventHandlers, name);
}

// The sixteen events, in the order they are subscribed at start.
export const kStartupEvents: StartupEvent[] = Object.keys(eventHandlers).filter(isEventName);

// The payload of a named event is that event's record (generated/wire.ts).
function deliver<E extends StartupEvent>(name: E, payload: Events[E]): void {
  eventHandlers[name](payload);
}

// The deltas of one script call of events, by conversation: a fast answer brings thousands in
// one call, and an action each (every store subscriber looking at each) cost the page more than
// the rest of the call. They reach the store as one delta per conversation once the call has
// run (a microtask), or before any other event is handled, so the order of what is seen holds.
// They wait in the store they came for (UiStore.pendingDeltas) and go to it alone.
function flushDeltas(into: UiStore): void {
  for (const [convId, parts] of into.pendingDeltas) {
    into.pendingDeltas.delete(convId);
    into.dispatch('streamDelta', convId, parts.length === 1 ? parts[0] : parts.join(''));
  }
}

function queueDelta(payload: Events['chat:token']): void {
  liftApprovalWait(payload.conv_id);
  const into = currentStore();
  if (into.pendingDeltas.size === 0) queueMicrotask(() => flushDeltas(into));
  const parts = into.pendingDeltas.get(payload.conv_id);
  const delta = String(payload.delta ?? '');
  if (parts) parts.push(delta);
  else into.pendingDeltas.set(payload.conv_id, [delta]);
}

export function handleEvent(name: string, payload: unknown): void {
  if (!isEventName(name)) return;
  if (name === 'chat:token') {
    queueDelta(payloadOf(name, payload ?? {}));
    return;
  }
  flushDeltas(currentStore());
  deliver(name, payloadOf(name, payload ?? {}));
}

function payloadOf<E extends StartupEvent>(name: E, payload: unknown): Events[E];
function payloadOf(_name: StartupEvent, payload: unknown): unknown {
  return payload;
}

// Every subscription is one round trip to the program: they are sent at once, and the start-up
// goes on only when all have answered, so no event of its commands can be missed.
export async function subscribeAll(): Promise<Unlisten[]> {
  const subscribed = await Promise.all(
    kStartupEvents.map((name) =>
      listen(name, (payload) => handleEvent(name, payload)).catch((error: unknown) => {
        console.error(`listen ${name} failed`, error);
        return null;
      }),
    ),
  );
  return subscribed.filter((unlisten): unlisten is Unlisten => unlisten !== null);
}
