// The runtime panel: detected runtimes and package managers, their paths, installs into the
// app's own folder, and the master switch for starting external processes.
import { useEffect, useState } from 'preact/hooks';
import {
  bootstrapManager,
  bootstrapRuntime,
  detectRuntimes,
  installOtherCli,
  openRuntimePanel,
  uninstallManager,
} from '../../app/environment';
import { chooseFile, openExternal } from '../../app/settings';
import type { DetectedRuntime } from '../../generated/wire';
import { kManagerRows } from '../../logic/environment';
import { useStore } from '../../store/store';
import type { PanelProps } from './panelTypes';
import { RunLog } from './RunLog';

const kEngineInstallPage = 'https://docs.docker.com/engine/install/';

const kRuntimeBootstraps: Record<string, { label: string; via: string; version: string }> = {
  python: { label: 'Python', via: 'uv', version: '3.12' },
  node: { label: 'Node.js', via: 'pnpm', version: 'lts' },
};

const kDockerNote =
  'Docker Engine は OS 側のサービス（Windows なら Docker Desktop + WSL2）なので、アプリのワークスペース内には入れられません。Docker Desktop を入れると docker コマンドが PATH に通り、「再検出」で拾われます。';

function ExecSwitch({ value, edit }: PanelProps) {
  return (
    <section class="exec-switch">
      <label>
        <input
          type="checkbox"
          checked={value.exec_enabled === true}
          onChange={(e) => edit({ exec_enabled: e.currentTarget.checked })}
        />
        外部プロセスの起動を許可する
      </label>
      <p class="settings-hint">
        ON にすると、エージェントが作業ルート内で cargo test / pnpm build / git
        などを実行できます。実行のたびにユーザー承認が必要です（既定 OFF）。
      </p>
      <p class="settings-hint">
        これは exec ツール単体の設定ではなく、外部プロセス起動そのもののマスタースイッチです。OFF の間は pnpm / uv /
        cargo / scoop 等のカスタムツールもすべて実行できません（ツール権限で ON にしていても動きません）。
      </p>
    </section>
  );
}

