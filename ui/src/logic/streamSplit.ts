// Splits a growing Markdown text into finished blocks and the tail still being written, so a
// streamed answer re-renders only its last block per frame. A block ends at a blank line
// outside a fenced code or math block, when the next line starts at the margin (so indented
// list continuations stay with their item). Finished blocks never change while the text grows.
//
// The text only grows while one answer streams, so the splitter keeps where it stopped and
// looks only at the characters added since the last call: the work of a call is the size of
// its new part, not of the whole answer. A text shorter than the last one, or one that no
// longer matches at the seam, is split again from the start; a view showing a different text
// (a new answer) uses a new splitter.

const kSeamChars = 32;

// The characters String.prototype.trim and /\s/ treat as white space.
function isSpace(code: number): boolean {
  if (code < 128) return code === 32 || (code >= 9 && code <= 13);
  return /\s/.test(String.fromCharCode(code));
}

export class StreamSplitter {
  private length = 0; // how much of the text has been looked at
  private seam = ''; // its last characters, to notice a text that was replaced
  private boundary = 0; // where the tail starts
  private finished: string[] = [];
  // The line being read: where it starts, its first and last non-blank character (-1 when it
  // has none yet) and whether its indent holds anything but spaces.
  private lineStart = 0;
  private first = -1;
  private last = -1;
  private indentNotSpaces = false;
  // What the complete lines so far leave: the open fence, and the end of the last blank line
  // seen outside a fence since the last non-blank one (-1 when none).
  private fence: string | null = null;
  private blankEnd = -1;
  // Characters looked at over the splitter's life (each once, unless the text was replaced).
  examined = 0;

  update(source: string): { blocks: string[]; tail: string } {
    if (source.length < this.length || !source.startsWith(this.seam, this.length - this.seam.length)) {
      this.restart();
    }
    for (let i = this.length; i < source.length; i++) {
      const code = source.charCodeAt(i);
      if (code === 10) {
        this.endLine(source, i + 1);
      } else if (!isSpace(code)) {
        if (this.first < 0) this.first = i;
        this.last = i;
      } else if (this.first < 0 && code !== 32) {
        this.indentNotSpaces = true;
      }
    }
    this.examined += source.length - this.length;
    this.length = source.length;
    this.seam = source.slice(Math.max(0, source.length - kSeamChars));
    // The last line may still be growing; its first character is enough to place a boundary,
    // and that character no longer changes.
    if (this.fence === null && this.first === this.lineStart && this.first >= 0) this.cutBefore(source);
    return { blocks: this.finished, tail: source.slice(this.boundary) };
  }

  private restart(): void {
    this.length = 0;
    this.seam = '';
    this.boundary = 0;
    this.finished = [];
    this.fence = null;
    this.blankEnd = -1;
    this.startLine(0);
  }

  private startLine(at: number): void {
    this.lineStart = at;
    this.first = -1;
    this.last = -1;
    this.indentNotSpaces = false;
  }

  // A blank line before a line at the margin ends the block before it.
  private cutBefore(source: string): void {
    if (this.blankEnd > this.boundary) {
      this.finished.push(source.slice(this.boundary, this.blankEnd));
      this.boundary = this.blankEnd;
    }
  }

  // The line from lineStart is complete; `next` is where the following one starts.
  private endLine(source: string, next: number): void {
    if (this.fence !== null) {
      // The closing mark must lie within the line's text, as after trimming it.
      const end = this.first + this.fence.length - 1;
      if (this.first >= 0 && end <= this.last && source.startsWith(this.fence, this.first)) this.fence = null;
    } else if (this.first < 0) {
      this.blankEnd = next;
    } else {
      if (this.first === this.lineStart) this.cutBefore(source);
      this.blankEnd = -1;
      if (this.first - this.lineStart <= 3 && !this.indentNotSpaces && this.opensFence(source)) {
        this.fence = source.slice(this.first, Math.min(this.first + 3, this.last + 1));
      }
    }
    this.startLine(next);
  }

  private opensFence(source: string): boolean {
    return (
      source.startsWith('```', this.first) ||
      source.startsWith('~~~', this.first) ||
      source.startsWith('$$', this.first)
    );
  }
}
