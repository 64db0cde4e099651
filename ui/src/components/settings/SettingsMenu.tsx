// The settings screen's menu: the two scope buttons, the project picker, and the category
// groups (folded by their titles; Up and Down step through the open ones).
import { useRef, useState } from 'preact/hooks';
import { filterByName, groupsForScope, stepCategory } from '../../logic/settingsScreen';
import type { Scope } from '../../store/types';
import { dispatch, useStore } from '../../store/store';
import type { ProjectView } from '../../store/types';

function ProjectPicker({
  projects,
  chosen,
  onPick,
}: {
  projects: ProjectView[];
  chosen: ProjectView | null;
  onPick: (id: string) => void;
}) {
  const [query, setQuery] = useState<string | null>(null);
  const shown = query == null ? [] : filterByName(projects, query, (p) => p.name);
  return (
    <div class="project-picker">
      <input
        placeholder="プロジェクト名で検索"
        value={query ?? chosen?.name ?? ''}
        onFocus={() => setQuery('')}
        onInput={(e) => setQuery(e.currentTarget.value)}
        onBlur={() => setTimeout(() => setQuery(null), 150)}
      />
      {shown.length > 0 && (
        <ul class="picker-list" role="listbox">
          {shown.map((p) => (
            <li
              key={p.id}
              role="option"
              onMouseDown={() => {
                onPick(p.id);
                setQuery(null);
              }}
            >
              {p.name}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

export function SettingsMenu({ projects }: { projects: ProjectView[] }) {
  const scope = useStore((s) => s.settingsEdit.scope);
  const category = useStore((s) => s.settingsEdit.category);
  const projectId = useStore((s) => s.settingsEdit.projectId);
  const projectsById = useStore((s) => s.projects.byId);
  const [collapsed, setCollapsed] = useState<string[]>([]);
  const menu = useRef<HTMLElement>(null);
  const setCategory = (c: string) => dispatch('settingsCategoryChosen', c);
  const switchScope = (next: Scope) => dispatch('settingsScopeSwitched', next);

  const groups = groupsForScope(scope);
  const openCategories = groups.filter((g) => !collapsed.includes(g.id)).flatMap((g) => g.categories.map((c) => c.id));

  const onMenuKey = (e: KeyboardEvent) => {
    if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
    // The project picker's field sits in the menu too; the arrows there belong to the field.
    if ((e.target as HTMLElement | null)?.tagName === 'INPUT') return;
    e.preventDefault();
    const next = stepCategory(openCategories, category, e.key === 'ArrowDown' ? 1 : -1);
    setCategory(next);
    menu.current?.querySelector<HTMLButtonElement>(`[data-category="${next}"]`)?.focus();
  };

  return (
    <nav class="settings-menu" ref={menu} onKeyDown={onMenuKey}>
      <div class="scope-buttons" role="group">
        <button type="button" aria-pressed={scope === 'global'} onClick={() => switchScope('global')}>
          全体
        </button>
        <button
          type="button"
          aria-pressed={scope === 'project'}
          disabled={projects.length === 0}
          title={projects.length === 0 ? 'プロジェクトがまだありません' : undefined}
          onClick={() => switchScope('project')}
        >
          プロジェクト
        </button>
      </div>
      {scope === 'project' && (
        <ProjectPicker
          projects={projects}
          chosen={projectId ? (projectsById[projectId] ?? null) : null}
          onPick={(id) => dispatch('settingsProjectChosen', id)}
        />
      )}
      {groups.map((g) => {
        const open = !collapsed.includes(g.id);
        return (
          <div key={g.id} class="settings-group">
            <button
              type="button"
              class="group-title"
              aria-expanded={open}
              onClick={() => setCollapsed((c) => (open ? [...c, g.id] : c.filter((x) => x !== g.id)))}
            >
              {g.label}
            </button>
            {open &&
              g.categories.map((c) => (
                <button
                  key={c.id}
                  type="button"
                  data-category={c.id}
                  class={c.id === category ? 'category active' : 'category'}
                  aria-current={c.id === category ? 'page' : undefined}
                  onClick={() => setCategory(c.id)}
                >
                  {c.label}
                </button>
              ))}
          </div>
        );
      })}
    </nav>
  );
}
