// A partial answer as it streams: finished blocks are rendered once, the tail on every draw.
// One instance shows one growing text; a new text needs a new instance (a new key).
import { Component } from 'preact';
import { useRef } from 'preact/hooks';
import { StreamSplitter } from '../logic/streamSplit';
import { MarkdownView } from './MarkdownView';

// Finished blocks are drawn in groups, so that a draw of a long answer visits the groups and
// the last one's blocks, not every block.
const kGroupBlocks = 64;

class FinishedBlock extends Component<{ source: string }> {
  shouldComponentUpdate(next: { source: string }): boolean {
    return next.source !== this.props.source;
  }
  render() {
    return <MarkdownView source={this.props.source} />;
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
    return blocks.slice(start, start + count).map((b, i) => <FinishedBlock key={i} source={b} />);
  }
}

export function StreamingMarkdown({ source }: { source: string }) {
  const splitter = useRef<StreamSplitter | null>(null);
  splitter.current ??= new StreamSplitter();
  const { blocks, tail } = splitter.current.update(source);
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
