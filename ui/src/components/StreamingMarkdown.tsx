// A partial answer as it streams: finished blocks are rendered once and kept, the tail (the
// block still being written) on every draw. One instance shows one growing text; a new text
// needs a new instance (a new key).
import { Component } from 'preact';
import { useRef } from 'preact/hooks';
import { StreamSplitter } from '../logic/streamSplit';
import { MarkdownView } from './MarkdownView';

// Finished blocks are drawn in groups, each its own element, so that a draw of a long answer
// visits the groups and the last one's blocks, not every block, and the browser lays out and
// paints a few group boxes, each kept as it was, instead of thousands of blocks.
const kGroupBlocks = 64;

class FinishedBlock extends Component<{ source: string }> {
  shouldComponentUpdate(next: { source: string }): boolean {
    return next.source !== this.props.source;
  }
  render() {
    // Kept by source: the stored answer this ends as draws the same blocks from the cache.
    return <MarkdownView source={this.props.source} cached />;
  }
}

type GroupProps = { blocks: string[]; start: number; count: number };

// `blocks` only grows while it is the same list, so a group whose count is unchanged is too.
class FinishedGroup extends Component<GroupProps> {
  shouldComponentUpdate(next: GroupProps): boolean {
    return next.blocks !== this.props.blocks || next.count !== this.props.count;
  }
  render() {
    const { blocks, start, count } = this.props;
    return (
      <div class="stream-group">
        {blocks.slice(start, start + count).map((b, i) => (
          <FinishedBlock key={i} source={b} />
        ))}
      </div>
    );
  }
}

type Reader = { splitter: StreamSplitter; used: number; chars: number };

// `pieces`: the text's deltas in order, a list that may grow in place; the text drawn is the
// first `length` characters they make. Only the pieces not yet read are looked at.
export function StreamingMarkdown({ pieces, length }: { pieces: readonly string[]; length: number }) {
  const reader = useRef<Reader | null>(null);
  const r = (reader.current ??= { splitter: new StreamSplitter(), used: 0, chars: 0 });
  let end = r.used;
  let chars = r.chars;
  while (end < pieces.length && chars + pieces[end].length <= length) chars += pieces[end++].length;
  const added = end === r.used + 1 ? pieces[r.used] : pieces.slice(r.used, end).join('');
  r.used = end;
  r.chars = chars;
  const { blocks, tail } = r.splitter.append(added);
  const groups = [];
  for (let start = 0; start < blocks.length; start += kGroupBlocks) {
    const count = Math.min(kGroupBlocks, blocks.length - start);
    groups.push(<FinishedGroup key={start} blocks={blocks} start={start} count={count} />);
  }
  return (
    <div class="streaming-markdown">
      {groups}
      {tail !== '' && <MarkdownView source={tail} />}
    </div>
  );
}
