// The chat's scrolled list. It draws only the messages near its view (about a screen above and
// below), between two spacers standing for the rest, so a conversation of any length opens and
// scrolls like a short one. Row heights are measured once drawn (and again when they change);
// rows never drawn count with an estimate. When heights above the view change, the row at the
// top of the view stays where it was on screen. A change of any `follow` value scrolls to the
// end, and while the view is at the end it stays there as rows and what follows them grow: the
// growth of `children` (an answer streaming) is followed from the resize observer, after the
// browser's layout, so that a frame of it forces no layout of its own.
// Rows are the list's direct children (each `renderRow` gives one element), then `children`.
// `onNearStart` runs when the rows drawn come within `kNearStartScreens` screens of the first row
// (after a drawing or a scroll): the list may have older rows to put before it, and asking that early
// lets them come before the view reaches the top.
// `prepare` does ahead, in idle time, the work of drawing the rows a little beyond those drawn
// (their Markdown), so that scrolling into them costs a frame no more than it must.
import type { ComponentChildren } from 'preact';
import { useEffect, useLayoutEffect, useReducer, useRef } from 'preact/hooks';
import { covers, type RowRange } from '../logic/rowLayout';
import type { ChatMessage } from '../store/types';
import {
  captureAnchor,
  kEndSlackPx,
  kMaxSettleRedraws,
  kNearStartScreens,
  kPrepareRows,
  neededRows,
  newState,
  Row,
  whenIdle,
  type ListState,
  type RenderRow,
} from './messageListState';

