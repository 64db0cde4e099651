// The session list's fork tree: a session forked from another listed session stands under it.
import type { SessionView } from '../store/types';

export interface TreeRow {
  session: SessionView;
  depth: number;
}

export const indentPx = (depth: number): number => 8 + 14 * depth;

// Depth first, keeping the list order among siblings. A session whose parent is not in
// `list` stands at depth 0; a cycle of forks is cut where it closes.
export function forkTree(list: SessionView[]): TreeRow[] {
  const ids = new Set(list.map((s) => s.id));
  const children = new Map<string, SessionView[]>();
  const roots: SessionView[] = [];
  for (const s of list) {
    if (s.forkedFrom && s.forkedFrom !== s.id && ids.has(s.forkedFrom)) {
      const siblings = children.get(s.forkedFrom) ?? [];
      siblings.push(s);
      children.set(s.forkedFrom, siblings);
    } else {
      roots.push(s);
    }
  }
  const out: TreeRow[] = [];
  const seen = new Set<string>();
  const walk = (s: SessionView, depth: number) => {
    if (seen.has(s.id)) return;
    seen.add(s.id);
    out.push({ session: s, depth });
    for (const c of children.get(s.id) ?? []) walk(c, depth + 1);
  };
  for (const r of roots) walk(r, 0);
  // Members of a fork cycle have no root; show them at the top level.
  for (const s of list) walk(s, 0);
  return out;
}

// The sessions a list shows: the archive filter, the open project and the search text.
export function visibleSessions(
  all: SessionView[],
  opts: { archived: boolean; projectId: string | null; query: string },
): SessionView[] {
  const q = opts.query.trim().toLowerCase();
  return all.filter(
    (s) =>
      s.archived === opts.archived &&
      (opts.projectId === null || s.projectId === opts.projectId) &&
      (q === '' || s.title.toLowerCase().includes(q)),
  );
}

// The archive filter shows while archives exist or while it is on.
export const archiveFilterShown = (count: number, on: boolean): boolean => on || count > 0;

// A rename is sent only for a changed, non-empty title.
export function renameTarget(oldTitle: string, typed: string): string | null {
  const t = typed.trim();
  return t === '' || t === oldTitle ? null : t;
}
