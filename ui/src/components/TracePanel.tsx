// The overlay showing one tool call's arguments, output and the calls made inside it.
import { useEffect, useState } from 'preact/hooks';
import { call } from '../bridge';
import { reindentJson } from '../logic/text';
import { toolLabel } from '../logic/tools';
import { dispatch, useStore } from '../store/store';

interface ChildTrace {
  id: string;
  name: string;
  args: unknown;
  failed: boolean;
}

export function TracePanel() {
  const overlay = useStore((s) => s.ui.overlay);
  if (!overlay || overlay.kind !== 'trace') return null;
  return <TraceView id={overlay.id} convId={overlay.convId} />;
}

function TraceView({ id, convId }: { id: string; convId: string | null }) {
  const trace = useStore((s) => s.trace.byId[id]);
  const [children, setChildren] = useState<ChildTrace[]>([]);

  useEffect(() => {
    if (!trace && convId) {
      void call('load_tool_trace', { convId, id }).then((r) => {
        if (r.ok && r.value) {
          dispatch('traceLoaded', id, {
            name: r.value.name,
            args: r.value.args,
            output: r.value.output ?? '',
            parentId: r.value.parent_id ?? null,
          });
        } else if (r.ok) {
          dispatch('traceLoaded', id, { name: '', args: null, output: '', parentId: null });
        }
      });
    }
    setChildren([]);
    if (convId) {
      void call('load_child_traces', { convId, parentId: id }).then((r) => {
        if (r.ok) setChildren(r.value ?? []);
      });
    }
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
