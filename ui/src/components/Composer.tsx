// The message field: Enter sends, Shift+Enter breaks the line; while streaming the button stops.
import { useEffect, useRef, useState } from 'preact/hooks';
import { cancelTurn, sendMessage } from '../app/session';
import { dispatch, useStore } from '../store/store';

export function Composer({ placeholder, autoFocus }: { placeholder?: string; autoFocus?: boolean }) {
  const [text, setText] = useState('');
  const ref = useRef<HTMLTextAreaElement>(null);
  const activeId = useStore((s) => s.sessions.activeId);
  const status = useStore((s) => (activeId ? s.sessions.byId[activeId]?.status : undefined));
  const pending = useStore((s) => s.ui.pendingComposerText);
  const streaming = status === 'streaming';

  // Words handed back (a refused send) or put here by another screen; what was typed since
  // stays.
  useEffect(() => {
    if (pending !== null) {
      setText((current) => (current === '' ? pending : current));
      dispatch('setPendingComposerText', null);
    }
  }, [pending]);

  useEffect(() => {
    if (autoFocus) ref.current?.focus();
  }, [autoFocus, activeId]);

  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.style.height = 'auto';
    el.style.height = `${Math.min(200, el.scrollHeight)}px`;
  }, [text]);

  const submit = () => {
    if (text.trim() === '') return;
    const sent = text;
    // Emptied once queued; what was typed meanwhile stays. A message the program did not take
    // comes back through the store.
    void sendMessage(sent, () => setText((current) => (current === sent ? '' : current)));
  };

  return (
    <form
      class="composer"
      onSubmit={(e) => {
        e.preventDefault();
        submit();
      }}
    >
      <textarea
        ref={ref}
        rows={2}
        value={text}
        placeholder={placeholder ?? 'メッセージを入力（Enter で送信 / Shift+Enter で改行）'}
        onInput={(e) => setText((e.target as HTMLTextAreaElement).value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && !e.shiftKey && !e.isComposing) {
            e.preventDefault();
            submit();
          }
        }}
      />
      {streaming && activeId ? (
        <button type="button" class="stop" onClick={() => void cancelTurn(activeId)}>
          中止
        </button>
      ) : (
        <button type="submit">送信</button>
      )}
    </form>
  );
}
