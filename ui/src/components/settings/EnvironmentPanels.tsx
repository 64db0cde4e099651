// The execution-environment panels: MCP servers, runtimes and packages. Secrets, package and
// runtime jobs act at once, whatever Apply or Cancel does later.
import { useEffect, useRef, useState } from 'preact/hooks';
import { call, listen, shell } from '../../bridge';
import {
  appendRunLog,
  emptyMcpForm,
  executableToolName,
  kindsFor,
  kKindLabels,
  kKindShort,
  kManagerLabels,
  kManagerRows,
  kPackageManagers,
  mcpDotState,
  mcpFormFrom,
  mcpIdFrom,
  mcpRecordFromForm,
  mcpStatusText,
  mergeToolDefs,
  moveEnvToSecret,
  secretEnvSuggestions,
  sortPackages,
  type McpForm,
  type McpServerConfig,
  type McpStatus,
  type PackageEntry,
} from '../../logic/environment';
import type { PackageKind, PackageManager } from '../../generated/wire';
import type { ToolSetting } from '../../store/types';
import type { PanelProps } from './panelTypes';

const kWireManagers: readonly PackageManager[] = ['pnpm', 'uv', 'cargo', 'scoop'];
const kWireKinds: readonly PackageKind[] = ['cli', 'library'];

const kEngineInstallPage = 'https://docs.docker.com/engine/install/';

// The install lines of runtime and package jobs, kept while the panel shows.
function useRunLog(): [string[], () => void] {
  const [log, setLog] = useState<string[]>([]);
  useEffect(() => {
    let drop: (() => void) | null = null;
    let live = true;
    void listen('runtime:install', (p) => {
      const line = (p as { line?: unknown } | null)?.line;
      if (typeof line === 'string') setLog((l) => appendRunLog(l, line));
    }).then((u) => {
      if (live) drop = u;
      else u();
    });
    return () => {
      live = false;
      drop?.();
    };
  }, []);
  return [log, () => setLog([])];
}

function RunLog({ log, clear }: { log: string[]; clear: () => void }) {
  const box = useRef<HTMLPreElement>(null);
  useEffect(() => {
    if (box.current) box.current.scrollTop = box.current.scrollHeight;
  }, [log]);
  return (
    <section class="run-log">
      <h4>実行ログ <button type="button" onClick={clear}>消去</button></h4>
      <pre ref={box}>{log.join('\n')}</pre>
    </section>
  );
}

// ---- MCP servers ----

// What a connection test answered: the status, or the text of a call that failed.
type McpTestResult = { status: McpStatus | null; error: string | null };

function McpTestLine({ result }: { result: McpTestResult }) {
  const { status, error } = result;
  const failed = error != null;
  return (
    <div class={failed ? 'mcp-test-result settings-error' : 'mcp-test-result settings-message'} role="status" data-failed={failed ? '1' : '0'}>
      {status && <span class={`status-dot ${status.state}`} />}
      {status && <span class="mcp-status">{mcpStatusText({ enabled: true } as McpServerConfig, status)}</span>}
      {error && <p>{error}</p>}
    </div>
  );
}

