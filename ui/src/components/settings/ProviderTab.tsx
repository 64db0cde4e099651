// One provider's tab of the model panel: its endpoint, key and connection check. The tab of the
// provider in use edits the working copy; another provider's tab shows that provider's preset,
// its fields fixed, and tests it without touching the working copy.
import { openExternal } from '../../app/settings';
import { testConnection } from '../../app/settingsPanels';
import {
  kKeyPageUrl,
  kLocalEndpoint,
  kNativeDefaultEndpoint,
  kOllamaDownloadUrl,
  presetOf,
  presetView,
} from '../../logic/settingsScreen';
import { ResultLine, ModelField, AuthBox, type ModelTabProps } from './ModelFields';
import { KeySection } from './ApiKeySection';

export const kNotInUse =
  'このプロバイダは使用中ではありません。切り替えは General タブの「デフォルトプロバイダ」で行います。';

export function ProviderTab(props: ModelTabProps & { tab: string }) {
  const id = presetOf(props.tab).id;
  const inUse = presetOf(props.value.provider).id === id;
  const keyHere = id !== 'local_llm';
  const p: ModelTabProps = inUse
    ? { ...props, runTest: () => void testConnection(props.value, { fillList: true, keyHere }) }
    : {
        ...props,
        value: { ...props.value, ...presetView(id) },
        edit: () => {},
        fetched: [],
        runTest: () => void testConnection(presetView(id), { fillList: false, keyHere }),
      };
  const { value, edit } = p;
  const test = (
    <div class="settings-row">
      <div class="field-row">
        <button type="button" disabled={p.testing} onClick={p.runTest}>
          {p.testing ? '接続確認中…' : '接続確認'}
        </button>
      </div>
      {p.testResult && <ResultLine {...p.testResult} />}
    </div>
  );
  const endpoint = (placeholder: string, hint: string, authHint: string, empty: string) => (
    <section>
      <h4>接続先</h4>
      {!inUse && <p class="settings-hint">{kNotInUse}</p>}
      <fieldset class="plain-fieldset" disabled={!inUse}>
        <label>
          Base URL
          <input
            value={value.base_url}
            placeholder={placeholder}
            onInput={(e) => edit({ base_url: e.currentTarget.value })}
          />
          <span class="settings-hint">{hint}</span>
        </label>
        <AuthBox {...p} hint={authHint} />
        <label>
          モデル
          <ModelField {...p} empty={empty} />
        </label>
      </fieldset>
    </section>
  );
  if (id === 'opencode_go')
    return (
      <div class="settings-form">
        <p>OpenCode Go / GLM-5.2。BYOK（API キーは keyring に安全に保存）。</p>
        {endpoint(
          `空欄 = 既定 (${kNativeDefaultEndpoint})`,
          'OpenAI 互換 API エンドポイント（編集可能）。',
          '',
          '（既定 glm-5.2）',
        )}
        <KeySection
          note={[
            '🔒 「キーを登録」を押すと OS の資格情報（keyring）に即座に保存されます（画面下部の適用/キャンセルとは独立）。',
          ]}
        />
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
            'OpenCode Go と同じ keyring エントリを使用します。🔒 「キーを登録」を押すと即座に保存されます（画面下部の適用/キャンセルとは独立）。',
            'キーは OpenCode のアカウントページで発行します（Zen / Go 共通）。',
          ]}
        />
        <button type="button" class="link-button" onClick={() => openExternal(kKeyPageUrl)}>
          OpenCode でキーを取得
        </button>
        {test}
      </div>
    );
  return (
    <div class="settings-form">
      <p>ローカルで動作する OpenAI 互換サーバー（Ollama, Codex Serve 等）に接続します。</p>
      {endpoint(
        kLocalEndpoint,
        'OpenAI 互換 API エンドポイント（編集可能）。',
        '多くのローカル LLM ではオフにしてください。',
        '（既定 llama3.2）',
      )}
      <p class="settings-hint">ollama pull llama3.2 等でモデルを取得後に指定してください。</p>
      <p class="settings-hint">手元に Ollama が無い場合はここから入手できます。</p>
      <button type="button" class="link-button" onClick={() => openExternal(kOllamaDownloadUrl)}>
        Ollama を入手
      </button>
      {test}
    </div>
  );
}
