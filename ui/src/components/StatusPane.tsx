// The right column: the active session's basic facts, its issue and its plan.
import type { ComponentChildren } from 'preact';
import { useEffect } from 'preact/hooks';
import { checkProjectRoot } from '../app/lists';
import { revealPath } from '../app/settingsInfo';
import { addProjectWorkRoot, chooseModel, loadCurrentContextWindow } from '../app/status';
import { modelLabel, providerLabel } from '../logic/models';
import { shortId } from '../store/views';
import { contextBar, contextCutNote, tokenLine } from '../logic/usage';
import { dispatch, useStore } from '../store/store';

function Section({ name, children }: { name: string; children: ComponentChildren }) {
  const collapsed = useStore((s) => s.ui.collapsedStatusSections.includes(name));
  return (
    <section class="status-section">
      <button type="button" class="section-head" onClick={() => dispatch('toggleStatusSection', name)}>
        {collapsed ? '▸' : '▾'} {name}
      </button>
      {!collapsed && <div class="section-body">{children}</div>}
    </section>
  );
}

function ContextBar({ convId }: { convId: string | null }) {
  const model = useStore((s) => s.models.current);
  const usage = useStore((s) => (convId ? s.streaming.usageByConvId[convId] : undefined));
  const window = useStore((s) => (s.models.contextWindow.model === model ? s.models.contextWindow.tokens : null));
  useEffect(() => {
    void loadCurrentContextWindow(model);
  }, [model]);
  if (window === null) {
    return (
      <button
        type="button"
        class="link-button"
        title="このモデルのコンテキスト窓が分かりません。設定で入力すると使用率を表示できます"
        onClick={() => dispatch('setView', 'settings')}
      >
        不明（設定する）
      </button>
    );
  }
  const bar = contextBar(window, usage);
  return (
    <div class="context-bar" data-level={bar.level}>
      <div class="context-track">
        <div class={`context-fill ${bar.level}`} style={{ width: `${bar.percent}%` }} />
      </div>
      <span class="context-label">{bar.label}</span>
    </div>
  );
}

function ContextCutNote({ convId }: { convId: string | null }) {
  const cut = useStore((s) => (convId ? s.contextCut.byConvId[convId] : undefined));
  if (!cut) return null;
  return <div class="context-cut-note">{contextCutNote(cut)}</div>;
}

function ModelField() {
  const current = useStore((s) => s.models.current);
  const available = useStore((s) => s.models.available);
  const provider = useStore((s) => s.settings.provider);
  if (available.length <= 1) return <span>{current || '—'}</span>;
  const options = available.includes(current) || !current ? available : [current, ...available];
  return (
    <select value={current} onChange={(e) => void chooseModel((e.target as HTMLSelectElement).value)}>
      {options.map((m) => (
        <option key={m} value={m}>
          {modelLabel(provider, m)}
        </option>
      ))}
    </select>
  );
}

function ProjectRow({ projectId }: { projectId: string }) {
  const project = useStore((s) => s.projects.byId[projectId]);
  const accessible = useStore((s) => s.projects.rootAccessible[projectId] ?? true);
  const rootPath = project?.rootPath;
  useEffect(() => {
    void checkProjectRoot(projectId);
  }, [projectId, rootPath]);
  if (!project) return null;
  return (
    <>
      <dt>project 設定</dt>
      <dd>
        <button type="button" class="link-button" onClick={() => dispatch('openProjectSettings', projectId)}>
          {project.name}
        </button>
        {!accessible && (
          <div class="warn">
            ⚠️ プロジェクトフォルダが作業場所に含まれていません
            <button type="button" onClick={() => void addProjectWorkRoot(projectId)}>
              作業場所に追加する
            </button>
          </div>
        )}
      </dd>
    </>
  );
}

export function StatusPane() {
  const screenOpen = useStore((s) => s.tasks.screenOpen);
  const convId = useStore((s) => s.sessions.activeId);
  const session = useStore((s) => (convId ? s.sessions.byId[convId] : undefined));
  const openProject = useStore((s) => s.projects.activeProjectId);
  const provider = useStore((s) => s.settings.provider);
  const messages = useStore((s) => (convId ? (s.messages.byConvId[convId]?.length ?? 0) : 0));
  // A turn that ended in an error (a store write that failed, say) shows it here too.
  const lastError = useStore((s) => {
    if (!convId || s.sessions.byId[convId]?.status !== 'error') return null;
    const rows = s.messages.byConvId[convId] ?? [];
    const last = rows[rows.length - 1];
    return last?.author === 'error' ? last.text : null;
  });
  const cwd = useStore((s) => (convId ? s.cwd.byConvId[convId] : undefined));
  const usage = useStore((s) => (convId ? s.streaming.usageByConvId[convId] : undefined));
  const issue = useStore((s) => (convId ? s.currentIssue.byConvId[convId] : null));
  const plan = useStore((s) => (convId ? s.plan.byConvId[convId] : null));
  const projectId = session?.projectId ?? openProject;
  const projectRoot = useStore((s) => (projectId ? s.projects.byId[projectId]?.rootPath : undefined));
  const folder = cwd || projectRoot || '';

  return (
    <aside class="status-pane">
      <div class="pane-head">
        <span>Status</span>
        <button type="button" class="icon" title="ステータスを閉じる" onClick={() => dispatch('toggleRight')}>
          ›
        </button>
      </div>
      {screenOpen ? (
        <p class="muted">タスク画面ではセッションの状態を表示しません。</p>
      ) : (
        <>
          <Section name="基本情報">
            <dl>
              <dt>provider</dt>
              <dd>{providerLabel(provider)}</dd>
              <dt>model</dt>
              <dd>
                <ModelField />
              </dd>
              <dt>conversation</dt>
              <dd>{convId ? shortId(convId) : '—'}</dd>
              {projectId && <ProjectRow projectId={projectId} />}
              <dt>messages</dt>
              <dd>{messages}</dd>
              {lastError !== null && (
                <>
                  <dt>エラー</dt>
                  <dd class="warn status-error">{lastError}</dd>
                </>
              )}
              <dt>作業ディレクトリ</dt>
              <dd>
                {folder ? (
                  <button type="button" class="link-button" onClick={() => void revealPath(folder)}>
                    {folder}
                  </button>
                ) : (
                  '—'
                )}
              </dd>
              <dt>コンテキスト</dt>
              <dd>
                <ContextBar convId={convId} />
                <ContextCutNote convId={convId} />
              </dd>
              <dt>直近トークン</dt>
              <dd class="token-line">{tokenLine(usage)}</dd>
            </dl>
          </Section>
          {issue && (
            <Section name="Issue">
              <div class="issue-title">{issue.title}</div>
              <div class="issue-summary">
                {issue.summary || '要約はまだありません（「要約して」と頼むと作られます）'}
              </div>
            </Section>
          )}
          {plan && (
            <Section name="Goal / Plan">
              <div class="plan-goal">{plan.goal}</div>
              <ol class="plan-steps">
                {plan.steps.map((st, i) => (
                  <li key={i}>
                    {st.done ? '☑' : '☐'} {st.label}
                  </li>
                ))}
              </ol>
            </Section>
          )}
        </>
      )}
    </aside>
  );
}
