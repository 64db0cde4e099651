// Text helpers that count Unicode scalar values, not UTF-16 units.

export function charCount(text: string): number {
  return Array.from(text).length;
}

// The first `max` characters, followed by "…" when the text was longer.
export function cutWithEllipsis(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length > max ? chars.slice(0, max).join('') + '…' : text;
}

export function firstChars(text: string, max: number): string {
  return Array.from(text).slice(0, max).join('');
}

// JSON text re-indented with two spaces; other text unchanged.
export function reindentJson(value: unknown): string {
  if (typeof value !== 'string') return JSON.stringify(value ?? null, null, 2);
  try {
    return JSON.stringify(JSON.parse(value), null, 2);
  } catch {
    return value;
  }
}
