// The message list's drawing state: which rows are drawn, their measured heights (through
// `RowLayout`), the anchor row that keeps the view in place, and the rows a view needs.
import { Component, type ComponentChildren } from 'preact';
import { RowLayout, type RowRange } from '../logic/rowLayout';
import type { ChatMessage } from '../store/types';

export type RenderRow = (m: ChatMessage) => ComponentChildren;

// A drawn message redraws only when its message (or the way rows are drawn) changes.
export class Row extends Component<{ message: ChatMessage; render: RenderRow }> {
  shouldComponentUpdate(next: { message: ChatMessage; render: RenderRow }): boolean {
    return next.message !== this.props.message || next.render !== this.props.render;
  }
  render() {
    return this.props.render(this.props.message);
  }
}

// Within this distance of the end the view counts as at the end.
export const kEndSlackPx = 2;
// Redraws one commit may ask for before the next frame, while heights settle.
export const kMaxSettleRedraws = 8;
// How near the first row (in screens from the view's top) the list asks for older rows: a page
// takes a round trip and a drawing, which a scroll of a few screens should not outrun.
export const kNearStartScreens = 4;
// Rows prepared ahead on each side of those drawn.
export const kPrepareRows = 40;

// Where the browser has no requestIdleCallback (WebKitGTK), idle work gets a slice of this long
// from its task's start: it must run out, or one task prepares every row in reach.
export const kIdleSliceMs = 8;

export type IdleDeadline = { timeRemaining(): number };
export const whenIdle = (run: (deadline: IdleDeadline) => void): void => {
  if ('requestIdleCallback' in window) window.requestIdleCallback(run, { timeout: 1000 });
  else
    setTimeout(() => {
      const end = performance.now() + kIdleSliceMs;
      run({ timeRemaining: () => Math.max(0, end - performance.now()) });
    }, 50);
};

export interface ListState {
  layout: RowLayout<ChatMessage>;
  pinned: boolean;
  // The end must be brought into view at the next commit: the list was just pinned again, or
  // the rows or spacers drawn changed. Growth of what follows the rows (an answer streaming)
  // is followed from the resize observer instead, after the browser's layout, so that a frame
  // of a streaming answer forces no layout of its own.
  toEnd: boolean;
  // Where the list last saw or put its end: a pinned list found above it was scrolled up by the
  // user in this frame, before the browser sent the scroll.
  endTop: number;
  rowsShown: { messages: readonly ChatMessage[]; start: number; end: number; above: number; below: number } | null;
  // The elements after the rows (`children`), observed for their size.
  trailing: Set<Element>;
  // The list's own height, as the resize observer last gave it.
  viewHeight: number;
  drawn: RowRange;
  drawnKeys: string[];
  elements: Map<string, HTMLElement>;
  keyOf: WeakMap<Element, string>;
  anchor: { key: string; top: number } | null;
  padTop: number;
  width: number;
  redraws: number;
  frame: number;
  observer: ResizeObserver | null;
  metricsRead: boolean;
  preparing: boolean;
  prepared: Set<string>;
}

export function newState(): ListState {
  return {
    layout: new RowLayout<ChatMessage>(
      (m) => m.msgId,
      (m) => m.author,
    ),
    pinned: true,
    toEnd: true,
    endTop: 0,
    rowsShown: null,
    trailing: new Set(),
    viewHeight: 0,
    drawn: { start: 0, end: 0 },
    drawnKeys: [],
    elements: new Map(),
    keyOf: new WeakMap(),
    anchor: null,
    padTop: 0,
    width: 0,
    redraws: 0,
    frame: 0,
    observer: null,
    metricsRead: false,
    preparing: false,
    prepared: new Set(),
  };
}

// The rows a view needs: the screen, and `reach` screens above and below it. The view's top is
// the end's screen when pinned, else where the anchor row puts it, else the scroll offset.
export function neededRows(st: ListState, box: HTMLElement | null, reach: number): RowRange {
  const viewHeight = (box && st.viewHeight) || window.innerHeight;
  const margin = Math.max(600, viewHeight) * reach;
  let top: number;
  const at = st.anchor ? st.layout.indexOf(st.anchor.key) : undefined;
  if (st.pinned || !box) top = st.layout.total() - viewHeight;
  else if (at !== undefined) top = st.layout.offsetOf(at) - st.anchor!.top;
  else top = box.scrollTop - st.padTop;
  return st.layout.rangeFor(top - margin, top + viewHeight + margin);
}

// The first drawn row reaching into the view, and where its top is from the view's top. The
// next drawing places rows from it: estimates may have changed since the spacers were drawn,
// so the scroll offset alone may no longer name the rows in view.
export function captureAnchor(st: ListState, box: HTMLElement): void {
  const boxTop = box.getBoundingClientRect().top;
  for (const key of st.drawnKeys) {
    const el = st.elements.get(key);
    if (!el) continue;
    const r = el.getBoundingClientRect();
    if (r.bottom > boxTop) {
      st.anchor = { key, top: r.top - boxTop };
      return;
    }
  }
  st.anchor = null;
}
