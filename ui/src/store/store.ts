// The page's one client state store (`UiStore`): the state, the named actions that change it,
// and a hook for views. Single-threaded like the page; listeners run after each action.
import { useEffect, useReducer, useRef } from 'preact/hooks';
import type { MarkdownReader } from '../logic/markdown';
import { actions, type ActionArgs, type ActionName } from './actions';
import { initialState } from './initial';
import type { UiState } from './types';

export type Listener = (state: UiState) => void;

export class UiStore {
  private state: UiState;
  private readonly listeners = new Set<Listener>();

  constructor(state: UiState = initialState()) {
    this.state = state;
  }

  get(): UiState {
    return this.state;
  }

  dispatch<K extends ActionName>(name: K, ...args: ActionArgs<K>): void {
    const reducer = actions[name] as (s: UiState, ...a: ActionArgs<K>) => UiState;
    const next = reducer(this.state, ...args);
    if (next === this.state) return;
    this.state = next;
    for (const l of [...this.listeners]) l(next);
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    return () => this.listeners.delete(listener);
  }

  // The deltas of one script call of events not yet dispatched, by conversation (events.ts).
  readonly pendingDeltas = new Map<string, string[]>();

  // The reading of the answer streamed last, whose stored answer takes its blocks from it
  // (markdownGroupSources).
  streamed: MarkdownReader | null = null;

  // Wakes `view` when the theme changes. One subscription serves every such view: a long
  // streamed answer shows thousands of blocks and gets an action per token, and a subscription
  // per block would make each token cost the length of the answer.
  watchTheme(view: () => void): () => void {
    let watch = this.themeWatch;
    if (!watch) {
      const made = { theme: this.state.settings.theme, views: new Set<() => void>(), stop: () => {} };
      made.stop = this.subscribe((s) => {
        if (s.settings.theme === made.theme) return;
        made.theme = s.settings.theme;
        for (const v of [...made.views]) v();
      });
      this.themeWatch = watch = made;
    }
    const mine = watch;
    mine.views.add(view);
    return () => {
      mine.views.delete(view);
      if (mine.views.size > 0) return;
      mine.stop();
      if (this.themeWatch === mine) this.themeWatch = null;
    };
  }
  private themeWatch: { theme: string; views: Set<() => void>; stop: () => void } | null = null;

  // The latest read of `key` wins: begin() starts one and returns a check that holds while no
  // later read of that key has begun; latest() checks against the one running now, for a write
  // that must not land on a newer read's state; drop() makes every read so far stale.
  readonly reads = {
    begin: (key: string): (() => boolean) => {
      const mine = (this.readCounts.get(key) ?? 0) + 1;
      this.readCounts.set(key, mine);
      return () => this.readCounts.get(key) === mine;
    },
    latest: (key: string): (() => boolean) => {
      const mine = this.readCounts.get(key) ?? 0;
      return () => (this.readCounts.get(key) ?? 0) === mine;
    },
    drop: (key: string): void => {
      this.readCounts.set(key, (this.readCounts.get(key) ?? 0) + 1);
    },
    // Reads of `key` in the order they started, where an older one may still land while no
    // newer one has: the check holds unless a later-started read was applied first, and marks
    // this one applied.
    ordered: (key: string): (() => boolean) => {
      const mine = ++this.readsStarted;
      return () => {
        if (mine < (this.readsApplied.get(key) ?? 0)) return false;
        this.readsApplied.set(key, mine);
        return true;
      };
    },
  };
  private readonly readCounts = new Map<string, number>();
  private readsStarted = 0;
  private readonly readsApplied = new Map<string, number>();
}

export function createStore(state: UiState = initialState()): UiStore {
  return new UiStore(state);
}

// The store the page runs on: installed once at start, and by each test for its own.
let installed: UiStore | null = null;

export function installStore(s: UiStore): UiStore {
  installed = s;
  return s;
}

export function currentStore(): UiStore {
  if (!installed) throw new Error('no store is installed');
  return installed;
}

// The installed store's state, for the effects that read it where they run.
export const store = { get: (): UiState => currentStore().get() };

// The installed store's read order (UiStore.reads): a new store, a test's, starts with none.
export const reads = {
  begin: (key: string) => currentStore().reads.begin(key),
  latest: (key: string) => currentStore().reads.latest(key),
  drop: (key: string) => currentStore().reads.drop(key),
  ordered: (key: string) => currentStore().reads.ordered(key),
};

export const dispatch = <K extends ActionName>(name: K, ...args: ActionArgs<K>): void =>
  currentStore().dispatch(name, ...args);

// Redraws the calling component when the selected value changes (by identity).
export function useStore<T>(select: (s: UiState) => T): T {
  const [, force] = useReducer((n: number) => n + 1, 0);
  const source = currentStore();
  const value = select(source.get());
  const last = useRef(value);
  const selectRef = useRef(select);
  last.current = value;
  selectRef.current = select;
  useEffect(() => {
    const check = (s: UiState) => {
      if (!Object.is(selectRef.current(s), last.current)) force(0);
    };
    const unsubscribe = source.subscribe(check);
    // An action between the render and this subscription would otherwise be missed.
    check(source.get());
    return unsubscribe;
  }, [source]);
  return value;
}
