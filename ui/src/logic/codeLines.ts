// Each line of a code block in a box of its own, so a line too long for the column wraps under
// itself, set in (styles.css), and its end never reads as the start of the next line. A span of
// the highlighter that goes on across a line end is closed before it and opened again after it,
// so every box holds whole tags; the text, line ends included, stays as it was (copy reads it).
export function codeLines(html: string): string {
  const open: string[] = [];
  let out = '';
  let line = '';
  let text = false;
  for (const piece of html.split(/(<span[^>]*>|<\/span>|\n)/)) {
    if (piece === '') continue;
    if (piece === '\n') {
      out += `<span class="code-line">${line}${'</span>'.repeat(open.length)}\n</span>`;
      line = open.join('');
      text = false;
    } else if (piece === '</span>') {
      open.pop();
      line += piece;
    } else if (piece.startsWith('<span')) {
      open.push(piece);
      line += piece;
    } else {
      line += piece;
      text = true;
    }
  }
  if (text) out += `<span class="code-line">${line}${'</span>'.repeat(open.length)}</span>`;
  return out;
}
