// The package panel: installed packages of the app's workspace (or the project), installs and
// removals, and turning CLI packages and the managers into custom tools.
import { useEffect, useState } from 'preact/hooks';
import {
  loadPackages,
  openLibraryPanel,
  packageJob,
  packageManagerToolDefs,
  packageToolDef,
} from '../../app/environment';
import {
  executableToolName,
  kindsFor,
  kKindLabels,
  kKindShort,
  kManagerLabels,
  kPackageManagers,
  mergeToolDefs,
} from '../../logic/environment';
import { useStore } from '../../store/store';
import type { ToolSetting } from '../../store/types';
import type { PanelProps } from './panelTypes';
import { RunLog } from './RunLog';

export function LibrarySettings({ value, edit, scope, projectId }: PanelProps) {
  const packages = useStore((s) => s.settingsPanels.packages);
  const error = useStore((s) => s.settingsPanels.packageError);
  const busy = useStore((s) => s.settingsPanels.packageBusy);
  const managers = kPackageManagers.filter((m) => kindsFor(m, scope).length > 0);
  const [chosenManager, setManager] = useState<string>(managers[0]);
  // A choice made in the other scope may not be offered in this one.
  const manager = managers.includes(chosenManager as (typeof managers)[number]) ? chosenManager : managers[0];
  const kinds = kindsFor(manager, scope);
  const [chosenKind, setKind] = useState<string>(kinds[0]);
  const kind = kinds.includes(chosenKind) ? chosenKind : kinds[0];
  const [name, setName] = useState('');
  const tools = value.tools ?? [];
  const target = scope === 'project' ? projectId : null;

  useEffect(() => openLibraryPanel(target), [target]);

  const install = () => {
    const pkg = name.trim();
    if (pkg === '' || busy) return;
    void packageJob('install_package', { manager, kind, package: pkg }, target).then(() => setName(''));
  };
  const merge = (defs: ToolSetting[]) => edit({ tools: mergeToolDefs(value.tools ?? [], defs) });
  const allowManagers = async () => {
    const defs = await packageManagerToolDefs();
    if (defs) merge(defs);
  };
  const makeTool = async (tool: string, executable: string) => {
    const def = await packageToolDef(tool, executable);
    if (def) merge([def]);
  };
  const managersRegistered = kPackageManagers.every((m) => tools.some((t) => t.name === m));

  return (
    <div>
      <p class="settings-note">
        {scope === 'project'
          ? 'このプロジェクトのライブラリはプロジェクトルートに入ります。CLI ツールはアプリ全体で一度だけ導入するものなので、全体スコープから導入してください。'
          : 'パッケージはアプリのワークスペースに導入されます（pnpm と uv が必要です）。CLI パッケージはツール化してエージェントから呼べます。'}
      </p>
      <div class="package-form">
        <select
          value={manager}
          onChange={(e) => {
            const m = e.currentTarget.value;
            setManager(m);
            setKind(kindsFor(m, scope)[0]);
          }}
        >
          {managers.map((m) => (
            <option key={m} value={m}>
              {kManagerLabels[m]}
            </option>
          ))}
        </select>
        <select
          value={kind}
          disabled={kinds.length === 1}
          title={kinds.length === 1 ? `${manager} は ${kKindShort[kinds[0]]} のみ` : undefined}
          onChange={(e) => setKind(e.currentTarget.value)}
        >
          {kinds.map((k) => (
            <option key={k} value={k}>
              {kKindLabels[k]}
            </option>
          ))}
        </select>
        <input
          placeholder="例: ruff / playwright / ripgrep_all"
          value={name}
          onInput={(e) => setName(e.currentTarget.value)}
          onKeyDown={(e) => e.key === 'Enter' && install()}
        />
        <button type="button" disabled={busy || name.trim() === ''} onClick={install}>
          導入
        </button>
        <button type="button" disabled={busy} onClick={() => void loadPackages(target)}>
          再読み込み
        </button>
      </div>
      {scope === 'global' && (
        <p>
          <button type="button" disabled={managersRegistered} onClick={() => void allowManagers()}>
            {managersRegistered ? 'パッケージマネージャは登録済' : 'パッケージマネージャをエージェントに許可する'}
          </button>
          <span class="settings-hint">
            uv / pnpm / cargo / scoop
            をカスタムツールとして登録し、エージェントがパッケージを導入できるようにします（実行には承認が必要です）。
          </span>
        </p>
      )}
      {error && <p class="settings-error">{error}</p>}
      {packages.length === 0 ? (
        <p>まだ何も導入されていません。</p>
      ) : (
        <table class="settings-table package-table">
          <thead>
            <tr>
              <th>名前</th>
              <th>バージョン</th>
              <th>種別</th>
              <th>マネージャ</th>
              <th>操作</th>
            </tr>
          </thead>
          <tbody>
            {packages.map((p) => (
              <tr key={`${p.manager}/${p.kind}/${p.name}`}>
                <td title={(p.executables ?? []).join(', ')}>{p.name}</td>
                <td>{p.version || '—'}</td>
                <td>{kKindShort[p.kind] ?? p.kind}</td>
                <td>{p.manager}</td>
                <td>
                  {p.kind === 'cli' &&
                    (p.executables ?? []).map((exe) => {
                      const tool = executableToolName(exe);
                      if (tools.some((t) => t.name === tool))
                        return (
                          <span key={exe} class="badge">
                            {tool} 登録済
                          </span>
                        );
                      return (
                        <button key={exe} type="button" onClick={() => void makeTool(tool, exe)}>
                          {(p.executables ?? []).length > 1 ? `ツール化: ${tool}` : 'ツール化'}
                        </button>
                      );
                    })}
                  <button
                    type="button"
                    disabled={busy}
                    onClick={() =>
                      void packageJob(
                        'uninstall_package',
                        { manager: p.manager, kind: p.kind, package: p.name },
                        target,
                      )
                    }
                  >
                    削除
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <RunLog />
    </div>
  );
}
