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

// Tests replace the clock the budget is measured with; null puts the browser's back.
export function setDrawClock(next: (() => number) | null): void {
  clock = next ?? performanceClock;
}
