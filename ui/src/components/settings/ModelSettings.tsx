// The AI and model panel: provider tabs, connection test, API key, and the context windows.
import { useEffect, useState } from 'preact/hooks';
import { call, shell } from '../../bridge';
import { modelLabel, normalizeProvider } from '../../logic/models';
import {
  connectionTestArgs,
  formatTokens,
  kKeyPageUrl,
  kLocalEndpoint,
  kNativeDefaultEndpoint,
  kOllamaDownloadUrl,
  kProviderPresets,
  parseContextWindow,
  presetOf,
  selectProvider,
} from '../../logic/settingsScreen';
import { dispatch, useStore } from '../../store/store';
import type { PanelProps } from './panelTypes';

// A result line: the failure colour for a failure, the success colour otherwise.
export function ResultLine({ text, failed }: { text: string; failed: boolean }) {
  return (
    <p class={failed ? 'settings-error test-result' : 'settings-message test-result'} role="status" data-failed={failed ? '1' : '0'}>
      {text}
    </p>
  );
}

// The banner follows the chat's readiness, which a new key can change.
async function refreshChatReady(): Promise<void> {
  const r = await call('api_key_registered');
  if (r.ok) dispatch('setChatReady', r.value === true);
}

interface Shared extends PanelProps {
  fetched: string[] | null;
  testing: boolean;
  testResult: { text: string; failed: boolean } | null;
  runTest: () => void;
  choose: (id: string) => void;
}

function ModelField({ value, edit, fetched, empty }: Shared & { empty: string }) {
  const available = useStore((s) => s.models.available);
  const list = fetched ?? available;
  if (list.length === 0)
    return <input aria-label="モデル" value={value.model} placeholder={empty} onInput={(e) => edit({ model: e.currentTarget.value })} />;
  return (
    <select aria-label="モデル" value={value.model} onChange={(e) => edit({ model: e.currentTarget.value })}>
      <option value="">{empty}</option>
      {!list.includes(value.model) && value.model !== '' && <option value={value.model}>{modelLabel(value.provider, value.model)}</option>}
      {list.map((m) => (
        <option key={m} value={m}>{modelLabel(value.provider, m)}</option>
      ))}
    </select>
  );
}

function AuthBox({ value, edit, hint }: PanelProps & { hint: string }) {
  return (
    <label>
      <input type="checkbox" checked={value.requires_auth} onChange={(e) => edit({ requires_auth: e.currentTarget.checked })} />
      認証（API キー）を送信する
      <span class="settings-hint">{hint}</span>
    </label>
  );
}

function General(p: Shared) {
  const { value, edit } = p;
  const preset = presetOf(value.provider);
  return (
    <div class="settings-form">
      <h4>デフォルトプロバイダ</h4>
      <div class="provider-cards" role="group" aria-label="デフォルトプロバイダ">
        {kProviderPresets.map((pr) => (
          <button
            key={pr.id}
            type="button"
            disabled={pr.planned}
            aria-pressed={preset.id === pr.id}
            class={preset.id === pr.id ? 'active' : ''}
            onClick={() => p.choose(pr.id)}
          >
            {pr.icon} {pr.label}
            {pr.planned && ' 予定'}
          </button>
        ))}
      </div>
      <label>
        Base URL
        <input
          value={value.base_url}
          placeholder={preset.baseUrl || '（プロバイダ既定）'}
          onInput={(e) => edit({ base_url: e.currentTarget.value })}
        />
        <span class="settings-hint">
          {preset.id === 'local_llm'
            ? 'Ollama: http://localhost:11434/v1 / Codex Serve: http://localhost:8080/v1'
            : '空ならプロバイダ既定の接続先を使います。'}
        </span>
      </label>
      <AuthBox {...p} hint="ローカル LLM ではオフにしてください。API キーの登録そのものは全体スコープで行います。" />
      <label>
        デフォルトモデル
        <ModelField {...p} empty="（プロバイダ既定）" />
      </label>
      <div class="settings-row">
        <div class="field-row">
          <button type="button" disabled={p.testing} onClick={p.runTest}>{p.testing ? '取得中…' : 'モデル一覧を取得'}</button>
        </div>
        <span class="settings-hint">一覧はプロバイダへ接続して取得します。取得前は現在のモデルだけが出ます。</span>
        {p.testResult && <ResultLine {...p.testResult} />}
      </div>
      <label>
        <input
          type="checkbox"
          checked={value.remember_last_model}
          onChange={(e) => edit({ remember_last_model: e.currentTarget.checked })}
        />
        前回使用モデルを記憶する
        <span class="settings-hint">オフの場合、起動時にプロバイダ既定モデルへリセットします。</span>
      </label>
    </div>
  );
}

