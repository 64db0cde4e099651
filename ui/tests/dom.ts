// Helpers for the page's component tests.
import { act, cleanup } from '@testing-library/preact';
import { afterEach, beforeEach, vi } from 'vitest';
import { setBridge } from '../src/bridge';
import { createStore, installStore, type UiStore } from '../src/store/store';

// Lets the bridge's answers and the redraws after them run.
export const settled = () => act(() => new Promise((resolve) => setTimeout(resolve, 0)));

// Unmounts what the test rendered and runs the effects' cleanups now: the page defers them to
// the next frame, which may come after the test's DOM is gone.
export const unmountAll = () => act(() => cleanup());

// Gives each test of the file a fresh store (handed to `take`) and no bridge, keeps the console
// quiet about the failures the tests provoke, and unmounts what each test rendered.
export function isolatePageTests(take: (store: UiStore) => void = () => {}): void {
  beforeEach(() => {
    take(installStore(createStore()));
    vi.spyOn(console, 'error').mockImplementation(() => {});
  });
  afterEach(() => {
    unmountAll();
    setBridge(undefined);
    vi.restoreAllMocks();
  });
}

// jsdom has no ResizeObserver; the list only needs one that observes nothing.
export function stubResizeObserver(): void {
  globalThis.ResizeObserver ??= class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}
