// The model panel's General tab (and the project scope's whole panel): provider, endpoint, model.
import { kProviderPresets, presetOf } from '../../logic/settingsScreen';
import { ResultLine, ModelField, AuthBox, type ModelTabProps } from './ModelFields';

export function GeneralModelTab(p: ModelTabProps) {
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
          <button type="button" disabled={p.testing} onClick={p.runTest}>
            {p.testing ? '取得中…' : 'モデル一覧を取得'}
          </button>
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
