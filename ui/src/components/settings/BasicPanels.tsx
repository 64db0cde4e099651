// The display, shortcut, tool, hook, work-folder and secret panels.
import { useEffect, useState } from 'preact/hooks';
import { call, shell } from '../../bridge';
import {
  customToolEntry,
  filterFonts,
  setToolState,
  toolState,
  withSecretKey,
  type ToolState,
} from '../../logic/settingsScreen';
import { useStore } from '../../store/store';
import type { SoundSetting, ToolSetting } from '../../store/types';
import type { PanelProps } from './panelTypes';

function FontPicker({ value, onChange }: { value: string; onChange: (font: string) => void }) {
  const [fonts, setFonts] = useState<string[]>([]);
  const [open, setOpen] = useState(false);
  useEffect(() => {
    void call('list_fonts').then((r) => r.ok && setFonts(r.value ?? []));
  }, []);
  const shown = filterFonts(fonts, value);
  return (
    <div class="font-picker">
      <input
        value={value}
        placeholder="フォント名で絞り込み（空で既定）"
        onInput={(e) => onChange(e.currentTarget.value)}
        onFocus={() => setOpen(true)}
        onBlur={() => setTimeout(() => setOpen(false), 150)}
      />
      {open && shown.length > 0 && (
        <ul class="picker-list">
          {shown.map((f) => (
            <li key={f} style={{ fontFamily: f }} onMouseDown={() => onChange(f)}>
              {f}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

const kSoundKinds: [string, string][] = [
  ['off', 'オフ'],
  ['preset', '同梱の音源'],
  ['system', 'システム音'],
  ['file', 'ファイル'],
];
const kPresets: [string, string][] = [
  ['ambient', 'アンビエント（ループ）'],
  ['bright', 'ブライト（ループ）'],
  ['japanese', '和風（ループ）'],
];
const kSystemSounds: [string, string][] = [
  ['SystemAsterisk', 'システム通知（アスタリスク）'],
  ['SystemExclamation', '警告（エクスクラメーション）'],
  ['SystemHand', '重大なエラー'],
  ['SystemQuestion', '質問'],
  ['SystemDefault', '既定のビープ'],
  ['Notification.Default', '通知音'],
];

function SoundPicker({ label, value, onChange }: { label: string; value: SoundSetting; onChange: (s: SoundSetting) => void }) {
  const set = (patch: Partial<SoundSetting>) => onChange({ ...value, ...patch });
  const pick = async () => {
    const path = await shell().openDialog({
      title: label,
      filters: [{ name: '音声ファイル', extensions: ['mp3', 'wav', 'ogg', 'flac'] }],
    });
    if (path) set({ path });
  };
  return (
    <fieldset class="sound-picker">
      <legend>{label}</legend>
      <select aria-label={label} value={value.kind} onChange={(e) => set({ kind: e.currentTarget.value })}>
        {kSoundKinds.map(([id, text]) => (
          <option key={id} value={id}>{text}</option>
        ))}
      </select>
      {value.kind === 'preset' && (
        <select value={value.preset} onChange={(e) => set({ preset: e.currentTarget.value })}>
          {kPresets.map(([id, text]) => (
            <option key={id} value={id}>{text}</option>
          ))}
        </select>
      )}
      {value.kind === 'system' && (
        <select value={value.system} onChange={(e) => set({ system: e.currentTarget.value })}>
          {kSystemSounds.map(([id, text]) => (
            <option key={id} value={id}>{text}</option>
          ))}
        </select>
      )}
      {value.kind === 'file' && (
        <>
          <input value={value.path} placeholder="未選択" onInput={(e) => set({ path: e.currentTarget.value })} />
          <button type="button" onClick={() => void pick()}>選択…</button>
        </>
      )}
      {value.kind !== 'off' && (
        <label>
          <input type="checkbox" checked={value.repeat} onChange={(e) => set({ repeat: e.currentTarget.checked })} />
          ループ再生
        </label>
      )}
    </fieldset>
  );
}

export function DisplaySettings({ value, edit }: PanelProps) {
  return (
    <div class="settings-form">
      <label>
        テーマ
        <select value={value.theme} onChange={(e) => edit({ theme: e.currentTarget.value })}>
          <option value="dark">ダーク</option>
          <option value="light">ライト</option>
        </select>
      </label>
      <label>
        フォント（空で既定）
        <FontPicker value={value.font_family} onChange={(font_family) => edit({ font_family })} />
      </label>
      <label>
        文字サイズ（px）
        <input
          type="number"
          min={10}
          max={24}
          value={value.font_size}
          onInput={(e) => {
            const n = Number(e.currentTarget.value);
            if (Number.isFinite(n)) edit({ font_size: n });
          }}
        />
      </label>
      <label>
        <input type="checkbox" checked={value.compact} onChange={(e) => edit({ compact: e.currentTarget.checked })} />
        コンパクト表示
      </label>
      <label>
        <input
          type="checkbox"
          checked={value.notifications_enabled}
          onChange={(e) => edit({ notifications_enabled: e.currentTarget.checked })}
        />
        デスクトップ通知
      </label>
      <SoundPicker label="応答完了の音" value={value.sound_turn_end} onChange={(sound_turn_end) => edit({ sound_turn_end })} />
      <SoundPicker label="承認要求の音" value={value.sound_approval} onChange={(sound_approval) => edit({ sound_approval })} />
      <label>
        起動時の左ペイン
        <select value={value.default_left_view} onChange={(e) => edit({ default_left_view: e.currentTarget.value })}>
          <option value="sessions">セッション一覧</option>
          <option value="projects">プロジェクト一覧</option>
        </select>
      </label>
    </div>
  );
}

const kShortcuts: [string, string][] = [
  ['Enter', '承認（承認ダイアログ表示中）'],
  ['Esc', '却下（承認ダイアログ表示中）'],
  ['Esc', '実行中止（実行中・承認ダイアログなし）'],
  ['Ctrl+N', '新規セッション（home へ遷移）'],
  ['Ctrl+↑', '前のセッションへ移動'],
  ['Ctrl+↓', '次のセッションへ移動'],
];

export function ShortcutTable() {
  return (
    <table class="settings-table">
      <thead>
        <tr><th>キー</th><th>効果</th></tr>
      </thead>
      <tbody>
        {kShortcuts.map(([key, effect]) => (
          <tr key={effect}><td><kbd>{key}</kbd></td><td>{effect}</td></tr>
        ))}
      </tbody>
    </table>
  );
}

const kStates: [ToolState, string][] = [
  ['off', 'OFF'],
  ['ask', '承認要'],
  ['auto', '承認不要'],
];

function CustomToolDialog({ onAdd, onClose }: { onAdd: (t: ToolSetting) => void; onClose: () => void }) {
  const [form, setForm] = useState({ name: '', description: '', path: '', args: '', passArgs: false });
  const set = (patch: Partial<typeof form>) => setForm({ ...form, ...patch });
  const entry = customToolEntry(form);
  return (
    <div class="settings-dialog" role="dialog" aria-label="カスタムツール">
      <h3>カスタムツール</h3>
      <label>名前 *<input placeholder="例: ruff_check" value={form.name} onInput={(e) => set({ name: e.currentTarget.value })} /></label>
      <label>説明<input placeholder="例: Run ruff linter" value={form.description} onInput={(e) => set({ description: e.currentTarget.value })} /></label>
      <label>コマンドパス *<input placeholder="例: uv" value={form.path} onInput={(e) => set({ path: e.currentTarget.value })} /></label>
      <label>固定引数<input placeholder="例: run ruff check（スペース区切り）" value={form.args} onInput={(e) => set({ args: e.currentTarget.value })} /></label>
      <label>
        <input type="checkbox" checked={form.passArgs} onChange={(e) => set({ passArgs: e.currentTarget.checked })} />
        エージェントが追加引数を渡せる (pass_args)
      </label>
      <div class="dialog-buttons">
        <button type="button" disabled={!entry} onClick={() => entry && onAdd(entry)}>追加</button>
        <button type="button" onClick={onClose}>キャンセル</button>
      </div>
    </div>
  );
}

export function ToolPermissionSettings({ value, edit }: PanelProps) {
  const builtin = useStore((s) => s.builtinTools);
  const [adding, setAdding] = useState(false);
  const tools = value.tools ?? [];
  const builtinNames = new Set(builtin.map((t) => t.name));
  const rows = [
    ...builtin.map((t) => ({ name: t.name, description: t.description, custom: false })),
    ...tools.filter((t) => !builtinNames.has(t.name)).map((t) => ({ name: t.name, description: t.description ?? '', custom: true })),
  ];
  return (
    <div>
      <p class="settings-note">
        各ツールの権限を 3 状態（OFF / 承認要 / 承認不要）で制御します。 カスタムツールを追加すると、任意の CLI コマンドをエージェントから呼べるようになります。
      </p>
      {builtin.length === 0 && <p class="settings-error">組込ツール一覧を取得できませんでした。アプリを再起動してください。</p>}
      <table class="settings-table tool-table">
        <thead>
          <tr><th>名前</th><th>説明</th><th>種別</th><th>権限</th></tr>
        </thead>
        <tbody>
          {rows.map((row) => {
            const state = toolState(tools, row.name);
            return (
              <tr key={row.name} data-tool={row.name}>
                <td>{row.name}</td>
                <td>{row.description}</td>
                <td><span class="badge">{row.custom ? 'カスタム' : '組込'}</span></td>
                <td class="tri-state">
                  {kStates.map(([id, text]) => (
                    <button
                      key={id}
                      type="button"
                      aria-pressed={state === id}
                      class={state === id ? 'active' : ''}
                      onClick={() => edit(setToolState(value.tools ?? [], row, id))}
                    >
                      {text}
                    </button>
                  ))}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <button type="button" onClick={() => setAdding(true)}>+ カスタムツール追加</button>
      {adding && (
        <CustomToolDialog
          onClose={() => setAdding(false)}
          onAdd={(t) => {
            edit({ tools: [...(value.tools ?? []), t], tools_configured: true });
            setAdding(false);
          }}
        />
      )}
    </div>
  );
}

interface Hook {
  regex: string;
  application: string;
}

export function HookSettings({ value, edit }: PanelProps) {
  const hooks = (value.pre_use_hooks ?? []) as Hook[];
  const [adding, setAdding] = useState(false);
  const [regex, setRegex] = useState('');
  const [application, setApplication] = useState('deny');
  return (
    <div>
      <p class="settings-note">
        Pre-use hook はツール呼出全体を正規表現でマッチし、マッチした呼出を ブロック（deny）します。呼出文字列は tool_name(args_json) の形式です。
      </p>
      {hooks.length === 0 ? (
        <p>フックはまだありません。「+ フック追加」から追加してください。</p>
      ) : (
        <table class="settings-table">
          <thead>
            <tr><th>正規表現</th><th>適用</th><th /></tr>
          </thead>
          <tbody>
            {hooks.map((h, i) => (
              <tr key={i}>
                <td><code>{h.regex}</code></td>
                <td>{h.application}</td>
                <td>
                  <button type="button" onClick={() => edit({ pre_use_hooks: hooks.filter((_, j) => j !== i) })}>削除</button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <button type="button" onClick={() => setAdding(true)}>+ フック追加</button>
      {adding && (
        <div class="settings-dialog" role="dialog" aria-label="新規フック">
          <h3>新規フック</h3>
          <label>正規表現 *<input placeholder="例: ^exec.*rm -rf" value={regex} onInput={(e) => setRegex(e.currentTarget.value)} /></label>
          <label>
            適用
            <select value={application} onChange={(e) => setApplication(e.currentTarget.value)}>
              <option value="deny">deny（ブロック）</option>
            </select>
          </label>
          <div class="dialog-buttons">
            <button
              type="button"
              disabled={regex.trim() === ''}
              onClick={() => {
                edit({ pre_use_hooks: [...hooks, { regex: regex.trim(), application }] });
                setRegex('');
                setAdding(false);
              }}
            >
              追加
            </button>
            <button type="button" onClick={() => setAdding(false)}>キャンセル</button>
          </div>
        </div>
      )}
    </div>
  );
}

export function WorkRootsSettings({ value, edit }: PanelProps) {
  const roots = value.work_roots ?? [];
  const [error, setError] = useState<string | null>(null);
  const add = async () => {
    const path = await shell().openDialog({ title: '作業フォルダを選択', directory: true });
    if (path && !roots.includes(path)) edit({ work_roots: [...roots, path] });
  };
  const run = async (command: 'reveal_path' | 'open_terminal', path: string, failure: string) => {
    const r = await call(command, { path });
    setError(r.ok ? null : failure);
  };
  return (
    <div>
      <p class="settings-note">
        ここに追加したフォルダ配下だけを、エージェントの file ツール（読み取り・一覧）が触れます。1 つも無いと file ツールは無効です。
      </p>
      {roots.length === 0 ? (
        <p>作業フォルダは未設定です。</p>
      ) : (
        <ul class="work-roots">
          {roots.map((root) => (
            <li key={root}>
              <code>{root}</code>
              <button type="button" onClick={() => void run('reveal_path', root, 'フォルダを開くに失敗しました。')}>📁 開く</button>
              <button type="button" onClick={() => void run('open_terminal', root, 'ターミナル起動に失敗しました。')}>⌥ ターミナル</button>
              <button type="button" onClick={() => edit({ work_roots: roots.filter((r) => r !== root) })}>✕ 削除</button>
            </li>
          ))}
        </ul>
      )}
      <button type="button" onClick={() => void add()}>＋ フォルダを選択…</button>
      {error && <p class="settings-error">{error}</p>}
    </div>
  );
}

// Secrets act at once; the key list in the working copy follows so Apply does not undo them.
export function SecretSettings({ value, edit, scope, projectId }: PanelProps) {
  const field = scope === 'global' ? 'global_secret_keys' : 'secret_keys';
  const keys = (value[field] as string[] | undefined) ?? [];
  const [key, setKey] = useState('');
  const [secret, setSecret] = useState('');
  const [message, setMessage] = useState<string | null>(null);
  const target = scope === 'global' ? null : projectId;
  const save = async () => {
    const k = key.trim();
    if (k === '' || secret === '') {
      setMessage('キーと値を両方入力してください。');
      return;
    }
    const r = await call('set_secret', { projectId: target, key: k, value: secret });
    if (!r.ok) {
      setMessage(`保存に失敗しました: ${r.error}`);
      return;
    }
    edit({ [field]: withSecretKey(keys, k) });
    setKey('');
    setSecret('');
    setMessage(`"${k}" を保存しました。`);
  };
  const remove = async (k: string) => {
    const r = await call('delete_secret', { projectId: target, key: k });
    if (!r.ok) {
      setMessage(`削除に失敗しました: ${r.error}`);
      return;
    }
    edit({ [field]: keys.filter((x) => x !== k) });
    setMessage(`"${k}" を削除しました。`);
  };
  return (
    <div>
      <p class="settings-note">
        シークレットは OS の資格情報（keyring）に安全に保存されます。 MCP サーバーや exec ツールの env に $KEY と書くと値が注入されます。
        {scope === 'project' && ' このプロジェクトのセッションでのみ参照でき、グローバルと同名ならこちらが優先されます。'}
      </p>
      {keys.length === 0 ? (
        <p>シークレットが登録されていません。</p>
      ) : (
        <table class="settings-table secret-keys">
          <thead>
            <tr><th>キー名</th><th /></tr>
          </thead>
          <tbody>
            {keys.map((k) => (
              <tr key={k}>
                <td><code>{k}</code></td>
                <td><button type="button" onClick={() => void remove(k)}>削除</button></td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
      <h4>シークレットを追加</h4>
      <input placeholder="キー名（例: IMAP_PASS）" value={key} onInput={(e) => setKey(e.currentTarget.value)} />
      <input type="password" placeholder="値" value={secret} onInput={(e) => setSecret(e.currentTarget.value)} />
      <button type="button" disabled={key.trim() === '' || secret === ''} onClick={() => void save()}>保存</button>
      <p class="settings-hint">
        既存のキーを指定すると上書きされます。値は表示されません（keyring で管理）。 🔒 「保存」を押すと即座に反映されます（画面下部の適用/キャンセルとは独立）。
      </p>
      {message && <p class="settings-message">{message}</p>}
    </div>
  );
}
