// Helpers for the page's component tests.
import { act, cleanup } from '@testing-library/preact';

// Lets the bridge's answers and the redraws after them run.
export const settled = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

// Unmounts what the test rendered and runs the effects' cleanups now: the page defers them to
// the next frame, which may come after the test's DOM is gone.
export const unmountAll = () => act(() => cleanup());
