// Renders untrusted Markdown (model answers, help, notes, the changelog) as inert HTML.
// Links open through the shell's opener; the page itself never navigates.
import { useEffect, useLayoutEffect, useMemo, useReducer, useRef } from 'preact/hooks';
import { openLink } from '../app/shell';
import { drawClock, kDrawBudgetMs, kDrawHtmlChars } from '../logic/drawClock';
import { useMarkdownEngine } from '../logic/markdownEngine';
import { requestFrame } from '../store/frameStore';
import { currentStore } from '../store/store';

let mermaidIds = 0;

// Drawn diagrams by theme and source: a row drawn again (scrolled back into view) reuses its
// picture instead of running mermaid again.
const kDiagramCacheSize = 100;
const diagrams = new Map<string, string>();

function rememberDiagram(key: string, svg: string): void {
  diagrams.set(key, svg);
  if (diagrams.size > kDiagramCacheSize) diagrams.delete(diagrams.keys().next().value!);
}

export async function drawDiagrams(root: HTMLElement, theme: string): Promise<void> {
  const blocks = Array.from(root.querySelectorAll<HTMLElement>('.code-block[data-mermaid]'));
  if (blocks.length === 0) return;
  let mermaid: typeof import('mermaid').default | null = null;
  for (const block of blocks) {
    const source = block.querySelector('code')?.textContent ?? '';
    const key = `${theme}\n${source}`;
    try {
      let svg = diagrams.get(key);
      if (svg === undefined) {
        if (!mermaid) {
          mermaid = (await import('mermaid')).default;
          mermaid.initialize({
            startOnLoad: false,
            securityLevel: 'strict',
            theme: theme === 'light' ? 'default' : 'dark',
          });
        }
        svg = (await mermaid.render(`mermaid-${++mermaidIds}`, source)).svg;
        rememberDiagram(key, svg);
      }
      if (!block.isConnected) continue;
      const figure = document.createElement('div');
      figure.className = 'mermaid-diagram';
      figure.innerHTML = svg;
      block.replaceWith(figure);
    } catch {
      // a diagram that does not parse stays a plain code block
    }
  }
}

// The theme, which a view needs only for its diagrams (the store wakes a view when it changes).
export function useTheme(): string {
  const source = currentStore();
  const theme = source.get().settings.theme;
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    const view = () => redraw(0);
    const stop = source.watchTheme(view);
    // A change between the first draw and now would otherwise be missed.
    if (source.get().settings.theme !== theme) view();
    return stop;
  }, [source]);
  return theme;
}

// The scrolled element a view stands in, if any.
function scrollerOf(root: HTMLElement): HTMLElement | null {
  let scroller = root.parentElement;
  while (scroller && !/(auto|scroll)/.test(getComputedStyle(scroller).overflowY)) scroller = scroller.parentElement;
  return scroller;
}

// A long text's groups are put into the page a few milliseconds of their units a frame, the
// last first: a stored answer of a megabyte is thousands of elements, and putting them all in at
// once held the page for most of a second; a group's units not yet rendered (the blocks a fast
// answer finished faster than its bubble drew them) cost a frame tens of milliseconds a group.
// The end (what a reader who followed the answer looks at) is drawn in the first frame, the
// units above it on the next ones, each put before the last one drawn; a group is filled from
// its end, and once filled holds its units' HTML as one render of them gives it. A group added
// above the view would push what is in view down; the view moves with it. A group out of view
// stands as a box of a guessed height until it comes near the view; when it is drawn above what
// the reader looks at, the view moves by the difference as well, as it does for a list row drawn
// above the view. `hold`: the height the text stood at before (the streamed answer it replaces):
// until all is drawn, a space above what is drawn keeps the text that tall, so that a view at its
// end does not show what stands above it. The space shrinks by the heights the browser reported
// of the groups drawn (one drawn since counts as nothing, so the text is never shorter than
// held), only in a draw, where the view follows it as it follows what is put in.
function drawGroups(
  root: HTMLElement,
  groups: string[][],
  render: (unit: string) => string,
  theme: () => string,
  hold = 0,
): () => void {
  const scroller = scrollerOf(root);
  const heights = new WeakMap<Element, number>();
  // The height a draw read of a group it put in, and followed: the browser may lay the group
  // out at its real height only after that (one put in near the view reads as its guess until
  // the browser finds it near), and its first report is then a change from what was followed.
  const followed = new WeakMap<Element, number>();
  // The space held, and the heights reported of the groups whole.
  let reserve = hold > 0 ? hold : 0;
  let reported = 0;
  const setReserve = (px: number) => {
    reserve = px;
    root.style.paddingTop = px > 0 ? `${px}px` : '';
  };
  setReserve(reserve);
  const observer = scroller
    ? new ResizeObserver((entries) => {
        const viewTop = scroller.getBoundingClientRect().top;
        for (const entry of entries) {
          const box = entry.target.getBoundingClientRect();
          const height = entry.borderBoxSize?.[0]?.blockSize ?? box.height;
          const old = heights.get(entry.target);
          heights.set(entry.target, height);
          reported += height - (old ?? 0);
          const was = old ?? followed.get(entry.target);
          // Wholly above the view before it grew: all it pushed is what is in view.
          if (was !== undefined && box.top + was <= viewTop) scroller.scrollTop += height - was;
        }
      })
    : null;
  // The group being filled, and how many of its units are still to draw.
  let next = groups.length;
  let filling: HTMLElement | null = null;
  let left = 0;
  let cancel: (() => void) | null = null;
  // What the scroll offset could not take of the moves so far (it holds whole pixels): carried
  // into the next, so that frame after frame of fractional moves does not walk the view away.
  let unscrolled = 0;
  const drawn: HTMLElement[] = [];
  const drawSome = (firstDraw = false) => {
    cancel = null;
    const start = drawClock();
    // Only a view that shows part of this text has it move under it: by how far what was drawn
    // moved down (the bottom of the group being filled, else the top of the first group).
    const inGroup = left > 0;
    const below = inGroup ? filling : root.firstElementChild;
    const edge = () => {
      const box = below!.getBoundingClientRect();
      return inGroup ? box.bottom : box.top;
    };
    let edgeWas: number | null = null;
    if (scroller && below) {
      const viewTop = scroller.getBoundingClientRect().top;
      const box = root.getBoundingClientRect();
      if (box.top < viewTop && box.bottom > viewTop) edgeWas = edge();
    }
    let spent = false;
    let put = 0;
    const whole: HTMLElement[] = [];
    while (!spent && (left > 0 || next > 0)) {
      if (left === 0) {
        filling = document.createElement('div');
        filling.className = 'markdown-group';
        root.insertBefore(filling, root.firstChild);
        drawn.push(filling);
        left = groups[--next].length;
      }
      const units = groups[next];
      let html = '';
      while (left > 0 && !spent) {
        const unit = render(units[--left]);
        html = unit + html;
        put += unit.length;
        spent = put >= kDrawHtmlChars || drawClock() - start >= kDrawBudgetMs;
      }
      filling!.insertAdjacentHTML('afterbegin', html);
      // Watched once whole: until then it grows by what is put in, which the view follows here.
      if (left === 0) {
        observer?.observe(filling!);
        whole.push(filling!);
      }
    }
    // Before the edge is read again, which then follows the space's change as well.
    if (reserve > 0) setReserve(left === 0 && next === 0 ? 0 : Math.max(0, hold - reported));
    if (edgeWas !== null) {
      const want = scroller!.scrollTop + edge() - edgeWas + unscrolled;
      scroller!.scrollTop = want;
      // Only what is below a pixel: the rest is where the offset met its end.
      const short = want - scroller!.scrollTop;
      unscrolled = Math.abs(short) < 1 ? short : 0;
      // The layout the edge was read from stands: these reads cost nothing more.
      for (const group of whole) followed.set(group, group.getBoundingClientRect().height);
    }
    if (left === 0 && next === 0) void drawDiagrams(root, theme());
    else if (!firstDraw) cancel = requestFrame(() => drawSome());
    // The next frame paints what the commit that drew first put in (the frame that drops the
    // streamed answer): the rest starts a frame later.
    else cancel = requestFrame(() => (cancel = requestFrame(() => drawSome())));
  };
  drawSome(true);
  return () => {
    cancel?.();
    observer?.disconnect();
    // Only what is still ours: a text of one group may have replaced them already.
    for (const group of drawn) if (group.parentNode === root) group.remove();
    setReserve(0);
  };
}

