// Renders untrusted Markdown (model answers, help, notes, the changelog) as inert HTML.
// Links open through the shell's opener; the page itself never navigates.
import { useEffect, useMemo, useRef } from 'preact/hooks';
import { shell } from '../bridge';
import { renderMarkdown } from '../logic/markdown';
import { useStore } from '../store/store';

let mermaidIds = 0;

async function drawDiagrams(root: HTMLElement, theme: string): Promise<void> {
  const blocks = Array.from(root.querySelectorAll<HTMLElement>('.code-block[data-mermaid]'));
  if (blocks.length === 0) return;
  const { default: mermaid } = await import('mermaid');
  mermaid.initialize({ startOnLoad: false, securityLevel: 'strict', theme: theme === 'light' ? 'default' : 'dark' });
  for (const block of blocks) {
    const source = block.querySelector('code')?.textContent ?? '';
    try {
      const { svg } = await mermaid.render(`mermaid-${++mermaidIds}`, source);
      const figure = document.createElement('div');
      figure.className = 'mermaid-diagram';
      figure.innerHTML = svg;
      block.replaceWith(figure);
    } catch {
      // a diagram that does not parse stays a plain code block
    }
  }
}

export function MarkdownView({ source, className }: { source: string; className?: string }) {
  const theme = useStore((s) => s.settings.theme);
  const html = useMemo(() => renderMarkdown(source), [source]);
  const ref = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (ref.current) void drawDiagrams(ref.current, theme);
  }, [html, theme]);

  const onClick = (e: MouseEvent) => {
    const target = e.target as HTMLElement;
    const link = target.closest('a');
    if (link) {
      e.preventDefault();
      const href = link.getAttribute('href');
      if (href) void shell().openUrl(href).catch((err) => console.error('openUrl failed', err));
      return;
    }
    const copy = target.closest<HTMLButtonElement>('button.copy-code');
    if (copy) {
      const code = copy.parentElement?.querySelector('code')?.textContent ?? '';
      void navigator.clipboard?.writeText(code).catch(() => {});
      copy.textContent = '✓';
      setTimeout(() => (copy.textContent = '📋'), 1200);
    }
  };

  return (
    <div
      ref={ref}
      class={`markdown ${className ?? ''}`}
      onClick={onClick}
      dangerouslySetInnerHTML={{ __html: html }}
    />
  );
}