export function RuntimeSettings(props: PanelProps) {
  const { value, edit, scope } = props;
  const runtimes = useStore((s) => s.settingsPanels.runtimes);
  const error = useStore((s) => s.settingsPanels.runtimeError);
  const jobError = useStore((s) => s.settingsPanels.runtimeJobError);
  const busy = useStore((s) => s.settingsPanels.runtimeBusy);
  const [versions, setVersions] = useState<Record<string, string>>({});
  const [other, setOther] = useState('');
  const paths = (value.runtime_paths ?? {}) as Record<string, string>;

  useEffect(openRuntimePanel, []);
  const setPath = (name: string, path: string | null) => {
    const next = { ...paths };
    if (path == null) delete next[name];
    else next[name] = path;
    edit({ runtime_paths: next });
  };
  const pick = async (name: string) => {
    const path = await chooseFile(`${name} の実行ファイルを選択`);
    if (path) setPath(name, path);
  };
  const list = runtimes ?? [];
  const found = (name: string) => list.some((r) => r.name === name && r.path);
  const scoopFound = found('scoop');

  const managerExtra = (r: DetectedRuntime) => {
    const row = kManagerRows[r.name];
    if (r.source === 'managed' && r.managed_path)
      return (
        <p>
          アプリ内に導入済み（{r.managed_path}）
          <button type="button" disabled={busy != null} onClick={() => void uninstallManager(r.name)}>
            削除
          </button>
        </p>
      );
    if (r.path) return null;
    const blocked = row.needsScoop && !scoopFound;
    return (
      <p>
        {row.what}。手元に無いのでアプリ内に導入できます（システムには入りません）
        {row.caveat && <span class="settings-hint">{row.caveat}</span>}
        <button
          type="button"
          disabled={busy != null || blocked}
          title={blocked ? '先に scoop を導入してください' : undefined}
          onClick={() => void bootstrapManager(r.name)}
        >
          {busy === r.name ? '導入中…' : 'アプリ内に導入'}
        </button>
        {blocked && <span class="settings-hint">先に scoop を導入してください</span>}
      </p>
    );
  };

  const runtimeExtra = (r: DetectedRuntime) => {
    const boot = kRuntimeBootstraps[r.name];
    const version = versions[r.name] ?? boot.version;
    const installed = r.source === 'managed';
    const noManager = !found(boot.via);
    return (
      <p>
        {boot.label} をワークスペースに導入（{boot.via} 経由）
        <input value={version} onInput={(e) => setVersions((v) => ({ ...v, [r.name]: e.currentTarget.value }))} />
        {installed && <span class="badge">導入済</span>}
        <button
          type="button"
          disabled={busy != null || version.trim() === '' || noManager}
          onClick={() => void bootstrapRuntime(r.name, version.trim())}
        >
          {busy === r.name ? '導入中…' : installed ? '入れ直す' : '導入'}
        </button>
        {noManager && <span class="settings-hint">先に {boot.via} を導入してください</span>}
      </p>
    );
  };

  const installOther = () => {
    const name = other.trim().toLowerCase();
    if (name === '') return;
    void installOtherCli(name);
  };

  return (
    <div>
      <p class="settings-note">
        エージェントの exec
        ツールが使うランタイムを検出します。検出できない場合や別のパスを使いたい場合は「指定」で実行ファイルを選びます（検出結果を上書き）。
      </p>
      <button type="button" onClick={() => void detectRuntimes(true)}>
        再検出
      </button>
      {error && <p class="settings-error">{error}</p>}
      <table class="settings-table runtime-table">
        <tbody>
          {list.map((r) => (
            <tr key={r.name} data-runtime={r.name}>
              <td>{r.name}</td>
              <td>{r.version ?? '未検出'}</td>
              <td>
                <code>{r.path ?? '—'}</code>
                {paths[r.name] != null && ' (指定)'}
                {r.source === 'managed' && r.detected_path && (
                  <p>
                    ほかに PATH 上に {r.detected_path} があります
                    <button type="button" onClick={() => setPath(r.name, r.detected_path!)}>
                      こちらを使う
                    </button>
                  </p>
                )}
                {scope === 'global' && r.name === 'docker' && !r.path && (
                  <p>
                    {kDockerNote}
                    <button type="button" onClick={() => openExternal(kEngineInstallPage)}>
                      Docker Desktop の入手先を開く
                    </button>
                  </p>
                )}
                {scope === 'global' && kManagerRows[r.name] && managerExtra(r)}
                {scope === 'global' && kRuntimeBootstraps[r.name] && runtimeExtra(r)}
              </td>
              <td>
                <button type="button" onClick={() => void pick(r.name)}>
                  指定
                </button>
                {paths[r.name] != null && (
                  <button type="button" onClick={() => setPath(r.name, null)}>
                    クリア
                  </button>
                )}
              </td>
            </tr>
          ))}
        </tbody>
      </table>
      {scope === 'global' && (
        <>
          <section class="other-runtime">
            <h4>その他の言語・CLI（Ruby / Go / Deno / Bun 等）</h4>
            <p class="settings-hint">
              ご自身で導入して PATH
              に通せば「再検出」で拾われます。手元に無ければ、名前を入力してアプリのワークスペース内へ導入できます（システムには入りません。フォルダを消せば元に戻ります）。
            </p>
            <input placeholder="例: ruby" value={other} onInput={(e) => setOther(e.currentTarget.value)} />
            <button
              type="button"
              title="アプリ専用のワークスペースへ導入します（システムには入りません）"
              disabled={busy != null || other.trim() === ''}
              onClick={installOther}
            >
              アプリ内に導入
            </button>
          </section>
          <RunLog />
          {jobError && <p class="settings-error">{jobError}</p>}
        </>
      )}
      <ExecSwitch {...props} />
    </div>
  );
}
