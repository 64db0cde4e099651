// One tool row in the chat: opens its trace, or for two tools does their own job.
import { call } from '../bridge';
import { argOf, lastSegment, liveToolStatus, toolLabel, toolStatusMark, type ToolStatus } from '../logic/tools';
import { useEffect } from 'preact/hooks';
import { dispatch, store, useStore } from '../store/store';

// One argument of the call, from the trace in memory or read from the store.
async function traceArg(convId: string, id: string | undefined, key: string): Promise<string | null> {
  if (!id) return null;
  const trace = store.get().trace.byId[id];
  if (trace) return argOf(trace.args, key);
  const r = await call('load_tool_trace', { convId, id });
  if (!r.ok || !r.value) return null;
  dispatch('traceLoaded', id, {
    name: r.value.name,
    args: r.value.args,
    output: r.value.output ?? '',
    parentId: r.value.parent_id ?? null,
  });
  return argOf(r.value.args, key);
}

// How the call ended, beside its label.
function StatusMark({ status }: { status?: ToolStatus }) {
  if (!status) return null;
  const mark = toolStatusMark(status);
  return (
    <span class="tool-status" data-status={status} title={mark.title}>
      {mark.text}
    </span>
  );
}

export function ToolLine({
  convId,
  name,
  toolEventId,
  status,
}: {
  convId: string;
  name: string;
  toolEventId?: string;
  status?: ToolStatus;
}) {
  const trace = useStore((s) => (toolEventId ? s.trace.byId[toolEventId] : undefined));
  // A stored row says how it ended; a call of the running turn shows what its events tell.
  const shown = status ?? liveToolStatus(trace);
  useEffect(() => {
    // A row from the stored history names its folder only once the trace is read.
    if (name === 'reveal_path' && !trace) void traceArg(convId, toolEventId, 'path');
  }, [name, convId, toolEventId]);
  if (name === 'reveal_path') {
    const path = trace ? argOf(trace.args, 'path') : null;
    return (
      <button
        type="button"
        class="tool-line"
        onClick={async () => {
          const p = await traceArg(convId, toolEventId, 'path');
          if (p) void call('reveal_path', { path: p });
        }}
      >
        {toolLabel(name)} <span class="tool-arg">{lastSegment(path)}</span>
        <StatusMark status={shown} />
      </button>
    );
  }
  if (name === 'help') {
    return (
      <button
        type="button"
        class="tool-line"
        title="設定のヘルプ画面で見る"
        onClick={async () => {
          const query = await traceArg(convId, toolEventId, 'query');
          if (query === null) return;
          const r = await call('resolve_help_section', { query });
          if (r.ok && r.value) dispatch('openHelpSection', r.value);
        }}
      >
        {toolLabel(name)}
        <StatusMark status={shown} />
      </button>
    );
  }
  return (
    <button
      type="button"
      class="tool-line"
      title="ツールの入出力（stdout）を見る"
      onClick={() => toolEventId && dispatch('openTrace', toolEventId, convId)}
    >
      {toolLabel(name)}
      <StatusMark status={shown} />
    </button>
  );
}
