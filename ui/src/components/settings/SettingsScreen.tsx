// The settings screen: a working copy of the global settings (or a project's overrides), the
// category menu with its two scopes, the panels, and the Apply / Cancel / OK footer.
import type { ComponentChildren } from 'preact';
import { useEffect, useRef, useState } from 'preact/hooks';
import { call } from '../../bridge';
import {
  categoriesForScope,
  categoryAfterScopeSwitch,
  categoryLabel,
  filterByName,
  groupsForScope,
  kOverrideFrames,
  overlay,
  overrideChecked,
  setOverride,
  stepCategory,
  type Scope,
} from '../../logic/settingsScreen';
import { applyGlobalSettings } from '../../app/settingsApply';
import { dispatch, store, useStore } from '../../store/store';
import type { ProjectView, Settings } from '../../store/types';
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
import { ProjectLocalSettings, trustedOverrides, type LocalSettings } from './ProjectLocalSettings';
import { AgentsMdEditor, InstructionFields, kProjectAgentsNote, SkillsSettings, SystemPromptSettings } from './PromptSettings';

const kSaveFailed = '設定の保存またはモデル一覧の更新に失敗しました。';
const kInherited =
  'この項目は現在グローバル設定をそのまま使っています。設定画面を「全体」に 切り替えると内容を確認・編集できます。このプロジェクトだけ別の値にしたい 場合は、上のチェックを入れてください。';