// A click in rendered Markdown: a link opens through the shell, a code block's button copies it.
export function onMarkdownClick(e: MouseEvent): void {
  const target = e.target as HTMLElement;
  const link = target.closest('a');
  if (link) {
    e.preventDefault();
    const href = link.getAttribute('href');
    if (href) openLink(href);
    return;
  }
  const copy = target.closest<HTMLButtonElement>('button.copy-code');
  if (copy) {
    const code = copy.parentElement?.querySelector('code')?.textContent ?? '';
    void navigator.clipboard?.writeText(code).catch(() => {});
    copy.textContent = '✓';
    setTimeout(() => (copy.textContent = '📋'), 1200);
  }
}

// `cached`: the HTML is kept by source (for texts that do not change, such as stored messages).
// `grouped` (a stored text, which may be long): a long text is drawn in groups of blocks, each
// an element the browser skips while it is out of view, so that showing it costs the layout of
// what is in view, not of the whole; `hold` is the height it keeps while its groups go in (the
// streamed answer's, for the stored answer that takes its place).
export function MarkdownView({
  source,
  className,
  cached,
  grouped,
  hold,
}: {
  source: string;
  className?: string;
  cached?: boolean;
  grouped?: boolean;
  hold?: number;
}) {
  const theme = useTheme();
  const engine = useMarkdownEngine();
  const store = currentStore();
  // A long grouped text's units by group, rendered as each group is drawn; otherwise its HTML.
  const { html, groups } = useMemo(() => {
    if (!engine) return { html: null, groups: null };
    const parts = grouped ? engine.markdownGroupSources(source, store) : null;
    if (parts) return { html: [], groups: parts };
    const render = cached || grouped ? engine.renderMarkdownCached : engine.renderMarkdown;
    return { html: [render(source)], groups: null };
  }, [engine, source, cached, grouped, store]);
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (ref.current && html !== null && !groups) void drawDiagrams(ref.current, theme);
  }, [html, theme]);

  // Before the first paint, so the end is there in the frame that drops the streamed answer.
  const themeNow = useRef(theme);
  themeNow.current = theme;
  useLayoutEffect(() => {
    if (ref.current && groups && engine) {
      return drawGroups(ref.current, groups, engine.renderMarkdownCached, () => themeNow.current, hold);
    }
  }, [groups]);

  // Until the engine has loaded (a fraction of a second, once), the text stands as it is.
  if (html === null)
    return (
      <div ref={ref} class={`markdown markdown-source ${className ?? ''}`}>
        {source}
      </div>
    );
  if (html.length === 1)
    return (
      <div
        ref={ref}
        class={`markdown ${className ?? ''}`}
        onClick={onMarkdownClick}
        dangerouslySetInnerHTML={{ __html: html[0] }}
      />
    );
  // The groups are put in by `drawGroups`.
  return <div ref={ref} class={`markdown ${className ?? ''}`} onClick={onMarkdownClick} />;
}
