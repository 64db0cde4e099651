// useStore for values that change faster than the screen: the streamed answer gets one action
// per token, and each token is its own script call, so nothing batches them. A change redraws
// the component at the next animation frame, once however many actions came before it. A draw
// for any other reason reads the value as it is then, so what is drawn is never older than the
// store.
import { useEffect, useReducer, useRef } from 'preact/hooks';
import { currentStore } from './store';
import type { UiState } from './types';

export type FrameScheduler = (run: () => void) => () => void;

const animationFrame: FrameScheduler = (run) => {
  const id = requestAnimationFrame(run);
  return () => cancelAnimationFrame(id);
};

let scheduler: FrameScheduler = animationFrame;

// Tests replace the frame clock with one they step; null puts the browser's back.
export function setFrameScheduler(next: FrameScheduler | null): void {
  scheduler = next ?? animationFrame;
}

// Runs `run` at the next frame of the frame clock in use; returns what cancels it.
export function requestFrame(run: () => void): () => void {
  return scheduler(run);
}

export function useStoreByFrame<T>(select: (s: UiState) => T): T {
  const [, force] = useReducer((n: number) => n + 1, 0);
  const source = currentStore();
  const value = select(source.get());
  const drawn = useRef(value);
  const selectRef = useRef(select);
  drawn.current = value;
  selectRef.current = select;
  useEffect(() => {
    let cancel: (() => void) | null = null;
    const changed = () => !Object.is(selectRef.current(source.get()), drawn.current);
    const check = () => {
      if (cancel || !changed()) return;
      cancel = scheduler(() => {
        cancel = null;
        if (changed()) force(0);
      });
    };
    const unsubscribe = source.subscribe(check);
    // An action between the render and this subscription would otherwise be missed.
    check();
    return () => {
      unsubscribe();
      cancel?.();
    };
  }, [source]);
  return value;
}