// Leaving goes back to the chat, or to the wizard while the first-run setup is not done.
export function leaveSettings(): void {
  dispatch('setView', store.get().settings.setup_completed === false ? 'setup' : 'chat');
}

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
  const settings = useStore((s) => s.settings);
  const startProject = useStore((s) => s.ui.settingsProjectId);
  const projectIds = useStore((s) => s.projects.allIds);
  const projectsById = useStore((s) => s.projects.byId);
  const chatReady = useStore((s) => s.models.chatReady);
  const projects = projectIds.map((id) => projectsById[id]).filter(Boolean);

  const [working, setWorking] = useState<Settings>(() => structuredClone(settings));
  const [scope, setScope] = useState<Scope>(startProject ? 'project' : 'global');
  const helpTarget = useStore((s) => s.ui.helpSectionTarget);
  const [category, setCategory] = useState(() =>
    helpTarget != null && !startProject ? 'help' : categoriesForScope(startProject ? 'project' : 'global')[0].id,
  );
  const [projectId, setProjectId] = useState<string | null>(startProject);
  const [local, setLocal] = useState<LocalSettings | null>(null);
  const [localError, setLocalError] = useState<string | null>(null);
  const [collapsed, setCollapsed] = useState<string[]>([]);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [localMessage, setLocalMessage] = useState<string | null>(null);
  const menu = useRef<HTMLElement>(null);

  // The project-local panel works on the chosen project, else the first one.
  const effectiveProjectId = category === 'project_local' ? (projectId ?? projects[0]?.id ?? null) : projectId;
  const project = effectiveProjectId ? (projectsById[effectiveProjectId] ?? null) : null;

  // The overrides are read again on every change of scope, project or category, so unsaved
  // project-scope edits do not carry over to another category.
  useEffect(() => {
    setLocal(null);
    setLocalError(null);
    setLocalMessage(null);
    if (scope !== 'project' || !effectiveProjectId) return;
    let live = true;
    void call('get_project_local_settings', { projectId: effectiveProjectId }).then((r) => {
      if (!live) return;
      if (r.ok) setLocal(r.value);
      else setLocalError('プロジェクト設定を読み込めませんでした。');
    });
    return () => {
      live = false;
    };
  }, [scope, effectiveProjectId, category]);

  useEffect(() => {
    void call('list_models').then((r) => r.ok && dispatch('setAvailableModels', r.value ?? []));
  }, [working.model, chatReady]);

  const editGlobal = (patch: Partial<Settings>) => setWorking((w) => ({ ...w, ...patch }));
  const editOverrides = (patch: Record<string, unknown>) =>
    setLocal((l) => {
      if (!l) return l;
      const overrides = { ...l.overrides, ...patch };
      if (Array.isArray(overrides.secret_keys) && overrides.secret_keys.length === 0) delete overrides.secret_keys;
      return { ...l, overrides };
    });

  const groups = groupsForScope(scope);
  const openCategories = groups.filter((g) => !collapsed.includes(g.id)).flatMap((g) => g.categories.map((c) => c.id));

  const switchScope = (next: Scope) => {
    setScope(next);
    setCategory((c) => categoryAfterScopeSwitch(c, next));
  };

  const onMenuKey = (e: KeyboardEvent) => {
    if (e.key !== 'ArrowUp' && e.key !== 'ArrowDown') return;
    // The project picker's field sits in the menu too; the arrows there belong to the field.
    if ((e.target as HTMLElement | null)?.tagName === 'INPUT') return;
    e.preventDefault();
    const next = stepCategory(openCategories, category, e.key === 'ArrowDown' ? 1 : -1);
    setCategory(next);
    menu.current?.querySelector<HTMLButtonElement>(`[data-category="${next}"]`)?.focus();
  };

  const saveLocal = async (): Promise<{ ok: boolean; error: string }> => {
    if (!local || !effectiveProjectId) return { ok: true, error: '' };
    const r = await call('save_project_local_settings', {
      projectId: effectiveProjectId,
      overrides: local.overrides,
    });
    if (!r.ok) return r;
    setLocal(r.value);
    return { ok: true, error: '' };
  };

  const apply = async (): Promise<boolean> => {
    setSaving(true);
    setError(null);
    let outcome: { ok: boolean; error: string };
    if (category === 'project_local') {
      outcome = await saveLocal();
      setLocalMessage(outcome.ok ? '保存しました。' : outcome.error);
    } else if (scope === 'project') {
      outcome = await saveLocal();
    } else {
      const r = await applyGlobalSettings(working);
      outcome = r.ok ? { ok: true, error: '' } : r;
    }
    setSaving(false);
    if (!outcome.ok) setError(outcome.error.trim() !== '' ? outcome.error : kSaveFailed);
    return outcome.ok;
  };

  const body = () => {
    if (scope === 'global') return globalPanel(category, { value: working, edit: editGlobal, scope, projectId: null });
    if (category === 'project_local')
      return (
        <ProjectLocalSettings
          projects={projects}
          project={project}
          onProject={(id) => setProjectId(id)}
          local={local}
          onChange={(overrides) => setLocal((l) => (l ? { ...l, overrides } : l))}
          message={localMessage}
          onAccept={async () => {
            if (!local || !effectiveProjectId) return;
            const r = await call('save_project_local_settings', {
              projectId: effectiveProjectId,
              overrides: local.overrides,
              acceptUntrusted: true,
            });
            if (r.ok) setLocal(r.value);
            setLocalMessage(r.ok ? '保存しました。' : r.error);
          }}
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
      saveNow: async (patch) => {
        const r = await call('save_project_local_settings', {
          projectId: project.id,
          overrides: { ...local.overrides, ...patch },
        });
        if (!r.ok) return r.error.trim() !== '' ? r.error : kSaveFailed;
        setLocal(r.value);
        return null;
      },
    };
    if (!kOverrideFrames[category]) return projectPanel(category, props);
    return (
      <>
        {agents}
        <OverrideFrame
          category={category}
          local={local}
          onToggle={(on) =>
            setLocal((l) => (l ? { ...l, overrides: setOverride(l.overrides, l.effective, kOverrideFrames[category].keys, on) } : l))
          }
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
        {scope === 'project' && <ProjectPicker projects={projects} chosen={projectId ? (projectsById[projectId] ?? null) : null} onPick={setProjectId} />}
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
          <button type="button" disabled={saving} onClick={() => void apply()}>{saving ? '適用中…' : '適用'}</button>
          <button type="button" disabled={saving} onClick={leaveSettings}>キャンセル</button>
          <button
            type="button"
            disabled={saving}
            onClick={() => {
              void apply().then((ok) => ok && leaveSettings());
            }}
          >
            OK
          </button>
        </footer>
      </section>
    </div>
  );
}
