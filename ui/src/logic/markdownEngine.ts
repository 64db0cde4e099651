// The Markdown engine (markdown-it, highlight.js, KaTeX and DOMPurify) is a chunk of its own,
// loaded when a view first needs it or once the start-up's reads are answered: evaluating it
// takes a fifth of a second, and the page's first screen needs none of it. It is warmed up as it
// loads, so that its first view does not pay for its first render.
import { useEffect, useState } from 'preact/hooks';

export type MarkdownEngine = typeof import('./markdown');

let engine: MarkdownEngine | null = null;
let loading: Promise<MarkdownEngine> | null = null;

export function markdownEngine(): MarkdownEngine | null {
  return engine;
}

export function loadMarkdown(): Promise<MarkdownEngine> {
  loading ??= import('./markdown').then((loaded) => {
    loaded.warmUp();
    engine = loaded;
    return loaded;
  });
  return loading;
}

// The engine once loaded; the component draws again when it arrives.
export function useMarkdownEngine(): MarkdownEngine | null {
  const [loaded, setLoaded] = useState<MarkdownEngine | null>(engine);
  useEffect(() => {
    if (loaded) return;
    let live = true;
    loadMarkdown().then(
      (e) => live && setLoaded(e),
      (error: unknown) => console.error('the Markdown engine did not load', error),
    );
    return () => {
      live = false;
    };
  }, [loaded]);
  return loaded;
}
