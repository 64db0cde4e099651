// Splits a growing Markdown text into finished blocks and the tail still being written, so a
// streamed answer re-renders only its last block per token. A block ends at a blank line
// outside a fenced code or math block, when the next line starts at the margin (so indented
// list continuations stay with their item). Finished blocks never change while the text grows.

export class StreamSplitter {
  private source = '';
  private boundary = 0; // where the tail starts
  private finished: string[] = [];

  update(source: string): { blocks: string[]; tail: string } {
    if (!source.startsWith(this.source.slice(0, this.boundary))) {
      this.boundary = 0;
      this.finished = [];
    }
    this.source = source;
    let fence: string | null = null;
    let pos = this.boundary;
    let blankEnd = -1; // the end of the last blank line seen outside a fence
    while (pos < source.length) {
      // The last line may still be growing; its first character is enough to place a boundary.
      const nl = source.indexOf('\n', pos);
      const line = source.slice(pos, nl < 0 ? source.length : nl);
      const next = nl < 0 ? source.length : nl + 1;
      if (fence !== null) {
        if (line.trim().startsWith(fence)) fence = null;
      } else if (line.trim() === '') {
        blankEnd = next;
      } else {
        if (blankEnd > this.boundary && !/^\s/.test(line)) {
          this.finished.push(source.slice(this.boundary, blankEnd));
          this.boundary = blankEnd;
        }
        blankEnd = -1;
        if (/^ {0,3}(```|~~~|\$\$)/.test(line)) fence = line.trim().slice(0, 3);
      }
      pos = next;
    }
    return { blocks: this.finished, tail: source.slice(this.boundary) };
  }
}
