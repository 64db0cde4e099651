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

// An open fenced block: its mark's character and how many of it opened the block.
type Fence = { char: '`' | '~' | '$'; length: number };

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
  private fence: Fence | null = null;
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
    if (this.fence !== null) {
      if (this.first >= 0 && this.closesFence(this.fence, next - 1)) this.fence = null;
    } else if (this.first < 0) {
      this.blankEnd = next;
    } else {
      if (this.first === this.lineStart) next -= this.cutBefore();
      this.blankEnd = -1;
      if (this.atFenceIndent()) this.fence = this.opensFence(next - 1);
    }
    this.startLine(next);
    return next;
  }

  // Up to three spaces before the mark, as markdown-it takes a fence's opening and closing line.
  private atFenceIndent(): boolean {
    return this.first - this.lineStart <= 3 && !this.indentNotSpaces;
  }

  // The line's text from its first non-blank character to `end` (its line feed), without a
  // carriage return before it: markdown-it reads the text with its line ends made line feeds.
  private lineFromFirst(end: number): string {
    const line = this.rest.slice(this.first, end);
    return line.endsWith('\r') ? line.slice(0, -1) : line;
  }

  // How many of `char` the line has from its first non-blank character.
  private runAtFirst(char: string, end: number): number {
    let at = this.first;
    while (at < end && this.rest[at] === char) at++;
    return at - this.first;
  }

  // The fence a line opens, markdown-it's rules: three or more backticks (with no backtick after
  // them) or tildes; or `$$`, unless the line's rest holds one more `$$` at its very end (the
  // whole formula on one line, a block of its own) or more than one (inline math).
  private opensFence(end: number): Fence | null {
    const char = this.rest[this.first];
    if (char === '`' || char === '~') {
      const length = this.runAtFirst(char, end);
      if (length < 3) return null;
      if (char === '`' && this.rest.slice(this.first + length, end).includes('`')) return null;
      return { char, length };
    }
    if (!this.rest.startsWith('$$', this.first)) return null;
    const after = this.lineFromFirst(end).slice(2);
    const marks = [...after.matchAll(/\$\$/g)];
    if (marks.length === 0) return { char: '$', length: 2 };
    if (marks.length === 1 && marks[0].index !== after.length - 2) return { char: '$', length: 2 };
    return null;
  }

  // A code fence closes at a line of its character, at least as many as opened it, with nothing
  // but spaces and tabs after them; a math block at the first line holding `$$`.
  private closesFence(fence: Fence, end: number): boolean {
    if (fence.char === '$') return this.lineFromFirst(end).includes('$$');
    if (!this.atFenceIndent()) return false;
    const length = this.runAtFirst(fence.char, end);
    return length >= fence.length && /^[ \t]*$/.test(this.lineFromFirst(end).slice(length));
  }
}
