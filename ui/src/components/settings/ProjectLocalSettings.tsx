// The project's settings file: the generic key editor and the project's skills.
import { useState } from 'preact/hooks';
import { confirmBox } from '../../app/confirm';
import { kGenericKeys, kKeyLabels, parseJsonField } from '../../logic/settingsScreen';
import type { LocalSettings, ProjectView } from '../../store/types';
import { SkillList } from './PromptSettings';

export { trustedOverrides } from '../../logic/settingsScreen';

export function untrustedConfirmText(untrusted: string[]): string {
  return `このプロジェクトの設定ファイルの次の項目を信頼して適用します:\n${untrusted.join('\n')}\nプログラムの起動や接続先の変更を含みます。続けますか？`;
}

function UntrustedNotice({ untrusted, onAccept }: { untrusted: string[]; onAccept?: () => void }) {
  if (untrusted.length === 0) return null;
  return (
    <div class="settings-error" role="alert">
      <p>次の項目はあなたが確認するまで適用されません（リポジトリから来た可能性があります）: {untrusted.join(', ')}</p>
      {onAccept && (
        <button
          type="button"
          onClick={() => void confirmBox(untrustedConfirmText(untrusted)).then((yes) => yes && onAccept())}
        >
          確認して信頼する
        </button>
      )}
    </div>
  );
}

function JsonEditor({
  value,
  disabled,
  onChange,
}: {
  value: unknown;
  disabled: boolean;
  onChange: (v: unknown) => void;
}) {
  const text = JSON.stringify(value, null, 2) ?? '';
  const [error, setError] = useState<string | null>(null);
  const rows = Math.min(10, Math.max(3, text.split('\n').length));
  return (
    <>
      <textarea
        key={text}
        rows={rows}
        disabled={disabled}
        defaultValue={text}
        onBlur={(e) => {
          const r = parseJsonField(e.currentTarget.value);
          if (r.ok) {
            setError(null);
            onChange(r.value);
          } else setError(r.error);
        }}
      />
      {error && <span class="settings-error">{error}</span>}
    </>
  );
}

function ValueEditor({
  name,
  value,
  disabled,
  onChange,
}: {
  name: string;
  value: unknown;
  disabled: boolean;
  onChange: (v: unknown) => void;
}) {
  if (value !== null && typeof value === 'object')
    return <JsonEditor value={value} disabled={disabled} onChange={onChange} />;
  if (typeof value === 'boolean')
    return (
      <label>
        <input
          type="checkbox"
          disabled={disabled}
          checked={value}
          onChange={(e) => onChange(e.currentTarget.checked)}
        />
        {value ? 'ON' : 'OFF'}
      </label>
    );
  if (typeof value === 'number')
    return (
      <input
        type="number"
        disabled={disabled}
        value={value}
        onInput={(e) => {
          const n = Number(e.currentTarget.value);
          if (Number.isFinite(n)) onChange(n);
        }}
      />
    );
  if (name === 'system_instruction')
    return (
      <textarea
        rows={5}
        disabled={disabled}
        value={String(value ?? '')}
        onInput={(e) => onChange(e.currentTarget.value)}
      />
    );
  return <input disabled={disabled} value={String(value ?? '')} onInput={(e) => onChange(e.currentTarget.value)} />;
}

export function GenericEditor({
  local,
  onChange,
}: {
  local: LocalSettings;
  onChange: (overrides: Record<string, unknown>) => void;
}) {
  return (
    <table class="settings-table generic-editor">
      <tbody>
        {kGenericKeys.map((key) => {
          const own = key in local.overrides;
          const value = own ? local.overrides[key] : local.effective[key];
          return (
            <tr key={key} data-key={key}>
              <td>
                <label>
                  <input
                    type="checkbox"
                    checked={own}
                    onChange={(e) => {
                      const next = { ...local.overrides };
                      if (e.currentTarget.checked) next[key] = structuredClone(local.effective[key]);
                      else delete next[key];
                      onChange(next);
                    }}
                  />
                  {kKeyLabels[key]} <code>{key}</code>
                </label>
              </td>
              <td>
                <ValueEditor
                  name={key}
                  value={value}
                  disabled={!own}
                  onChange={(v) => onChange({ ...local.overrides, [key]: v })}
                />
              </td>
              <td class="settings-source">{own ? 'プロジェクト設定' : 'グローバルを継承'}</td>
            </tr>
          );
        })}
      </tbody>
    </table>
  );
}

export function ProjectLocalSettings({
  projects,
  project,
  onProject,
  local,
  onChange,
  message,
  onAccept,
}: {
  projects: ProjectView[];
  project: ProjectView | null;
  onProject: (id: string) => void;
  local: LocalSettings | null;
  onChange: (overrides: Record<string, unknown>) => void;
  message: string | null;
  onAccept?: () => void;
}) {
  const [tab, setTab] = useState<'local' | 'skills'>('local');
  if (projects.length === 0 || !project) return <p>プロジェクトがありません。</p>;
  return (
    <div>
      <select aria-label="プロジェクト" value={project.id} onChange={(e) => onProject(e.currentTarget.value)}>
        {projects.map((p) => (
          <option key={p.id} value={p.id}>
            {p.name}
          </option>
        ))}
      </select>
      <code class="settings-path">{project.rootPath}</code>
      <div role="tablist" class="settings-tabs">
        <button type="button" role="tab" aria-selected={tab === 'local'} onClick={() => setTab('local')}>
          ローカル設定
        </button>
        <button type="button" role="tab" aria-selected={tab === 'skills'} onClick={() => setTab('skills')}>
          スキル
        </button>
      </div>
      {tab === 'skills' ? (
        <SkillList projectId={project.id} />
      ) : !local ? (
        <p>読み込み中…</p>
      ) : (
        <>
          <code class="settings-path">{local.path}</code>
          <UntrustedNotice untrusted={local.untrusted ?? []} onAccept={onAccept} />
          <p class="settings-note">
            チェックしたキーだけを settings.local.json
            に保存します。チェックを外すとキーを削除し、グローバル設定を継承します。
          </p>
          <GenericEditor local={local} onChange={onChange} />
          {message && <p class="settings-message">{message}</p>}
        </>
      )}
    </div>
  );
}
