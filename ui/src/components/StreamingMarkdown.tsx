// A partial answer as it streams: finished blocks (markdown-it's own, so a loose list is one
// and draws loose) are rendered once and kept, the tail (what follows them) on every draw. A frame's draw renders new blocks for at most
// `kDrawBudgetMs` (always one): a fast answer finishes hundreds of blocks between two frames,
// and rendering them all in the frame that finds them held the page for seconds. The blocks
// left over, and the tail after them, are drawn on the next frames. One instance shows one
// growing text; a new text needs a new instance (a new key).
import { Component, createRef } from 'preact';
import { useEffect, useReducer, useRef } from 'preact/hooks';
import { drawClock as clock, kDrawBudgetMs } from '../logic/drawClock';
import type { MarkdownReader } from '../logic/markdown';
import { useMarkdownEngine } from '../logic/markdownEngine';
import { requestFrame } from '../store/frameStore';
import { currentStore } from '../store/store';
import { drawDiagrams, MarkdownView, onMarkdownClick, useTheme } from './MarkdownView';

export { setDrawClock } from '../logic/drawClock';

// Finished blocks are drawn in groups, each its own element, so that a draw of a long answer
// visits the groups and the last one's blocks, not every block, and the browser lays out and
// paints a few group boxes, each kept as it was, instead of thousands of blocks.
const kGroupBlocks = 64;

type Engine = NonNullable<ReturnType<typeof useMarkdownEngine>>;

// A finished block: its HTML and nothing else, as an answer of thousands of blocks holds
// thousands of them (a view with hooks of its own each made dropping the bubble cost a tenth of
// a millisecond a block). Clicks and diagrams are the bubble's and its groups'.
class FinishedBlock extends Component<{ source: string; engine: Engine }> {
  shouldComponentUpdate(next: { source: string; engine: Engine }): boolean {
    return next.source !== this.props.source || next.engine !== this.props.engine;
  }
  render() {
    const { source, engine } = this.props;
    // Kept by source: the stored answer this ends as draws the same blocks from the cache.
    return <div class="markdown" dangerouslySetInnerHTML={{ __html: engine.renderMarkdownCached(source) }} />;
  }
}

type GroupProps = { blocks: string[]; start: number; count: number; engine: Engine; theme: string };

// `blocks` only grows while it is the same list, so a group whose count is unchanged is too.
class FinishedGroup extends Component<GroupProps> {
  private readonly root = createRef<HTMLDivElement>();
  shouldComponentUpdate(next: GroupProps): boolean {
    const was = this.props;
    return next.blocks !== was.blocks || next.count !== was.count || next.engine !== was.engine;
  }
  // The blocks whose diagrams have been asked for: each new block's once.
  private diagramsAsked = 0;
  componentDidMount() {
    this.drawDiagrams();
  }
  componentDidUpdate() {
    this.drawDiagrams();
  }
  private drawDiagrams() {
    const root = this.root.current;
    if (!root) return;
    const blocks = root.children;
    for (; this.diagramsAsked < blocks.length; this.diagramsAsked++) {
      void drawDiagrams(blocks[this.diagramsAsked] as HTMLElement, this.props.theme);
    }
  }
  render() {
    const { blocks, start, count, engine } = this.props;
    return (
      <div class="stream-group" ref={this.root}>
        {blocks.slice(start, start + count).map((b, i) => (
          <FinishedBlock key={i} source={b} engine={engine} />
        ))}
      </div>
    );
  }
}

// `ready`: how many of the finished blocks have been rendered (and are drawn); `draws`: how many
// draws there were.
type Reader = { reader: MarkdownReader; used: number; chars: number; ready: number; draws: number };

// `pieces`: the text's deltas in order, a list that may grow in place; the text drawn is the
// first `length` characters they make. Only the pieces not yet read are looked at.
export function StreamingMarkdown({ pieces, length }: { pieces: readonly string[]; length: number }) {
  const engine = useMarkdownEngine();
  const theme = useTheme();
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const reader = useRef<Reader | null>(null);
  // The engine reads the text (its blocks are markdown-it's own); until it has loaded, the text
  // stands as it is.
  const r = engine
    ? (reader.current ??= { reader: new engine.MarkdownReader(), used: 0, chars: 0, ready: 0, draws: 0 })
    : null;
  let blocks: string[] = [];
  let tail = '';
  if (r) {
    r.draws++;
    let end = r.used;
    let chars = r.chars;
    while (end < pieces.length && chars + pieces[end].length <= length) chars += pieces[end++].length;
    const added = end === r.used + 1 ? pieces[r.used] : pieces.slice(r.used, end).join('');
    r.used = end;
    r.chars = chars;
    ({ blocks, tail } = r.reader.append(added));
    currentStore().streamed = r.reader;
    const start = clock();
    while (r.ready < blocks.length) {
      engine!.renderMarkdownCached(blocks[r.ready++]);
      if (clock() - start >= kDrawBudgetMs) break;
    }
  }
  // Blocks not yet rendered, or text the reader has still to read: both go on next frame.
  const behind = r !== null && (r.ready < blocks.length || r.reader.unread);
  useEffect(() => {
    // Pieces beyond those read are new text, which the frame draws anyway, and a draw since this
    // one (the browser runs effects a frame late, so the new text's draw may come first in the
    // frame) has read on already: a second draw in the same frame would render a second budget
    // of blocks.
    if (!behind) return;
    const drawn = r!.draws;
    return requestFrame(() => pieces.length <= r!.used && r!.draws === drawn && redraw(0));
  });
  if (!r) {
    return (
      <div class="streaming-markdown">
        <div class="markdown markdown-source">{pieces.join('').slice(0, length)}</div>
      </div>
    );
  }
  const groups = [];
  for (let start = 0; start < r.ready; start += kGroupBlocks) {
    const count = Math.min(kGroupBlocks, r.ready - start);
    groups.push(
      <FinishedGroup key={start} blocks={blocks} start={start} count={count} engine={engine!} theme={theme} />,
    );
  }
  return (
    <div class="streaming-markdown" onClick={onMarkdownClick}>
      {groups}
      {!behind && tail !== '' && <MarkdownView source={tail} />}
    </div>
  );
}
