// One tool row in the chat: opens its trace, or for two tools does their own job.
import { openToolHelp, revealToolPath, traceArg } from '../app/trace';
import { argOf, lastSegment, liveToolStatus, toolLabel, toolStatusMark, type ToolStatus } from '../logic/tools';
import { useEffect } from 'preact/hooks';
import { dispatch, useStore } from '../store/store';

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
      <button type="button" class="tool-line" onClick={() => void revealToolPath(convId, toolEventId)}>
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
        onClick={() => void openToolHelp(convId, toolEventId)}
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