function McpFormView({
  editing,
  initial,
  usedIds,
  onSave,
  onTest,
  onClose,
}: {
  editing: McpServerConfig | null;
  initial: McpForm;
  usedIds: string[];
  onSave: (record: McpServerConfig, removedSecrets: string[], secrets: { key: string; value: string }[]) => Promise<string | null>;
  onTest: (record: McpServerConfig) => Promise<McpTestResult>;
  onClose: () => void;
}) {
  const [form, setForm] = useState<McpForm>(initial);
  const [secretValue, setSecretValue] = useState('');
  // Env values moved to the keyring by the hint, stored when the form is saved.
  const [moved, setMoved] = useState<Record<string, string>>({});
  const [removed, setRemoved] = useState<string[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [testing, setTesting] = useState(false);
  const [tested, setTested] = useState<McpTestResult | null>(null);
  const set = (patch: Partial<McpForm>) => setForm((f) => ({ ...f, ...patch }));
  const build = () => mcpRecordFromForm(form, editing?.id ?? null, usedIds);
  const save = async () => {
    const built = build();
    if (!built.ok) return setError(built.error);
    const key = form.pendingSecretKey.trim();
    const secrets = Object.entries(moved).map(([k, value]) => ({ key: k, value }));
    if (key !== '' && secretValue !== '') secrets.push({ key, value: secretValue });
    const failure = await onSave(built.record, removed, secrets);
    if (failure) setError(failure);
  };
  const test = async () => {
    const built = build();
    if (!built.ok) return setError(built.error);
    setError(null);
    setTested(null);
    setTesting(true);
    setTested(await onTest(built.record));
    setTesting(false);
  };
  const pickCwd = async () => {
    const path = await shell().openDialog({ title: '作業場所を選択', directory: true });
    if (path) set({ cwd: path });
  };
  const verb = editing ? '更新' : '追加';
  return (
    <div class="settings-dialog mcp-form" role="dialog" aria-label={editing ? 'MCPサーバーを編集' : 'MCPサーバーを登録'}>
      <h3>{editing ? 'MCPサーバーを編集' : 'MCPサーバーを登録'}</h3>
      <label>表示名 *<input placeholder="例: Codex" value={form.name} onInput={(e) => set({ name: e.currentTarget.value })} /></label>
      {!editing && (
        <label>ID<input placeholder={mcpIdFrom(form.name)} value={form.id} onInput={(e) => set({ id: e.currentTarget.value })} /></label>
      )}
      <label>コマンド *<input placeholder="例: codex" value={form.command} onInput={(e) => set({ command: e.currentTarget.value })} /></label>
      <label>引数<textarea value={form.args} onInput={(e) => set({ args: e.currentTarget.value })} /></label>
      <label>環境変数<textarea value={form.env} onInput={(e) => set({ env: e.currentTarget.value })} /></label>
      {secretEnvSuggestions(form).map(({ name, value }) => (
        <p key={name} class="settings-hint secret-suggestion">
          「{name}」は鍵のような値です。環境変数は設定ファイルに平文で保存されます。
          <button
            type="button"
            onClick={() => {
              setForm((f) => moveEnvToSecret(f, name));
              setMoved((m) => ({ ...m, [name]: value }));
              setRemoved((r) => r.filter((x) => x !== name));
            }}
          >
            シークレット（keyring）に移す
          </button>
        </p>
      ))}
      <div class="secret-tags">
        シークレット
        {form.secretEnv.map((k) => (
          <span key={k} class="tag">
            {k}
            <button
              type="button"
              onClick={() => {
                set({ secretEnv: form.secretEnv.filter((x) => x !== k) });
                setRemoved((r) => [...r, k]);
                setMoved((m) => Object.fromEntries(Object.entries(m).filter(([x]) => x !== k)));
              }}
            >
              ×
            </button>
          </span>
        ))}
        <input placeholder="KEY名" value={form.pendingSecretKey} onInput={(e) => set({ pendingSecretKey: e.currentTarget.value })} />
        <input type="password" placeholder="値（保存後にkeyringへ）" value={secretValue} onInput={(e) => setSecretValue(e.currentTarget.value)} />
        <p class="settings-hint">🔒 このフォームの「{verb}」を押すと keyring に即座に 保存されます（画面下部の適用/キャンセルとは独立）。</p>
      </div>
      <label>
        作業場所<input placeholder="任意" value={form.cwd} onInput={(e) => set({ cwd: e.currentTarget.value })} />
        <button type="button" onClick={() => void pickCwd()}>選択</button>
      </label>
      <label><input type="checkbox" checked={form.enabled} onChange={(e) => set({ enabled: e.currentTarget.checked })} />保存後にON</label>
      <label>
        <input type="checkbox" checked={form.skipApprovalAll} onChange={(e) => set({ skipApprovalAll: e.currentTarget.checked })} />
        全ツールの承認をスキップ
      </label>
      {error && <p class="settings-error">{error}</p>}
      {tested && <McpTestLine result={tested} />}
      <div class="dialog-buttons">
        <button type="button" onClick={onClose}>キャンセル</button>
        <button type="button" disabled={testing} onClick={() => void test()}>{testing ? '接続中…' : '接続テスト'}</button>
        <button type="button" disabled={form.name.trim() === '' || form.command.trim() === ''} onClick={() => void save()}>{verb}</button>
      </div>
      <p class="settings-hint">MCPサーバーはユーザー権限で動くローカルプログラムです。信頼できるコマンドだけを登録してください。</p>
    </div>
  );
}

export function McpServerSettings({ value, edit, scope, saveNow }: PanelProps) {
  const servers = (value.mcp_servers ?? []) as McpServerConfig[];
  const [statuses, setStatuses] = useState<Record<string, McpStatus>>({});
  const [form, setForm] = useState<{ editing: McpServerConfig | null } | null>(null);

  useEffect(() => {
    if (scope !== 'global') return;
    let live = true;
    const poll = async () => {
      const r = await call('get_mcp_statuses');
      if (live && r.ok) setStatuses((s) => ({ ...s, ...Object.fromEntries((r.value ?? []).map((x) => [x.id, x])) }));
    };
    void poll();
    const timer = setInterval(() => void poll(), 2000);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [scope]);

  const change = async (list: McpServerConfig[]): Promise<string | null> => {
    if (scope === 'project' && saveNow) return saveNow({ mcp_servers: list });
    edit({ mcp_servers: list });
    return null;
  };
  const replace = (id: string, patch: Partial<McpServerConfig>) => void change(servers.map((s) => (s.id === id ? { ...s, ...patch } : s)));

  const save = async (record: McpServerConfig, removed: string[], secrets: { key: string; value: string }[]) => {
    for (const key of removed) await call('delete_mcp_secret', { serverId: record.id, key });
    for (const secret of secrets) {
      const r = await call('set_mcp_secret', { serverId: record.id, key: secret.key, value: secret.value });
      if (!r.ok) return r.error;
    }
    const editing = form?.editing;
    const list = editing ? servers.map((s) => (s.id === editing.id ? record : s)) : [...servers, record];
    const failure = await change(list);
    if (!failure) setForm(null);
    return failure;
  };
  const test = async (record: McpServerConfig): Promise<McpTestResult> => {
    const r = await call('test_mcp_server', { config: { ...record, enabled: true } });
    if (!r.ok) return { status: null, error: r.error || '接続に失敗しました。' };
    setStatuses((s) => ({ ...s, [r.value.id]: r.value }));
    return { status: r.value, error: r.value.state === 'error' ? r.value.error || '接続に失敗しました。' : null };
  };

  return (
    <div>
      {scope === 'global' && (
        <>
          <p class="settings-note">
            ここのMCPサーバーは全プロジェクト共通です。プロジェクトごとの上書きは 設定 → 「プロジェクト設定」→ 対象プロジェクト → 「MCPサーバー」 （プロジェクトルートの settings.local.json）にあります。
          </p>
          <p class="settings-note">
            プロジェクト側の設定は、ここへの追加（新しいid）または置き換え（同じid）として効きます。 削除はできないため、ここのサーバーを特定のプロジェクトでだけ止めるには、 同じidをそのプロジェクトでOFFにして登録します。
          </p>
        </>
      )}
      <p class="settings-note">
        ローカルのstdio MCPサーバーを登録します。ONのサーバーは「適用」後に起動します。 「全許可」にするとそのサーバーの全ツールが承認なしで実行されます。
      </p>
      <button type="button" onClick={() => setForm({ editing: null })}>＋ サーバーを追加</button>
      {servers.length === 0 && <p>MCPサーバーはまだ登録されていません。</p>}
      {servers.map((s) => {
        const status = statuses[s.id];
        return (
          <div key={s.id} class="mcp-card" data-server={s.id}>
            <span class={`status-dot ${mcpDotState(s, status)}`} />
            <strong>{s.name}</strong>
            <code>{[s.command, ...(s.args ?? [])].join(' ')}</code>
            <span class="mcp-status">{mcpStatusText(s, status)}</span>
            {s.enabled && status?.error && <p class="settings-error">{status.error}</p>}
            <button type="button" aria-pressed={s.skip_approval_all} onClick={() => replace(s.id, { skip_approval_all: !s.skip_approval_all })}>
              {s.skip_approval_all ? '全許可' : '要承認'}
            </button>
            <button type="button" aria-pressed={s.enabled} onClick={() => replace(s.id, { enabled: !s.enabled })}>{s.enabled ? 'ON' : 'OFF'}</button>
            <button type="button" onClick={() => setForm({ editing: s })}>編集</button>
            <button type="button" onClick={() => void change(servers.filter((x) => x.id !== s.id))}>削除</button>
          </div>
        );
      })}
      {form && (
        <McpFormView
          editing={form.editing}
          initial={form.editing ? mcpFormFrom(form.editing) : emptyMcpForm()}
          usedIds={servers.map((s) => s.id)}
          onSave={save}
          onTest={test}
          onClose={() => setForm(null)}
        />
      )}
    </div>
  );
}

// ---- runtimes ----

interface DetectedRuntime {
  name: string;
  version?: string | null;
  path?: string | null;
  source?: string | null;
  managed_path?: string | null;
  detected_path?: string | null;
}

const kRuntimeBootstraps: Record<string, { label: string; via: string; version: string }> = {
  python: { label: 'Python', via: 'uv', version: '3.12' },
  node: { label: 'Node.js', via: 'pnpm', version: 'lts' },
};

const kDockerNote =
  'Docker Engine は OS 側のサービス（Windows なら Docker Desktop + WSL2）なので、アプリのワークスペース内には入れられません。Docker Desktop を入れると docker コマンドが PATH に通り、「再検出」で拾われます。';

async function confirmInstall(name: string, runtimes: DetectedRuntime[]): Promise<boolean> {
  const folder = runtimes.find((r) => r.managed_path)?.managed_path ?? 'アプリのデータフォルダ内（runtime 配下）';
  const answer = await shell().message({
    title: 'アプリ内に導入',
    kind: 'info',
    message: [`${name} をアプリ専用のフォルダに導入します。`, folder, 'システムには入りません（このフォルダを消せば元に戻ります）。'].join('\n'),
    buttons: ['はい', 'いいえ'],
  });
  return answer === 'はい';
}

async function confirmRemove(name: string): Promise<boolean> {
  const answer = await shell().message({
    title: '削除',
    kind: 'warning',
    message: [`${name} をアプリ専用のフォルダから削除します。`, 'これで導入したパッケージも使えなくなります。'].join('\n'),
    buttons: ['はい', 'いいえ'],
  });
  return answer === 'はい';
}

function ExecSwitch({ value, edit }: PanelProps) {
  return (
    <section class="exec-switch">
      <label>
        <input type="checkbox" checked={value.exec_enabled === true} onChange={(e) => edit({ exec_enabled: e.currentTarget.checked })} />
        外部プロセスの起動を許可する
      </label>
      <p class="settings-hint">
        ON にすると、エージェントが作業ルート内で cargo test / pnpm build / git などを実行できます。実行のたびにユーザー承認が必要です（既定 OFF）。
      </p>
      <p class="settings-hint">
        これは exec ツール単体の設定ではなく、外部プロセス起動そのもののマスター スイッチです。OFF の間は pnpm / uv / cargo / scoop 等のカスタムツールも すべて実行できません（ツール権限で ON にしていても動きません）。
      </p>
    </section>
  );
}

export function RuntimeSettings(props: PanelProps) {
  const { value, edit, scope } = props;
  const [runtimes, setRuntimes] = useState<DetectedRuntime[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [jobError, setJobError] = useState<string | null>(null);
  const [busy, setBusy] = useState<string | null>(null);
  const [versions, setVersions] = useState<Record<string, string>>({});
  const [other, setOther] = useState('');
  const [log, clearLog] = useRunLog();
  const paths = (value.runtime_paths ?? {}) as Record<string, string>;

  const detect = async (force: boolean) => {
    const r = await call('detect_runtimes', { force });
    if (r.ok) {
      setRuntimes(r.value ?? []);
      setError(null);
    } else setError('ランタイムの検出に失敗しました。');
  };
  useEffect(() => {
    void detect(false);
  }, []);

  const job = async (id: string, run: () => Promise<{ ok: boolean; error?: string }>) => {
    setBusy(id);
    setJobError(null);
    const r = await run();
    setBusy(null);
    if (!r.ok) setJobError(r.error ?? '');
    await detect(true);
  };
  const jobAfter = (ask: Promise<boolean>, id: string, run: () => Promise<{ ok: boolean; error?: string }>) =>
    void ask.then((yes) => {
      if (yes) void job(id, run);
    });
  const setPath = (name: string, path: string | null) => {
    const next = { ...paths };
    if (path == null) delete next[name];
    else next[name] = path;
    edit({ runtime_paths: next });
  };
  const pick = async (name: string) => {
    const path = await shell().openDialog({ title: `${name} の実行ファイルを選択` });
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
          <button
            type="button"
            disabled={busy != null}
            onClick={() => jobAfter(confirmRemove(r.name), r.name, () => call('uninstall_manager', { manager: r.name }))}
          >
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
          onClick={() => jobAfter(confirmInstall(r.name, list), r.name, () => call('bootstrap_manager', { manager: r.name }))}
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
          onClick={() =>
            jobAfter(confirmInstall(`${r.name} ${version.trim()}`, list), r.name, () =>
              call('bootstrap_runtime', { runtime: r.name, version: version.trim() }),
            )
          }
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
    void job('other', () => call('install_package', { manager: 'scoop', kind: 'cli', package: name, projectId: null }));
  };

  return (
    <div>
      <p class="settings-note">
        エージェントの exec ツールが使うランタイムを検出します。検出できない場合や 別のパスを使いたい場合は「指定」で実行ファイルを選びます（検出結果を上書き）。
      </p>
      <button type="button" onClick={() => void detect(true)}>再検出</button>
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
                    <button type="button" onClick={() => setPath(r.name, r.detected_path!)}>こちらを使う</button>
                  </p>
                )}
                {scope === 'global' && r.name === 'docker' && !r.path && (
                  <p>
                    {kDockerNote}
                    <button type="button" onClick={() => void shell().openUrl(kEngineInstallPage)}>Docker Desktop の入手先を開く</button>
                  </p>
                )}
                {scope === 'global' && kManagerRows[r.name] && managerExtra(r)}
                {scope === 'global' && kRuntimeBootstraps[r.name] && runtimeExtra(r)}
              </td>
              <td>
                <button type="button" onClick={() => void pick(r.name)}>指定</button>
                {paths[r.name] != null && <button type="button" onClick={() => setPath(r.name, null)}>クリア</button>}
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
              ご自身で導入して PATH に通せば「再検出」で拾われます。手元に無ければ、名前を入力して アプリのワークスペース内へ導入できます（システムには入りません。フォルダを消せば元に 戻ります）。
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
          <RunLog log={log} clear={clearLog} />
          {jobError && <p class="settings-error">{jobError}</p>}
        </>
      )}
      <ExecSwitch {...props} />
    </div>
  );
}

