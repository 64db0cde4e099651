// The clock a draw's budget is measured with, and the budget: a draw puts in new content for at
// most `kDrawBudgetMs` (always one piece), the rest on the next frames, so that a frame of a
// long answer holds the page for a few milliseconds, not seconds.
export const kDrawBudgetMs = 4;

const performanceClock = () => performance.now();
let clock: () => number = performanceClock;

export function drawClock(): number {
  return clock();
}

// Tests replace the clock the budget is measured with; null puts the browser's back.
export function setDrawClock(next: (() => number) | null): void {
  clock = next ?? performanceClock;
}
