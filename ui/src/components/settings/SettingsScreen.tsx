// The settings screen: a working copy of the global settings (or a project's overrides), the
// category menu with its two scopes, the panels, and the Apply / Cancel / OK footer.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import {
  categoryLabel,
  filterByName,
  groupsForScope,
  kOverrideFrames,
  overlay,
  overrideChecked,
  stepCategory,
  trustedOverrides,
  type Scope,
} from '../../logic/settingsScreen';
import {
  acceptUntrusted,
  applySettings,
  dropProjectLocalRead,
  leaveSettings,
  loadProjectLocal,
  refreshModelList,
  saveOverridesNow,
} from '../../app/settings';
import { dispatch, useStore } from '../../store/store';
import type { LocalSettings, ProjectView, Settings } from '../../store/types';
import {
  DisplaySettings,
  HookSettings,
  SecretSettings,
  ShortcutTable,
  ToolPermissionSettings,
  WorkRootsSettings,
} from './BasicPanels';
import { AboutView } from './AboutView';
import { LibrarySettings, McpServerSettings, RuntimeSettings } from './EnvironmentPanels';
import { HelpView, LogsView, RoundStatsView, ToolStatsView } from './AuditPanels';
import { ModelSettings } from './ModelSettings';
import type { PanelProps } from './panelTypes';
import { ProjectLocalSettings } from './ProjectLocalSettings';
import { AgentsMdEditor, InstructionFields, kProjectAgentsNote, SkillsSettings, SystemPromptSettings } from './PromptSettings';

const kInherited =
  'この項目は現在グローバル設定をそのまま使っています。設定画面を「全体」に 切り替えると内容を確認・編集できます。このプロジェクトだけ別の値にしたい 場合は、上のチェックを入れてください。';

