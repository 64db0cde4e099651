// Splits a growing Markdown text into finished blocks and the tail still being written, so a
// streamed answer re-renders only its last block per frame. A block ends at a blank line
// outside a fenced code or math block, when the next line starts at the margin (so indented
// list continuations stay with their item). Finished blocks never change while the text grows.
//
// The splitter is given the text's new part (`append`) and keeps only the unfinished block:
// the streamed answer is one long concatenated string, and reading any character of it makes
// the engine copy the whole of it into one flat string, so a draw that touched the whole
// answer would cost its length. `update` takes the whole text instead (a text shorter than the
// last one, or one that no longer matches at the seam, is split again from the start); a view
// showing a different text (a new answer) uses a new splitter.

const kSeamChars = 32;

// The characters String.prototype.trim and /\s/ treat as white space.
function isSpace(code: number): boolean {
  if (code < 128) return code === 32 || (code >= 9 && code <= 13);
  return /\s/.test(String.fromCharCode(code));
}

export class StreamSplitter {
  private length = 0; // how much text has been given
  private seam = ''; // its last characters, to notice a text that was replaced (`update` only)
  private rest = ''; // the text after the last finished block; positions below are in it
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

  // The whole text so far, which normally only grew since the last call.
  update(source: string): { blocks: string[]; tail: string } {
    if (source.length < this.length || !source.startsWith(this.seam, this.length - this.seam.length)) {
      this.restart();
    }
    const added = source.slice(this.length);
    this.seam = source.slice(Math.max(0, source.length - kSeamChars));
    return this.append(added);
  }

  // The text's next part.
  append(added: string): { blocks: string[]; tail: string } {
    let i = this.rest.length;
    this.rest += added;
    while (i < this.rest.length) {
      const code = this.rest.charCodeAt(i);
      if (code === 10) {
        i = this.endLine(i + 1);
        continue;
      }
      if (!isSpace(code)) {
        if (this.first < 0) this.first = i;
        this.last = i;
      } else if (this.first < 0 && code !== 32) {
        this.indentNotSpaces = true;
      }
      i++;
    }
    this.examined += added.length;
    this.length += added.length;
    // The last line may still be growing; its first character is enough to place a boundary,
    // and that character no longer changes.
    if (this.fence === null && this.first === this.lineStart && this.first >= 0) this.cutBefore();
    return { blocks: this.finished, tail: this.rest };
  }

  private restart(): void {
    this.length = 0;
    this.seam = '';
    this.rest = '';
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

  // A blank line before a line at the margin ends the block before it; the positions move
  // with the start of `rest`. Returns how far they moved.
  private cutBefore(): number {
    const cut = this.blankEnd;
    if (cut <= 0) return 0;
    this.finished.push(this.rest.slice(0, cut));
    this.rest = this.rest.slice(cut);
    this.blankEnd = 0;
    this.lineStart -= cut;
    if (this.first >= 0) this.first -= cut;
    if (this.last >= 0) this.last -= cut;
    return cut;
  }

  // The line from lineStart is complete; `next` is where the following one starts. Returns
  // where to go on reading, `next` moved with any cut.
  private endLine(next: number): number {
    const text = this.rest;
    if (this.fence !== null) {
      // The closing mark must lie within the line's text, as after trimming it.
      const end = this.first + this.fence.length - 1;
      if (this.first >= 0 && end <= this.last && text.startsWith(this.fence, this.first)) this.fence = null;
    } else if (this.first < 0) {
      this.blankEnd = next;
    } else {
      if (this.first === this.lineStart) next -= this.cutBefore();
      this.blankEnd = -1;
      if (this.first - this.lineStart <= 3 && !this.indentNotSpaces && this.opensFence()) {
        this.fence = this.rest.slice(this.first, Math.min(this.first + 3, this.last + 1));
      }
    }
    this.startLine(next);
    return next;
  }

  private opensFence(): boolean {
    const text = this.rest;
    return (
      text.startsWith('```', this.first) || text.startsWith('~~~', this.first) || text.startsWith('$$', this.first)
    );
  }
}