export function MessageList({
  messages,
  renderRow,
  prepare,
  follow,
  onNearStart,
  children,
}: {
  messages: ChatMessage[];
  renderRow: RenderRow;
  prepare?: (m: ChatMessage) => void;
  follow: unknown[];
  onNearStart?: () => void;
  children?: ComponentChildren;
}) {
  const box = useRef<HTMLDivElement>(null);
  const stRef = useRef<ListState | null>(null);
  const st = (stRef.current ??= newState());
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  const layout = st.layout;
  layout.setRows(messages);

  const el = box.current;
  // A pinned list keeps an anchor too when its rows change: a scroll up not yet sent may unpin it.
  if (el && (!st.pinned || st.rowsShown?.messages !== messages)) captureAnchor(st, el);
  const range = messages.length ? neededRows(st, el, 1) : { start: 0, end: 0 };
  st.drawn = range;
  const above = layout.offsetOf(range.start);
  const below = layout.total() - layout.offsetOf(range.end);

  // The rows the view needs now, from the DOM as it stands.
  const neededNow = (b: HTMLElement, reach: number): RowRange => {
    if (!st.pinned) captureAnchor(st, b);
    const needed = neededRows(st, b, reach);
    st.anchor = null;
    return needed;
  };

  const scrollToEnd = (b: HTMLElement) => {
    b.scrollTop = b.scrollHeight;
    st.endTop = b.scrollTop;
  };

  // Above where the list last had its end, and not at the end now (a list that shrank is).
  const scrolledUp = (b: HTMLElement) => {
    const top = b.scrollTop;
    return top < st.endTop - kEndSlackPx && top + b.clientHeight < b.scrollHeight - kEndSlackPx;
  };

  const settleLater = () => {
    if (st.frame) return;
    st.frame = requestAnimationFrame(() => {
      st.frame = 0;
      st.redraws = 0;
      const b = box.current;
      if (b && (readMetrics(b) || !covers(st.drawn, neededNow(b, 0.5)))) redraw(0);
    });
  };

  // Prepares the rows nearest to those drawn first, below and above in turn, while idle.
  const prepareAhead = () => {
    if (!prepare || st.preparing) return;
    st.preparing = true;
    whenIdle((deadline) => {
      st.preparing = false;
      const { start, end } = st.drawn;
      for (let k = 0; k < kPrepareRows; k++) {
        for (const i of [end + k, start - 1 - k]) {
          if (i < 0 || i >= layout.count) continue;
          const m = layout.row(i);
          if (st.prepared.has(m.msgId)) continue;
          if (deadline.timeRemaining() < 2) return prepareAhead();
          st.prepared.add(m.msgId);
          prepare(m);
        }
      }
    });
  };

  // From the rows drawn (a screen beyond the view), with no layout read of its own.
  const nearStart = () => layout.offsetOf(st.drawn.start) < kNearStartScreens * (st.viewHeight || window.innerHeight);

  // Reads the list's padding, gap and height; answers whether they changed.
  const readMetrics = (b: HTMLElement): boolean => {
    st.metricsRead = true;
    st.viewHeight = b.clientHeight;
    const style = getComputedStyle(b);
    const gap = parseFloat(style.rowGap) || 0;
    const padTop = parseFloat(style.paddingTop) || 0;
    const changed = gap !== layout.gap || padTop !== st.padTop;
    layout.setGap(gap);
    st.padTop = padTop;
    return changed;
  };

  useEffect(() => {
    const b = box.current!;
    const observer = new ResizeObserver((entries) => {
      let changed = false;
      let trailingResized = false;
      const boxTop = b.getBoundingClientRect().top;
      for (const entry of entries) {
        if (st.trailing.has(entry.target)) {
          trailingResized = true;
          continue;
        }
        if (entry.target === b) {
          readMetrics(b);
          const width = b.clientWidth;
          // Rows not drawn now were measured at the old width.
          if (width !== st.width && st.width !== 0) layout.forgetExcept(new Set(st.drawnKeys));
          st.width = width;
          changed = true;
          continue;
        }
        const key = st.keyOf.get(entry.target);
        if (key === undefined || !entry.target.isConnected) continue;
        const height = entry.borderBoxSize?.[0]?.blockSize ?? entry.target.getBoundingClientRect().height;
        const old = layout.heightMeasured(key);
        if (!layout.measure(key, height)) continue;
        changed = true;
        // A row wholly above the view pushed the view's rows; move with them.
        if (!st.pinned && old !== undefined && entry.target.getBoundingClientRect().bottom <= boxTop) {
          b.scrollTop += height - old;
        }
      }
      if (st.pinned && (changed || trailingResized)) scrollToEnd(b);
      if (!changed) return;
      settleLater();
    });
    observer.observe(b);
    st.observer = observer;
    return () => {
      observer.disconnect();
      if (st.frame) cancelAnimationFrame(st.frame);
    };
  }, []);

  useLayoutEffect(() => {
    if (!st.pinned) st.toEnd = true;
    st.pinned = true;
  }, follow);

  // After every commit: measure the rows drawn for the first time, keep the anchor row in
  // place (or the end in view), and draw again if the view now needs other rows.
  useLayoutEffect(() => {
    const b = box.current!;
    const metricsChanged = !st.metricsRead && readMetrics(b);
    const elements = new Map<string, HTMLElement>();
    const keys: string[] = [];
    let child = b.firstElementChild as HTMLElement | null;
    if (child?.classList.contains('message-spacer')) child = child.nextElementSibling as HTMLElement | null;
    for (let i = st.drawn.start; i < st.drawn.end && child; i++) {
      const key = layout.row(i).msgId;
      keys.push(key);
      elements.set(key, child);
      child = child.nextElementSibling as HTMLElement | null;
    }
    const observer = st.observer;
    for (const [key, old] of st.elements) {
      if (elements.get(key) !== old) observer?.unobserve(old);
    }
    for (const [key, e] of elements) {
      if (st.elements.get(key) !== e) {
        st.keyOf.set(e, key);
        observer?.observe(e);
      }
      if (layout.heightMeasured(key) === undefined) layout.measure(key, e.getBoundingClientRect().height);
    }
    st.elements = elements;
    st.drawnKeys = keys;
    // What follows the bottom spacer is `children`.
    if (child?.classList.contains('message-spacer')) child = child.nextElementSibling as HTMLElement | null;
    const trailing = new Set<Element>();
    for (; child; child = child.nextElementSibling as HTMLElement | null) trailing.add(child);
    for (const e of st.trailing) if (!trailing.has(e)) observer?.unobserve(e);
    for (const e of trailing) if (!st.trailing.has(e)) observer?.observe(e);
    st.trailing = trailing;

    const anchor = st.anchor;
    st.anchor = null;
    const shown = st.rowsShown;
    const rowsMoved =
      !shown ||
      shown.messages !== messages ||
      shown.start !== st.drawn.start ||
      shown.end !== st.drawn.end ||
      shown.above !== above ||
      shown.below !== below;
    st.rowsShown = { messages, start: st.drawn.start, end: st.drawn.end, above, below };
    if (st.pinned && !st.toEnd && rowsMoved && scrolledUp(b)) st.pinned = false;
    if (st.pinned) {
      if (st.toEnd || rowsMoved || metricsChanged) scrollToEnd(b);
      st.toEnd = false;
    } else if (anchor) {
      const e = elements.get(anchor.key);
      if (e) {
        const moved = e.getBoundingClientRect().top - b.getBoundingClientRect().top - anchor.top;
        if (Math.abs(moved) >= 0.5) b.scrollTop += moved;
      }
    }
    const stale = metricsChanged || !covers(st.drawn, neededNow(b, 0.5));
    if (stale && messages.length) {
      if (st.redraws < kMaxSettleRedraws) {
        st.redraws++;
        redraw(0);
      }
      settleLater();
    } else {
      st.redraws = 0;
    }
    prepareAhead();
    if (onNearStart && messages.length && nearStart()) onNearStart();
  });

  const onScroll = () => {
    const b = box.current!;
    st.endTop = b.scrollTop;
    st.pinned = st.endTop + b.clientHeight >= b.scrollHeight - kEndSlackPx;
    if (messages.length && !covers(st.drawn, neededNow(b, 0.5))) redraw(0);
    else if (onNearStart && messages.length && nearStart()) onNearStart();
  };

  const gap = layout.gap;
  // Each spacer's margin takes back the gap the flex column puts beside it.
  const spacer = (height: number, margin: 'marginTop' | 'marginBottom') => (
    <div
      class="message-spacer"
      aria-hidden="true"
      style={{ height: `${height}px`, flexShrink: 0, [margin]: `${-gap}px` }}
    />
  );
  return (
    <div class="message-list" ref={box} onScroll={onScroll} style={{ overflowAnchor: 'none' }}>
      {messages.length > 0 && spacer(above, 'marginBottom')}
      {messages.slice(range.start, range.end).map((m) => (
        <Row key={m.msgId} message={m} render={renderRow} />
      ))}
      {messages.length > 0 && spacer(below, 'marginTop')}
      {children}
    </div>
  );
}
