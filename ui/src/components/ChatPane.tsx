// The centre column: the new-chat view, or the active session's messages, its partial answer,
// its approval cards, its queued texts and the composer.
import { useCallback, useEffect, useRef } from 'preact/hooks';
import { loadOlderRows } from '../app/session';
import { markdownEngine, useMarkdownEngine } from '../logic/markdownEngine';
import { useStoreByFrame } from '../store/frameStore';
import { currentStore, useStore } from '../store/store';
import type { ChatMessage } from '../store/types';
import { ApprovalCard } from './Approvals';
import { Composer } from './Composer';
import { DotenvNotice } from './DotenvNotice';
import { MarkdownView } from './MarkdownView';
import { MessageList } from './MessageList';
import { StreamingMarkdown } from './StreamingMarkdown';
import { ToolLine } from './ToolLine';

export function NewChatView() {
  const project = useStore((s) => (s.projects.activeProjectId ? s.projects.byId[s.projects.activeProjectId] : null));
  const unsent = useStore((s) => s.ui.unsentError);
  return (
    <div class="new-chat">
      <DotenvNotice />
      <h1>tarn-agent</h1>
      <p>{project ? `📁 ${project.name}` : '何でも聞いてください。'}</p>
      {unsent !== null && (
        <div class="bubble error" role="alert">
          {unsent}
        </div>
      )}
      <Composer placeholder="何でも聞いてください（Enter で送信）" autoFocus />
    </div>
  );
}

function CopyButton({ text }: { text: string }) {
  return (
    <button
      type="button"
      class="icon copy-message"
      title="コピー"
      onClick={(e) => {
        const button = e.currentTarget as HTMLButtonElement;
        void navigator.clipboard?.writeText(text).catch(() => {});
        button.textContent = '✓';
        setTimeout(() => (button.textContent = '📋'), 1200);
      }}
    >
      📋
    </button>
  );
}

function MessageRow({ convId, m, hold }: { convId: string; m: ChatMessage; hold?: number }) {
  if (m.author === 'tool') {
    return <ToolLine convId={convId} name={m.text} toolEventId={m.toolEventId} status={m.toolStatus} />;
  }
  if (m.author === 'assistant') {
    return (
      <div class="bubble assistant">
        <MarkdownView source={m.text} grouped hold={hold} />
        <div class="bubble-foot">
          <CopyButton text={m.text} />
          {m.model && (
            <span class="model-badge" title={`このメッセージに答えたモデル: ${m.model}`}>
              {m.model}
            </span>
          )}
        </div>
      </div>
    );
  }
  return <div class={`bubble ${m.author}`}>{m.text}</div>;
}

export function MessageQueue({ convId }: { convId: string }) {
  const queue = useStore((s) => s.queue.byConvId[convId]);
  if (!queue?.length) return null;
  return (
    <div class="message-queue">
      {queue.map((q) => (
        <div class="bubble user queued" key={q.id}>
          <span class="queued-label">送信待ち</span>
          <div>{q.text}</div>
        </div>
      ))}
    </div>
  );
}

export function ChatPane() {
  const activeId = useStore((s) => s.sessions.activeId);
  if (!activeId) return <NewChatView />;
  return <SessionChat convId={activeId} />;
}

const kNoMessages: ChatMessage[] = [];

// What drawing a row will need, done ahead: an answer's Markdown.
function prepareRow(m: ChatMessage): void {
  if (m.author === 'assistant') markdownEngine()?.renderMarkdownGroups(m.text, currentStore());
}

// The stored messages go through the windowed list; the partial answer, the approval cards and
// the queue follow them, and only they redraw as an answer streams. A new last row scrolls to
// the end; older rows put before the first do not.
function SessionChat({ convId }: { convId: string }) {
  const messages = useStore((s) => s.messages.byConvId[convId]);
  // The answer streams in one action per token; it is drawn at most once per frame.
  const stream = useStoreByFrame((s) => s.streaming.byConvId[convId]);
  const partial = stream?.partial ?? '';
  const status = useStore((s) => s.sessions.byId[convId]?.status);
  const approvals = useStore((s) => s.approvals.byConvId[convId]);
  const queue = useStore((s) => s.queue.byConvId[convId]);
  // The streamed answer's last height, and the stored answer that took its place in the commit
  // the bubble went: that row keeps the height while it fills, so a view at the end stays on
  // the answer instead of showing, for a frame, its last lines under the question.
  const bubble = useRef<HTMLDivElement>(null);
  const streamedHeight = useRef(0);
  const held = useRef<{ m: ChatMessage | null; convId: string; rows: ChatMessage[] | undefined; partial: string }>({
    m: null,
    convId,
    rows: messages,
    partial,
  });
  const was = held.current;
  // Only in the same conversation: another one opened is no answer that took the bubble's place.
  if (was.convId !== convId) was.m = null;
  else if (was.partial !== '' && partial === '' && messages !== was.rows) {
    const fresh = messages?.slice(-2).findLast((m) => m.author === 'assistant' && !was.rows?.includes(m));
    if (fresh) was.m = fresh;
  } else if (partial !== '') was.m = null;
  was.convId = convId;
  was.rows = messages;
  was.partial = partial;
  useEffect(() => {
    const e = bubble.current;
    if (!e) return;
    // Its content box: the streamed Markdown's height, which the stored Markdown takes.
    const observer = new ResizeObserver(([entry]) => {
      streamedHeight.current = entry.contentBoxSize?.[0]?.blockSize ?? entry.contentRect?.height ?? 0;
    });
    observer.observe(e);
    return () => observer.disconnect();
  }, [partial !== '']);
  const renderRow = useCallback(
    (m: ChatMessage) => {
      if (m !== held.current.m) return <MessageRow convId={convId} m={m} />;
      // Once: drawn again later (scrolled back to), the row is measured as any other.
      held.current.m = null;
      return <MessageRow convId={convId} m={m} hold={streamedHeight.current} />;
    },
    [convId],
  );
  const nearStart = useCallback(() => void loadOlderRows(convId), [convId]);
  // The rows wait for the Markdown engine (only the first conversation opened after the start can
  // ask before it has loaded), so they are laid out once, not as text first.
  const engine = useMarkdownEngine();

  return (
    <div class="chat-pane">
      <DotenvNotice />
      <MessageList
        key={convId}
        messages={(engine && messages) || kNoMessages}
        renderRow={renderRow}
        prepare={prepareRow}
        follow={[messages?.at(-1), partial, approvals, queue]}
        onNearStart={nearStart}
      >
        {partial !== '' && (
          <div class="bubble assistant partial" ref={bubble}>
            <StreamingMarkdown key={stream?.run} pieces={stream?.pieces ?? [partial]} length={partial.length} />
          </div>
        )}
        {status === 'streaming' && partial === '' && (
          <div class="typing" aria-label="生成中">
            <span />
            <span />
            <span />
          </div>
        )}
        {(approvals ?? []).map((a) => (
          <ApprovalCard key={a.callId} convId={convId} approval={a} />
        ))}
        <MessageQueue convId={convId} />
      </MessageList>
      <Composer autoFocus />
    </div>
  );
}