function ProjectPicker({ projects, chosen, onPick }: { projects: ProjectView[]; chosen: ProjectView | null; onPick: (id: string) => void }) {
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

function OverrideFrame({
  category,
  local,
  onToggle,
  children,
}: {
  category: string;
  local: LocalSettings;
  onToggle: (on: boolean) => void;
  children: ComponentChildren;
}) {
  const frame = kOverrideFrames[category];
  const on = overrideChecked(local.overrides, frame.keys);
  return (
    <div class="override-frame">
      <label class="override-toggle">
        <input type="checkbox" checked={on} onChange={(e) => onToggle(e.currentTarget.checked)} />
        {categoryLabel(category)} <code>{frame.shown ?? frame.keys.join(', ')}</code>
        <span class="settings-source">{on ? 'プロジェクト設定' : 'グローバルを継承'}</span>
      </label>
      <p class="settings-note">{frame.note}</p>
      {on ? children : <p class="override-inherited">{kInherited}</p>}
    </div>
  );
}

// Panels of other screens that are not part of this one yet.
function NotHere() {
  return <p class="settings-note">—</p>;
}

function globalPanel(category: string, props: PanelProps) {
  switch (category) {
    case 'display':
      return <DisplaySettings {...props} />;
    case 'shortcuts':
      return <ShortcutTable />;
    case 'ai_model':
      return <ModelSettings {...props} />;
    case 'system_prompt':
      return <SystemPromptSettings {...props} />;
    case 'skills':
      return <SkillsSettings />;
    case 'tools':
      return <ToolPermissionSettings {...props} />;
    case 'hooks':
      return <HookSettings {...props} />;
    case 'work_roots':
      return <WorkRootsSettings {...props} />;
    case 'mcp':
      return <McpServerSettings {...props} />;
    case 'runtime':
      return <RuntimeSettings {...props} />;
    case 'libraries':
      return <LibrarySettings {...props} />;
    case 'secrets':
      return <SecretSettings {...props} />;
    case 'tool_stats':
      return <ToolStatsView />;
    case 'round_stats':
      return <RoundStatsView />;
    case 'logs':
      return <LogsView />;
    case 'help':
      return <HelpView />;
    case 'about':
      return <AboutView />;
    default:
      return <NotHere />;
  }
}

function projectPanel(category: string, props: PanelProps) {
  if (category === 'system_prompt') return <InstructionFields {...props} />;
  return globalPanel(category, props);
}

export function SettingsScreen() {
  const edit = useStore((s) => s.settingsEdit);
  const projectIds = useStore((s) => s.projects.allIds);
  const projectsById = useStore((s) => s.projects.byId);
  const chatReady = useStore((s) => s.models.chatReady);
  const projects = projectIds.map((id) => projectsById[id]).filter(Boolean);
  const { working, scope, category, projectId, local, localError, localMessage, saving, error } = edit;
  const [collapsed, setCollapsed] = useState<string[]>([]);
  const menu = useRef<HTMLElement>(null);

  // The project-local panel works on the chosen project, else the first one.
  const effectiveProjectId = category === 'project_local' ? (projectId ?? projects[0]?.id ?? null) : projectId;
  const project = effectiveProjectId ? (projectsById[effectiveProjectId] ?? null) : null;

  useEffect(() => {
    void loadProjectLocal();
  }, [scope, effectiveProjectId, category]);
  useEffect(() => dropProjectLocalRead, []);

  useEffect(() => {
    void refreshModelList();
  }, [working.model, chatReady]);

  const editGlobal = (patch: Partial<Settings>) => dispatch('settingsWorkingEdited', patch);
  const editOverrides = (patch: Record<string, unknown>) => dispatch('settingsOverridesEdited', patch);
  const setCategory = (c: string) => dispatch('settingsCategoryChosen', c);

  const groups = groupsForScope(scope);
  const openCategories = groups.filter((g) => !collapsed.includes(g.id)).flatMap((g) => g.categories.map((c) => c.id));

  const switchScope = (next: Scope) => dispatch('settingsScopeSwitched', next);

  const onMenuKey = (e: KeyboardEvent) => {
    if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
    // The project picker's field sits in the menu too; the arrows there belong to the field.
    if ((e.target as HTMLElement | null)?.tagName === 'INPUT') return;
    e.preventDefault();
    const next = stepCategory(openCategories, category, e.key === 'ArrowDown' ? 1 : -1);
    setCategory(next);
    menu.current?.querySelector<HTMLButtonElement>(`[data-category="${next}"]`)?.focus();
  };

  const body = () => {
    if (scope === 'global') return globalPanel(category, { value: working, edit: editGlobal, scope, projectId: null });
    if (category === 'project_local')
      return (
        <ProjectLocalSettings
          projects={projects}
          project={project}
          onProject={(id) => dispatch('settingsProjectChosen', id)}
          local={local}
          onChange={(overrides) => dispatch('settingsOverridesSet', overrides)}
          message={localMessage}
          onAccept={() => void acceptUntrusted()}
        />
      );
    if (!project) return <p>上の一覧から編集するプロジェクトを選んでください。</p>;
    const agents = category === 'system_prompt' && <AgentsMdEditor projectId={project.id} note={kProjectAgentsNote} />;
    if (localError) return <>{agents}<p class="settings-error">{localError}</p></>;
    if (!local) return <>{agents}<p>読み込み中…</p></>;
    const props: PanelProps = {
      value: overlay(local.effective, trustedOverrides(local)) as Settings,
      edit: editOverrides,
      scope,
      projectId: project.id,
      saveNow: (patch) => saveOverridesNow(project.id, patch),
    };
    if (!kOverrideFrames[category]) return projectPanel(category, props);
    return (
      <>
        {agents}
        <OverrideFrame
          category={category}
          local={local}
          onToggle={(on) => dispatch('settingsOverrideToggled', kOverrideFrames[category].keys, on)}
        >
          {projectPanel(category, props)}
        </OverrideFrame>
      </>
    );
  };

  return (
    <div class="settings-screen">
      <nav class="settings-menu" ref={menu} onKeyDown={onMenuKey}>
        <div class="scope-buttons" role="group">
          <button type="button" aria-pressed={scope === 'global'} onClick={() => switchScope('global')}>全体</button>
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
        {scope === 'project' && <ProjectPicker projects={projects} chosen={projectId ? (projectsById[projectId] ?? null) : null} onPick={(id) => dispatch('settingsProjectChosen', id)} />}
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
      <section class="settings-body">
        <h2>{categoryLabel(category)}</h2>
        <div class="settings-panel">{body()}</div>
        <footer class="settings-footer">
          {error && <span class="settings-error">{error}</span>}
          <button type="button" disabled={saving} onClick={() => void applySettings()}>{saving ? '適用中…' : '適用'}</button>
          <button type="button" disabled={saving} onClick={leaveSettings}>キャンセル</button>
          <button
            type="button"
            disabled={saving}
            onClick={() => {
              void applySettings().then((ok) => ok && leaveSettings());
            }}
          >
            OK
          </button>
        </footer>
      </section>
    </div>
  );
}
