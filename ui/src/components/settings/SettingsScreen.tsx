// The settings screen: the menu, the panel of the chosen category on the working copy of the
// global settings (or on the chosen project's overrides), and the Apply / Cancel / OK footer.
import { useEffect } from 'preact/hooks';
import {
  acceptUntrusted,
  applySettings,
  dropProjectLocalRead,
  leaveSettings,
  loadProjectLocal,
  refreshModelList,
  saveOverridesNow,
} from '../../app/settings';
import { categoryLabel, kOverrideFrames, overlay, trustedOverrides } from '../../logic/settingsScreen';
import { dispatch, useStore } from '../../store/store';
import type { ProjectView, Settings } from '../../store/types';
import { globalPanel, projectPanel } from './CategoryPanel';
import { OverrideFrame } from './OverrideFrame';
import type { PanelProps } from './panelTypes';
import { ProjectLocalSettings } from './ProjectLocalSettings';
import { AgentsMdEditor, kProjectAgentsNote } from './PromptSettings';
import { SettingsMenu } from './SettingsMenu';

// The project scope's panel: the project-local file, or a category on the project's overrides.
function ProjectScopePanel({ projects, project }: { projects: ProjectView[]; project: ProjectView | null }) {
  const { category, local, localError, localMessage } = useStore((s) => s.settingsEdit);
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
  if (localError)
    return (
      <>
        {agents}
        <p class="settings-error">{localError}</p>
      </>
    );
  if (!local)
    return (
      <>
        {agents}
        <p>読み込み中…</p>
      </>
    );
  const props: PanelProps = {
    value: overlay(local.effective, trustedOverrides(local)) as Settings,
    edit: (patch) => dispatch('settingsOverridesEdited', patch),
    scope: 'project',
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
}

function SettingsFooter() {
  const saving = useStore((s) => s.settingsEdit.saving);
  const error = useStore((s) => s.settingsEdit.error);
  return (
    <footer class="settings-footer">
      {error && <span class="settings-error">{error}</span>}
      <button type="button" disabled={saving} onClick={() => void applySettings()}>
        {saving ? '適用中…' : '適用'}
      </button>
      <button type="button" disabled={saving} onClick={leaveSettings}>
        キャンセル
      </button>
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
  );
}

export function SettingsScreen() {
  const working = useStore((s) => s.settingsEdit.working);
  const scope = useStore((s) => s.settingsEdit.scope);
  const category = useStore((s) => s.settingsEdit.category);
  const projectId = useStore((s) => s.settingsEdit.projectId);
  const projectIds = useStore((s) => s.projects.allIds);
  const projectsById = useStore((s) => s.projects.byId);
  const chatReady = useStore((s) => s.models.chatReady);
  const projects = projectIds.map((id) => projectsById[id]).filter(Boolean);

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

  return (
    <div class="settings-screen">
      <SettingsMenu projects={projects} />
      <section class="settings-body">
        <h2>{categoryLabel(category)}</h2>
        <div class="settings-panel">
          {scope === 'global' ? (
            globalPanel(category, { value: working, edit: editGlobal, scope, projectId: null })
          ) : (
            <ProjectScopePanel projects={projects} project={project} />
          )}
        </div>
        <SettingsFooter />
      </section>
    </div>
  );
}
