// @vitest-environment jsdom
// Work the list puts off to idle time (the Markdown of rows beyond those drawn) runs in slices
// that end, also in a browser without requestIdleCallback (WebKitGTK has none): one slice that
// never runs out prepares every row in reach in one task, which the next frame waits behind.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { whenIdle } from '../src/components/messageListState';

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('idle work without requestIdleCallback', () => {
  it('is given a slice that runs out as the work takes time', () => {
    expect('requestIdleCallback' in window).toBe(false);
    vi.useFakeTimers({ toFake: ['setTimeout'] });
    let now = 1000;
    vi.spyOn(performance, 'now').mockImplementation(() => now);
    const left: number[] = [];
    whenIdle((deadline) => {
      left.push(deadline.timeRemaining());
      now += 4;
      left.push(deadline.timeRemaining());
      now += 100;
      left.push(deadline.timeRemaining());
    });
    vi.runAllTimers();
    expect(left).toHaveLength(3);
    expect(left[0]).toBeGreaterThan(4);
    expect(left[1]).toBe(left[0] - 4);
    expect(left[2]).toBe(0);
  });
});
