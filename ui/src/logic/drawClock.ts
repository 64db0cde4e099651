// The clock a draw's budget is measured with, and the budget: a draw puts in new content for at
// most `kDrawBudgetMs` (always one piece), the rest on the next frames, so that a frame of a
// long answer holds the page for a few milliseconds, not seconds.
export const kDrawBudgetMs = 4;
// And puts in at most about this much HTML a frame: rendered content found in the cache costs no
// time to render, but the browser's layout of a group's worth of it took a frame tens of
// milliseconds.
export const kDrawHtmlChars = 16_384;

const performanceClock = () => performance.now();
let clock: () => number = performanceClock;

export function drawClock(): number {
  return clock();
}

// Draws that begin within this of a frame's first draw are taken for the same frame: frames
// come at least 8.3 ms apart (120 Hz), a frame's draws one after another.
const kSameFrameMs = 8;

// The budget of one view's draws in a frame. A view may draw twice in one frame (for new text,
// and for what the last frame left), and each draw with a budget of its own rendered twice the
// budget in that frame. The first piece of a frame is always drawn.
export class FrameBudget {
  private start = -Infinity;
  private first = false;

  // A draw begins: of a new frame, unless the frame's first draw began just now.
  begin(): void {
    const now = clock();
    if (now - this.start < kSameFrameMs) return;
    this.start = now;
    this.first = true;
  }

  // Whether the frame's budget is spent; asked before each piece.
  spent(): boolean {
    if (this.first) {
      this.first = false;
      return false;
    }
    return clock() - this.start >= kDrawBudgetMs;
  }
}

// Tests replace the clock the budget is measured with; null puts the browser's back.
export function setDrawClock(next: (() => number) | null): void {
  clock = next ?? performanceClock;
}