// Whether the key itself is in the credential store. The chat's readiness is not it: a provider
// that sends no key is ready without one. Null until the answer comes.
export function useKeyStored(): [boolean | null, (stored: boolean) => void] {
  const [stored, setStored] = useState<boolean | null>(null);
  useEffect(() => {
    let live = true;
    void call('api_key_stored').then((r) => live && r.ok && setStored(r.value === true));
    return () => {
      live = false;
    };
  }, []);
  return [stored, setStored];
}

function KeySection({ note }: { note: string[] }) {
  const [ready, setReady] = useKeyStored();
  const [key, setKey] = useState('');
  const [message, setMessage] = useState<{ text: string; failed: boolean } | null>(null);
  const save = async () => {
    const r = await call('save_api_key', { key: key.trim() });
    if (!r.ok) return setMessage({ text: '保存に失敗しました。キーを確認してください。', failed: true });
    setReady(true);
    void refreshChatReady();
    setKey('');
    setMessage({ text: '保存しました', failed: false });
  };
  const clear = async () => {
    const r = await call('clear_api_key');
    if (!r.ok) return setMessage({ text: '削除に失敗しました。', failed: true });
    setReady(false);
    void refreshChatReady();
    setMessage({ text: '削除しました', failed: false });
  };
  return (
    <section>
      <h4>API キー（BYOK）</h4>
      <p class="key-state">状態: {ready ? '登録済み ✓' : '未登録'}</p>
      <div class="field-row">
        <input type="password" placeholder="API キーを入力" value={key} onInput={(e) => setKey(e.currentTarget.value)} />
        <button type="button" disabled={key.trim() === ''} onClick={() => void save()}>キーを登録</button>
        {ready && <button type="button" onClick={() => void clear()}>削除</button>}
      </div>
      {note.map((n) => (
        <p key={n} class="settings-hint">{n}</p>
      ))}
      {message && <ResultLine {...message} />}
    </section>
  );
}

function ProviderTab(p: Shared) {
  const { value, edit } = p;
  const id = presetOf(value.provider).id;
  const test = (
    <div class="settings-row">
      <div class="field-row">
        <button type="button" disabled={p.testing} onClick={p.runTest}>{p.testing ? '接続確認中…' : '接続確認'}</button>
      </div>
      {p.testResult && <ResultLine {...p.testResult} />}
    </div>
  );
  const endpoint = (placeholder: string, hint: string, authHint: string, empty: string) => (
    <section>
      <h4>接続先</h4>
      <label>
        Base URL
        <input value={value.base_url} placeholder={placeholder} onInput={(e) => edit({ base_url: e.currentTarget.value })} />
        <span class="settings-hint">{hint}</span>
      </label>
      <AuthBox {...p} hint={authHint} />
      <label>
        モデル
        <ModelField {...p} empty={empty} />
      </label>
    </section>
  );
  if (id === 'opencode_go')
    return (
      <div class="settings-form">
        <p>OpenCode Go / GLM-5.2。BYOK（API キーは keyring に安全に保存）。</p>
        {endpoint(`空欄 = 既定 (${kNativeDefaultEndpoint})`, 'OpenAI 互換 API エンドポイント（編集可能）。', '', '（既定 glm-5.2）')}
        <KeySection note={['🔒 「キーを登録」を押すと OS の資格情報（keyring）に即座に保存されます（画面下部の 適用/キャンセルとは独立）。']} />
        {test}
      </div>
    );
  if (id === 'opencode_zen')
    return (
      <div class="settings-form">
        <p>OpenCode Zen の Chat Completions 対応モデルを利用します。無料・有料の区分を確認して選択してください。</p>
        {endpoint(
          presetOf('opencode_zen').baseUrl,
          '接続確認後、無料モデル優先で表示します。動作しないモデルを選択した場合はエラーが表示されます。',
          '',
          '（既定 deepseek-v4-flash-free）',
        )}
        <KeySection
          note={[
            'OpenCode Go と同じ keyring エントリを使用します。🔒 「キーを登録」を押すと即座に 保存されます（画面下部の適用/キャンセルとは独立）。',
            'キーは OpenCode のアカウントページで発行します（Zen / Go 共通）。',
          ]}
        />
        <button type="button" class="link-button" onClick={() => void shell().openUrl(kKeyPageUrl)}>OpenCode でキーを取得</button>
        {test}
      </div>
    );
  return (
    <div class="settings-form">
      <p>ローカルで動作する OpenAI 互換サーバー（Ollama, Codex Serve 等）に接続します。</p>
      {endpoint(kLocalEndpoint, 'OpenAI 互換 API エンドポイント（編集可能）。', '多くのローカル LLM ではオフにしてください。', '（既定 llama3.2）')}
      <p class="settings-hint">ollama pull llama3.2 等でモデルを取得後に指定してください。</p>
      <p class="settings-hint">手元に Ollama が無い場合はここから入手できます。</p>
      <button type="button" class="link-button" onClick={() => void shell().openUrl(kOllamaDownloadUrl)}>Ollama を入手</button>
      {test}
    </div>
  );
}

