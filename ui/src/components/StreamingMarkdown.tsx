// A partial answer as it streams: finished blocks are rendered once, the tail on every draw.
// One instance shows one growing text; a new text needs a new instance (a new key).
import { Component } from 'preact';
import { useRef } from 'preact/hooks';
import { StreamSplitter } from '../logic/streamSplit';
import { MarkdownView } from './MarkdownView';

class FinishedBlock extends Component<{ source: string }> {
  shouldComponentUpdate(next: { source: string }): boolean {
    return next.source !== this.props.source;
  }
  render() {
    return <MarkdownView source={this.props.source} />;
  }
}

export function StreamingMarkdown({ source }: { source: string }) {
  const splitter = useRef<StreamSplitter | null>(null);
  splitter.current ??= new StreamSplitter();
  const { blocks, tail } = splitter.current.update(source);
  return (
    <div class="streaming-markdown">
      {blocks.map((b, i) => (
        <FinishedBlock key={i} source={b} />
      ))}
      {tail !== '' && <MarkdownView source={tail} />}
    </div>
  );
}
