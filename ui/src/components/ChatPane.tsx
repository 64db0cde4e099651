// The centre column: the new-chat view, or the active session's messages, its partial answer,
// its approval cards, its queued texts and the composer.
import { useCallback } from 'preact/hooks';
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

function MessageRow({ convId, m }: { convId: string; m: ChatMessage }) {
  if (m.author === 'tool') {
    return <ToolLine convId={convId} name={m.text} toolEventId={m.toolEventId} status={m.toolStatus} />;
  }
  if (m.author === 'assistant') {
    return (
      <div class="bubble assistant">
        <MarkdownView source={m.text} grouped />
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
  const renderRow = useCallback((m: ChatMessage) => <MessageRow convId={convId} m={m} />, [convId]);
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
          <div class="bubble assistant partial">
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
