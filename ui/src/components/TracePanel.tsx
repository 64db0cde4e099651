// The overlay showing one tool call's arguments, output and the calls made inside it.
import { useEffect } from 'preact/hooks';
import { loadTraceView } from '../app/trace';
import type { ChildTraceReply } from '../generated/wire';
import { reindentJson } from '../logic/text';
import { toolLabel } from '../logic/tools';
import { dispatch, useStore } from '../store/store';

const kNoChildren: ChildTraceReply[] = [];

export function TracePanel() {
  const overlay = useStore((s) => s.ui.overlay);
  if (!overlay || overlay.kind !== 'trace') return null;
  return <TraceView id={overlay.id} convId={overlay.convId} />;
}

function TraceView({ id, convId }: { id: string; convId: string | null }) {
  const trace = useStore((s) => s.trace.byId[id]);
  const children = useStore((s) => s.trace.childrenById[id] ?? kNoChildren);

  useEffect(() => {
    void loadTraceView(id, convId);
  }, [id, convId]);

  const title = trace?.name ? toolLabel(trace.name) : '🔧 ツール出力';
  let stdout: string;
  if (!trace) stdout = '';
  else if (trace.loaded && !trace.name && !trace.output) stdout = '（このツールの出力は記録されていません）';
  else stdout = reindentJson(trace.output);

  return (
    <aside class="trace-panel" aria-label={title}>
      <div class="trace-head">
        <h2>{title}</h2>
        <button type="button" class="icon" title="閉じる" onClick={() => dispatch('closeOverlay')}>
          ✕
        </button>
      </div>
      {trace?.parentId && (
        <button
          type="button"
          class="link-button"
          title="呼び出し元のツールへ戻る"
          onClick={() => dispatch('openTrace', trace.parentId!, convId)}
        >
          ← 呼び出し元へ
        </button>
      )}
      <section>
        <h3>引数</h3>
        <pre>{trace ? reindentJson(trace.args) : ''}</pre>
      </section>
      <section>
        <h3>stdout {trace && !trace.done && <span class="muted">（実行中…）</span>}</h3>
        <pre>{stdout}</pre>
      </section>
      {children.length > 0 && (
        <section>
          <h3>このツールの中で実行されたもの（{children.length}）</h3>
          <ul class="trace-children">
            {children.map((c) => (
              <li key={c.id}>
                <button
                  type="button"
                  class="link-button"
                  title="このツールの引数と出力を開く"
                  onClick={() => dispatch('openTrace', c.id, convId)}
                >
                  {c.failed ? '✗' : '･'} {toolLabel(c.name)}{' '}
                  <code>{typeof c.args === 'string' ? c.args : JSON.stringify(c.args)}</code>
                </button>
              </li>
            ))}
          </ul>
        </section>
      )}
    </aside>
  );
}