export function ModelSettings(props: PanelProps) {
  const { value, edit, scope } = props;
  const [tab, setTab] = useState(() => {
    const preset = presetOf(value.provider);
    return preset.planned ? 'general' : preset.id;
  });
  const [fetched, setFetched] = useState<string[] | null>(null);
  const [testing, setTesting] = useState(false);
  const [testResult, setTestResult] = useState<{ text: string; failed: boolean } | null>(null);
  const choose = (id: string) => {
    if (presetOf(id).id !== normalizeProvider(value.provider)) setFetched(null);
    edit(selectProvider(value, id));
  };
  const runTest = async () => {
    setTesting(true);
    const r = await call('test_connection', connectionTestArgs(value));
    setTesting(false);
    if (r.ok) {
      const list = r.value ?? [];
      setFetched(list);
      setTestResult({ text: `接続OK — ${list.length}モデル検出`, failed: false });
    } else setTestResult({ text: r.error || '接続に失敗しました', failed: true });
  };
  const shared: Shared = { ...props, fetched, testing, testResult, runTest: () => void runTest(), choose };
  if (scope === 'project') return <General {...shared} />;
  return (
    <div>
      <div role="tablist" class="settings-tabs">
        <button type="button" role="tab" aria-selected={tab === 'general'} onClick={() => setTab('general')}>⚙️ General</button>
        {kProviderPresets.map((pr) => (
          <button
            key={pr.id}
            type="button"
            role="tab"
            disabled={pr.planned}
            aria-selected={tab === pr.id}
            onClick={() => {
              setTab(pr.id);
              choose(pr.id);
            }}
          >
            {pr.icon} {pr.label}
          </button>
        ))}
      </div>
      {tab === 'general' ? <General {...shared} /> : <ProviderTab {...shared} />}
      <ContextWindowSettings {...props} />
    </div>
  );
}

export function ContextWindowSettings({ value, edit }: PanelProps) {
  const model = value.model.trim();
  const [inForce, setInForce] = useState<number | null>(null);
  const [text, setText] = useState('');
  const windows = value.context_windows ?? {};
  useEffect(() => {
    setInForce(null);
    if (!model) return;
    void call('get_context_window', { model }).then((r) => r.ok && setInForce(r.value ?? null));
  }, [model]);
  const parsed = parseContextWindow(text);
  const entries = Object.entries(windows).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));
  return (
    <section class="context-windows">
      <h4>コンテキスト窓</h4>
      <p class="settings-note">会話の長さの表示と、古いやり取りを要約する目安に使います。</p>
      <p>現在のモデル: <code>{model || '—'}</code></p>
      <p>いま適用されている窓: {inForce != null ? formatTokens(inForce) : '不明（下で入力すると、この値が使われます）'}</p>
      <div class="field-row">
        <input type="number" placeholder="例: 40960" value={text} onInput={(e) => setText(e.currentTarget.value)} />
        <button
          type="button"
          disabled={!model || parsed == null}
          onClick={() => {
            if (parsed == null) return;
            edit({ context_windows: { ...windows, [model]: parsed } });
            setText('');
          }}
        >
          このモデルに設定
        </button>
      </div>
      <p class="settings-hint">値はモデルの提供元の説明（context length）で確認できます。</p>
      <h4>設定済みのモデル</h4>
      {entries.length === 0 ? (
        <p>まだありません（すべて自動で決まっています）。</p>
      ) : (
        <table class="settings-table">
          <thead>
            <tr><th>モデル</th><th>窓（トークン）</th><th /></tr>
          </thead>
          <tbody>
            {entries.map(([m, n]) => (
              <tr key={m}>
                <td>{m}</td>
                <td>{n.toLocaleString('en-US')}</td>
                <td>
                  <button
                    type="button"
                    onClick={() => {
                      const next = { ...windows };
                      delete next[m];
                      edit({ context_windows: next });
                    }}
                  >
                    削除
                  </button>
                </td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}