// ---- packages ----

export function LibrarySettings({ value, edit, scope, projectId }: PanelProps) {
  const [packages, setPackages] = useState<PackageEntry[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const managers = kPackageManagers.filter((m) => kindsFor(m, scope).length > 0);
  const [chosenManager, setManager] = useState<string>(managers[0]);
  // A choice made in the other scope may not be offered in this one.
  const manager = managers.includes(chosenManager as (typeof managers)[number]) ? chosenManager : managers[0];
  const kinds = kindsFor(manager, scope);
  const [chosenKind, setKind] = useState<string>(kinds[0]);
  const kind = kinds.includes(chosenKind) ? chosenKind : kinds[0];
  const [name, setName] = useState('');
  const [log, clearLog] = useRunLog();
  const tools = value.tools ?? [];
  const target = scope === 'project' ? projectId : null;

  const load = async () => {
    const r = await call('list_packages', { projectId: target });
    if (r.ok) setPackages(sortPackages(r.value ?? []));
    else setError('一覧の取得に失敗しました。');
  };
  useEffect(() => {
    void load();
  }, [target]);

  const job = async (
    command: 'install_package' | 'uninstall_package',
    args: { manager: string; kind: string; package: string },
  ) => {
    // The choices come from the fixed lists; a name outside them is never sent.
    const chosen = kWireManagers.find((m) => m === args.manager);
    const chosenKindName = kWireKinds.find((k) => k === args.kind);
    if (!chosen || !chosenKindName) return;
    setBusy(true);
    setError(null);
    const r = await call(command, { manager: chosen, kind: chosenKindName, package: args.package, projectId: target });
    setBusy(false);
    if (r.ok) setPackages(sortPackages(r.value ?? []));
    else setError(r.error);
  };
  const install = () => {
    const pkg = name.trim();
    if (pkg === '' || busy) return;
    void job('install_package', { manager, kind, package: pkg }).then(() => setName(''));
  };
  const merge = (defs: ToolSetting[]) => edit({ tools: mergeToolDefs(value.tools ?? [], defs) });
  const allowManagers = async () => {
    const r = await call('package_manager_tool_defs');
    if (r.ok) merge(r.value ?? []);
    else setError('パッケージマネージャのツール登録に失敗しました。');
  };
  const makeTool = async (tool: string, executable: string) => {
    const r = await call('package_tool_def', { name: tool, executable, description: `${tool} を実行する` });
    if (r.ok) merge([r.value]);
    else setError(r.error);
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
            <option key={m} value={m}>{kManagerLabels[m]}</option>
          ))}
        </select>
        <select
          value={kind}
          disabled={kinds.length === 1}
          title={kinds.length === 1 ? `${manager} は ${kKindShort[kinds[0]]} のみ` : undefined}
          onChange={(e) => setKind(e.currentTarget.value)}
        >
          {kinds.map((k) => (
            <option key={k} value={k}>{kKindLabels[k]}</option>
          ))}
        </select>
        <input
          placeholder="例: ruff / playwright / ripgrep_all"
          value={name}
          onInput={(e) => setName(e.currentTarget.value)}
          onKeyDown={(e) => e.key === 'Enter' && install()}
        />
        <button type="button" disabled={busy || name.trim() === ''} onClick={install}>導入</button>
        <button type="button" disabled={busy} onClick={() => void load()}>再読み込み</button>
      </div>
      {scope === 'global' && (
        <p>
          <button type="button" disabled={managersRegistered} onClick={() => void allowManagers()}>
            {managersRegistered ? 'パッケージマネージャは登録済' : 'パッケージマネージャをエージェントに許可する'}
          </button>
          <span class="settings-hint">uv / pnpm / cargo / scoop をカスタムツールとして登録し、エージェントがパッケージを導入できるようにします（実行には承認が必要です）。</span>
        </p>
      )}
      {error && <p class="settings-error">{error}</p>}
      {packages.length === 0 ? (
        <p>まだ何も導入されていません。</p>
      ) : (
        <table class="settings-table package-table">
          <thead>
            <tr><th>名前</th><th>バージョン</th><th>種別</th><th>マネージャ</th><th>操作</th></tr>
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
                      if (tools.some((t) => t.name === tool)) return <span key={exe} class="badge">{tool} 登録済</span>;
                      return (
                        <button key={exe} type="button" onClick={() => void makeTool(tool, exe)}>
                          {(p.executables ?? []).length > 1 ? `ツール化: ${tool}` : 'ツール化'}
                        </button>
                      );
                    })}
                  <button
                    type="button"
                    disabled={busy}
                    onClick={() => void job('uninstall_package', { manager: p.manager, kind: p.kind, package: p.name })}
                  >
                    削除
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <RunLog log={log} clear={clearLog} />
    </div>
  );
}
