// A tool call's trace read into the `trace` slice, with the calls made inside it, and the jobs
// of the two tools whose chat rows act themselves (reveal_path, help).
import { call } from '../bridge';
import type { ToolTraceReply } from '../generated/wire';
import { argOf } from '../logic/tools';
import { dispatch, store } from '../store/store';

// The stored trace, kept in the slice; null when there is none, undefined when the read failed.
async function readTrace(convId: string, id: string): Promise<ToolTraceReply | null | undefined> {
  const r = await call('load_tool_trace', { convId, id });
  if (!r.ok) return undefined;
  if (r.value) {
    dispatch('traceLoaded', id, {
      name: r.value.name,
      args: r.value.args,
      output: r.value.output ?? '',
      parentId: r.value.parent_id ?? null,
    });
  }
  return r.value;
}

// What the trace view shows: the trace unless it is in memory (an empty one when none is
// stored, so the view can say so), and the calls made inside it, read again each time.
export async function loadTraceView(id: string, convId: string | null): Promise<void> {
  const reads: Promise<void>[] = [];
  if (!store.get().trace.byId[id] && convId) {
    reads.push(
      readTrace(convId, id).then((trace) => {
        if (trace === null) dispatch('traceLoaded', id, { name: '', args: null, output: '', parentId: null });
      }),
    );
  }
  dispatch('traceChildrenSet', id, []);
  if (convId) {
    reads.push(
      call('load_child_traces', { convId, parentId: id }).then((r) => {
        if (r.ok) dispatch('traceChildrenSet', id, r.value ?? []);
      }),
    );
  }
  await Promise.all(reads);
}

// One argument of the call, from the trace in memory or read from the store.
export async function traceArg(convId: string, id: string | undefined, key: string): Promise<string | null> {
  if (!id) return null;
  const trace = store.get().trace.byId[id];
  if (trace) return argOf(trace.args, key);
  const read = await readTrace(convId, id);
  return read ? argOf(read.args, key) : null;
}

export async function revealToolPath(convId: string, id: string | undefined): Promise<void> {
  const path = await traceArg(convId, id, 'path');
  if (path) await call('reveal_path', { path });
}

// The help screen at the section the call's query names.
export async function openToolHelp(convId: string, id: string | undefined): Promise<void> {
  const query = await traceArg(convId, id, 'query');
  if (query === null) return;
  const r = await call('resolve_help_section', { query });
  if (r.ok && r.value) dispatch('openHelpSection', r.value);
}
